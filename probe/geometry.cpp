#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How much is read to score one size: planes (luma alone, or all three),
// frames, samples taken from a row, pairs of samples per plane and frame
// (narrow planes get more rows, so that the count holds, but never fewer than
// `least_rows`), and the fewest pairs whose figures rise above chance. Every
// candidate gets the quick look, at the luma of its first frames (the first
// alone may be a synthetic start, all noise); the best of
// them the full one, which averages out local content and sees the chroma
// planes that a wrong height misplaces.
struct scoring_effort {
    int planes;
    int frames;
    int samples_per_row;
    int pairs_per_plane;
    int least_rows;
    long long least_pairs;
};
constexpr scoring_effort quick_look = {1, 3, 128, 1536, 12, 2048};
// Pairs of samples the quick look may spend on all candidates together: few
// candidates (a short file) each get more than quick_look's share, up to
// most_quick_pairs, which steadies the figures of weakly structured content;
// many (a long file has thousands) get fewer frames, down to the first alone,
// so that the work stays bounded.
constexpr long long quick_budget = 6000000;
constexpr int most_quick_pairs = 8192;
constexpr scoring_effort full_look = {3, 3, 512, 16384, 32, 4096};
// Candidates that get the full look after the quick one.
constexpr std::size_t fully_scored = 32;

// A plane whose unrelated samples differ by less than this (in 8-bit units)
// is too flat to tell anything.
constexpr double least_contrast = 1.5;
// Neighbours along a row must be alike by at least this share of what
// unrelated samples differ by, or the plane is noise along its rows and says
// nothing about its rows' alignment.
constexpr double least_coherence = 0.05;

struct plane_layout {
    std::uint64_t offset; // from the frame's start, in samples
    int columns;
    int rows;
};

void plane_layouts(int width, int height, plane_layout planes[3]) {
    const std::uint64_t luma = std::uint64_t(width) * std::uint64_t(height);
    planes[0] = {0, width, height};
    planes[1] = {luma, width / 2, height / 2};
    planes[2] = {luma + luma / 4, width / 2, height / 2};
}

// Points at `length` bytes at `offset`: in the prefix when they lie there,
// else read into `scratch`; null when the file does not hold them.
const unsigned char *bytes_at(const sample_source &source, std::uint64_t offset, std::size_t length,
                              std::vector<unsigned char> *scratch) {
    if (offset + length <= source.prefix_size)
        return source.prefix + offset;
    if (!source.file || offset + length > source.size)
        return nullptr;
    scratch->resize(length);
    return read_at(*source.file, offset, length, scratch->data()) ? scratch->data() : nullptr;
}

// Samples in 8-bit units whatever their storage, so that the thresholds hold
// for 16-bit files too (10-bit assumed: the top 8 of 10 bits).
int sample(const unsigned char *row, int column, int bytes_per_sample) {
    if (bytes_per_sample == 1)
        return row[column];
    const int value = row[2 * column] | (row[2 * column + 1] << 8);
    return value >> 2;
}

void measure_rows(const unsigned char *rows, int columns, int bytes_per_sample, int samples_per_row,
                  plane_measure *m, double sums[3]) {
    const unsigned char *below = rows + std::size_t(columns) * std::size_t(bytes_per_sample);
    const int step = std::max(1, columns / samples_per_row);
    const int half = columns / 2;
    for (int x = 0; x + 1 < columns; x += step) {
        const int here = sample(rows, x, bytes_per_sample);
        sums[0] += std::abs(here - sample(rows, x + 1, bytes_per_sample));
        sums[1] += std::abs(here - sample(below, x, bytes_per_sample));
        const int shifted_column = x + half < columns ? x + half : x + half - columns;
        sums[2] += std::abs(here - sample(below, shifted_column, bytes_per_sample));
        ++m->pairs;
    }
}

void finish_plane(plane_measure *m, const double sums[3], long long least_pairs) {
    if (m->pairs == 0)
        return;
    const double n = double(m->pairs);
    m->horizontal = sums[0] / n;
    m->vertical = sums[1] / n;
    m->shifted = sums[2] / n;
    m->informative = m->pairs >= least_pairs && m->shifted >= least_contrast &&
                     m->shifted - m->horizontal >= least_coherence * m->shifted;
}

