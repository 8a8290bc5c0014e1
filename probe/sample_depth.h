// Recognising samples of more than 8 bits stored as little-endian 16-bit words,
// the layout ffmpeg writes for yuv420p10le and yuv420p12le.
#ifndef VQMETER_PROBE_SAMPLE_DEPTH_H
#define VQMETER_PROBE_SAMPLE_DEPTH_H

#include <cstddef>

// 8 when the bytes look like 8-bit samples; 10 or 12 when every second byte
// (the high byte of each word) stays within 0..3 or 0..15 while the low bytes
// range wider, as they do for 10- and 12-bit samples and never for 8-bit
// content. An all-dark 8-bit file, whose bytes are all small, stays 8.
int sample_depth(const unsigned char *bytes, std::size_t size);

#endif
