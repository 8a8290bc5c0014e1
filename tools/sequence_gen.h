// Deterministic test sequences: a textured, moving reference and distorted copies.
// Shared by the tests, the README's sample run and the benchmarks.
#ifndef VQMETER_SEQUENCE_GEN_H
#define VQMETER_SEQUENCE_GEN_H

#include <cstddef>
#include <cstdint>

enum distortion { distortion_none, distortion_noise, distortion_blur, distortion_quant };

// Bytes of one frame in the tool's layout: Y, then U and V of width*height/4 each.
std::size_t frame_bytes(int width, int height);

// Fills frame_bytes(width, height) bytes with frame number `frame` of the reference.
void generate_frame(int width, int height, int frame, unsigned char *out);

// Writes a distorted copy of one frame. `strength` is the noise amplitude, the
// number of blur passes, or the quantiser step; `seed` varies the noise.
void distort_frame(const unsigned char *in, unsigned char *out, int width, int height, int frame,
                   distortion kind, int strength, std::uint32_t seed);

#endif
