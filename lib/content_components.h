// The components of a pixel format as the content measures walk them: where
// each one's samples lie in a frame, and how a sample is read as a number in
// 8-bit units. Private to the library.
#ifndef VQMETER_CONTENT_COMPONENTS_H
#define VQMETER_CONTENT_COMPONENTS_H

#include <vqmeter/pixel_format.h>

#include <cstdint>

namespace vqmeter {

struct component_layout {
    std::uint64_t offset;    // the first sample's first byte, from the frame's start
    std::uint64_t row_bytes; // from a row's first sample to the next row's
    std::uint64_t step;      // from a sample to the next of the same component along a row
    int columns;
    int rows;
};

// Fills the layouts of the format's components (Y, U, V; G, R, B for RGB, so
// that the first is always the one that carries the picture's detail) and
// returns their number.
int component_layouts(const pixel_format &format, const frame_layout &frame,
                      component_layout out[3]);

struct sample_reader {
    int bytes_per_sample;
    bool big_endian;
    int shift;    // word >> shift is the sample
    double scale; // the sample times this is in 8-bit units: a power of two
};

sample_reader reader_for(const pixel_format &format);

// How much is read to score one reading: components (the first alone, or
// all), frames, bands of rows per component, samples taken from a row, pairs
// of samples per band, rows per band at the least, and the fewest pairs whose
// figures rise above chance (for a component, and for a band to count in the
// cost).
struct reading_effort {
    int components;
    int frames;
    int bands;
    int samples_per_row;
    int pairs_per_band;
    int least_rows;
    long long least_pairs;
    long long least_band_pairs;
};
constexpr reading_effort quick_effort = {1, 3, 1, 128, 1536, 12, 2048, 256};
constexpr reading_effort full_effort = {3, 3, 6, 512, 3072, 8, 2048, 256};

struct content_source;
struct content_score;

content_score score_reading(const content_source &source, const pixel_format &format, int width,
                            int height, const reading_effort &effort);

} // namespace vqmeter

#endif