std::uint64_t frame_size(int width, int height, int bytes_per_sample) {
    const std::uint64_t luma = std::uint64_t(width) * std::uint64_t(height);
    return (luma + 2 * (luma / 4)) * std::uint64_t(bytes_per_sample);
}

geometry_score score_with(const sample_source &source, int width, int height, int bytes_per_sample,
                          const scoring_effort &effort) {
    geometry_score result;
    const std::uint64_t frame = frame_size(width, height, bytes_per_sample);
    if (width < 2 || height < 2 || frame == 0)
        return result;
    plane_layout planes[3];
    plane_layouts(width, height, planes);
    const std::uint64_t whole = source.size / frame;
    std::uint64_t frames = std::min<std::uint64_t>(whole, std::uint64_t(effort.frames));
    // The quick look reads beyond the prefix for the first frame alone: a
    // long file has thousands of candidate sizes, most of them huge.
    if (effort.planes == 1)
        frames = std::min<std::uint64_t>(frames, source.prefix_size / frame);
    frames = std::max<std::uint64_t>(frames, 1);
    std::vector<unsigned char> scratch;
    for (int p = 0; p < effort.planes; ++p) {
        const plane_layout &plane = planes[p];
        double sums[3] = {0, 0, 0};
        if (plane.columns >= 2 && plane.rows >= 2) {
            const std::size_t row_bytes =
                std::size_t(plane.columns) * std::size_t(bytes_per_sample);
            const int per_row = std::min(plane.columns, effort.samples_per_row);
            const int row_pairs = std::min(
                std::max(effort.least_rows, effort.pairs_per_plane / per_row), plane.rows - 1);
            for (std::uint64_t f = 0; f < frames; ++f) {
                int previous_row = -1;
                for (int i = 0; i < row_pairs; ++i) {
                    // Spread over the plane; (rows - 2) keeps the lower row inside it.
                    const int row =
                        row_pairs == 1 ? 0 : int((long long)(plane.rows - 2) * i / (row_pairs - 1));
                    if (row == previous_row)
                        continue;
                    previous_row = row;
                    const std::uint64_t offset =
                        f * frame +
                        (plane.offset + std::uint64_t(row) * std::uint64_t(plane.columns)) *
                            std::uint64_t(bytes_per_sample);
                    const unsigned char *rows = bytes_at(source, offset, 2 * row_bytes, &scratch);
                    if (!rows)
                        break;
                    measure_rows(rows, plane.columns, bytes_per_sample, effort.samples_per_row,
                                 &result.planes[p], sums);
                }
            }
        }
        finish_plane(&result.planes[p], sums, effort.least_pairs);
        if (result.planes[p].informative) {
            const plane_measure &m = result.planes[p];
            // Vertical neighbours more alike than horizontal ones (vertical
            // bars) line up no better than equally alike ones.
            const double ratio =
                std::max(0.0, (m.vertical - m.horizontal) / (m.shifted - m.horizontal));
            result.score = result.decided ? std::max(result.score, ratio) : ratio;
            result.decided = true;
        }
    }
    return result;
}

} // namespace

std::uint64_t frame_bytes(int width, int height, int bytes_per_sample) {
    return frame_size(width, height, bytes_per_sample);
}

geometry_score score_geometry(const sample_source &source, int width, int height,
                              int bytes_per_sample) {
    return score_with(source, width, height, bytes_per_sample, full_look);
}

const std::vector<candidate> &common_sizes() {
    static const std::vector<candidate> sizes = [] {
        const int table[][2] = {
            {1920, 1080}, {1280, 720},  {3840, 2160}, {2560, 1440}, {4096, 2160}, {2048, 1080},
            {1920, 1088}, {1440, 1080}, {960, 540},   {640, 360},   {854, 480},   {1024, 576},
            {832, 480},   {416, 240},   {1600, 900},  {1366, 768},  {1024, 768},  {800, 600},
            {640, 480},   {320, 240},   {160, 120},   {720, 576},   {720, 480},   {704, 576},
            {704, 480},   {352, 288},   {352, 240},   {176, 144},   {128, 96},    {1280, 1024},
            {2560, 1600}, {1920, 1200}, {1080, 1920}, {720, 1280},  {7680, 4320}, {3840, 2048}};
        std::vector<candidate> out;
        for (const auto &size : table) {
            candidate c;
            c.width = size[0];
            c.height = size[1];
            c.common = true;
            out.push_back(c);
        }
        return out;
    }();
    return sizes;
}

