// The walk's two buffers, obtained in one place so that the leak checker can
// exempt exactly them: after a failure the tool returns at once and leaves them
// to the process's exit.
#ifndef VQMETER_PLANE_BUFFERS_H
#define VQMETER_PLANE_BUFFERS_H

#include <cstddef>

// A buffer of `bytes` bytes starting on a page boundary, or nullptr when it
// cannot be had. Release it with release_plane_buffer.
unsigned char *obtain_plane_buffer(std::size_t bytes);
void release_plane_buffer(unsigned char *buffer);

#endif
