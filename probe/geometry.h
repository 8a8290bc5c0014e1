// Telling a sequence's frame size from its content: whether the rows of each
// plane line up at a given width and height, and which sizes fit a file best.
#ifndef VQMETER_PROBE_GEOMETRY_H
#define VQMETER_PROBE_GEOMETRY_H

#include "file_access.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Sizes beyond this are recognised but vqmeter refuses them.
constexpr int vqmeter_max_dimension = 2048;
// Sizes considered when looking for the geometry of a file.
constexpr int smallest_dimension = 32;
constexpr int largest_dimension = 8192;

// A frame in vqmeter's layout: a Y plane of width x height samples and U and V
// planes of width x height / 4 samples each, `bytes_per_sample` bytes a
// sample (2 for little-endian 16-bit storage of 10- or 12-bit samples).
std::uint64_t frame_bytes(int width, int height, int bytes_per_sample);

// What the scoring reads: the file's first bytes, held in memory, and the file
// itself (when `file` is set) for rows that lie beyond them.
struct sample_source {
    const open_file *file = nullptr;
    std::uint64_t size = 0;
    const unsigned char *prefix = nullptr;
    std::size_t prefix_size = 0;
};

// Mean absolute differences over sampled rows of one plane, in 8-bit units:
// between horizontally adjacent samples, between vertically adjacent ones,
// and between a sample and the one below it shifted by half a row (a pair that
// is far apart whatever the true width, the yardstick of "unrelated").
struct plane_measure {
    double horizontal = 0;
    double vertical = 0;
    double shifted = 0;
    long long pairs = 0;
    // The plane has structure to judge: it is not flat, and neighbours along
    // a row are alike more than unrelated samples are (noise is not).
    bool informative = false;
};

struct geometry_score {
    plane_measure planes[3]; // Y, U, V
    // Some plane was informative; otherwise the content cannot tell whether
    // rows line up at this size.
    bool decided = false;
    // The worst informative plane's (vertical - horizontal) / (shifted -
    // horizontal): where vertically adjacent samples lie between as alike as
    // horizontal neighbours (0: rows line up) and as unrelated as any (1).
    double score = 0;
};

// Scores `width` x `height` over the first few frames that `source` holds
// (the first frame's rows that exist, if it holds less than a frame).
geometry_score score_geometry(const sample_source &source, int width, int height,
                              int bytes_per_sample);

// Below this, rows line up; at or above `misaligned_score` they do not.
constexpr double aligned_score = 0.6;
constexpr double misaligned_score = 0.75;

struct candidate {
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;  // whole frames in the file
    bool common = false;       // one of the widely used sizes
    bool fully_scored = false; // scored on all planes and frames, not only looked at
    geometry_score score;
};

// Every size whose frames divide `file_size` exactly: the common sizes, then
// any even size from 16 to 8192 with an aspect ratio from 1:3 to 3:1.
std::vector<candidate> dividing_candidates(std::uint64_t file_size, int bytes_per_sample);

// The common sizes, whether or not they divide anything.
const std::vector<candidate> &common_sizes();

// Whether `a` is more likely than `b`: decided before undecided, then
// candidates whose luma plane decides, then lower scores, then common sizes.
bool ranks_before(const candidate &a, const candidate &b);

// Scores every candidate and sorts them, the most likely first (see
// ranks_before). All get a quick look at their first frame; the best few are
// then scored in full and ranked again, ahead of the rest.
void rank_candidates(const sample_source &source, int bytes_per_sample,
                     std::vector<candidate> *candidates);

#endif