std::vector<candidate> dividing_candidates(std::uint64_t file_size, int bytes_per_sample) {
    std::vector<candidate> out;
    if (file_size == 0)
        return out;
    for (candidate c : common_sizes()) {
        const std::uint64_t frame = frame_bytes(c.width, c.height, bytes_per_sample);
        if (file_size % frame == 0) {
            c.frames = file_size / frame;
            out.push_back(c);
        }
    }
    const std::size_t common = out.size();
    // Even sizes: a frame is 6 x (width/2) x (height/2) samples.
    const std::uint64_t unit = 6 * std::uint64_t(bytes_per_sample);
    if (file_size % unit != 0)
        return out;
    const std::uint64_t quarters = file_size / unit; // frames x (width/2) x (height/2)
    for (int half_width = smallest_dimension / 2; half_width <= largest_dimension / 2;
         ++half_width) {
        if (quarters % std::uint64_t(half_width) != 0)
            continue;
        const std::uint64_t rest = quarters / std::uint64_t(half_width);
        // Aspect ratio 1:3 to 3:1 bounds the height.
        const int lowest = std::max(smallest_dimension / 2, (half_width + 2) / 3);
        const int highest = std::min(largest_dimension / 2, 3 * half_width);
        for (int half_height = lowest; half_height <= highest; ++half_height) {
            if (rest % std::uint64_t(half_height) != 0)
                continue;
            candidate c;
            c.width = 2 * half_width;
            c.height = 2 * half_height;
            c.frames = rest / std::uint64_t(half_height);
            // Only the common sizes, listed first, can repeat one found here.
            const bool listed = std::any_of(
                out.begin(), out.begin() + std::ptrdiff_t(common),
                [&](const candidate &o) { return o.width == c.width && o.height == c.height; });
            if (!listed)
                out.push_back(c);
        }
    }
    return out;
}

bool ranks_before(const candidate &a, const candidate &b) {
    if (a.score.decided != b.score.decided)
        return a.score.decided;
    // A luma plane that tells nothing while another plane does typically
    // means that half a row at this width is a whole row of the true one.
    const bool luma_a = a.score.planes[0].informative;
    const bool luma_b = b.score.planes[0].informative;
    if (luma_a != luma_b)
        return luma_a;
    if (a.score.decided && a.score.score != b.score.score)
        return a.score.score < b.score.score;
    return a.common && !b.common;
}

void rank_candidates(const sample_source &source, int bytes_per_sample,
                     std::vector<candidate> *candidates) {
    scoring_effort quick = quick_look;
    if (!candidates->empty()) {
        const long long share = quick_budget / static_cast<long long>(candidates->size());
        quick.frames =
            int(std::clamp<long long>(share / quick_look.pairs_per_plane, 1, quick_look.frames));
        quick.pairs_per_plane =
            int(std::clamp<long long>(share / quick.frames, 1024, most_quick_pairs));
    }
    for (candidate &c : *candidates)
        c.score = score_with(source, c.width, c.height, bytes_per_sample, quick);
    std::stable_sort(candidates->begin(), candidates->end(), ranks_before);
    // The best of the quick look, and every common size whatever its quick
    // score (weakly structured content can hide from the quick look), get
    // the full one and go ahead of the rest.
    std::vector<candidate> ranked;
    std::vector<candidate> rest;
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        const candidate &c = (*candidates)[i];
        (i < fully_scored || c.common ? ranked : rest).push_back(c);
    }
    for (candidate &c : ranked) {
        c.score = score_with(source, c.width, c.height, bytes_per_sample, full_look);
        c.fully_scored = true;
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
    ranked.insert(ranked.end(), rest.begin(), rest.end());
    *candidates = ranked;
}
