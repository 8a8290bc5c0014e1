#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Samples per row, pairs of samples per plane and frame, and frames read:
// enough to average out local content, few enough to score hundreds of
// candidate sizes in milliseconds. Narrow planes get more rows.
constexpr int samples_per_row = 512;
constexpr int pairs_per_plane = 16384;
constexpr int least_sampled_rows = 32;
constexpr int sampled_frames = 3;
// A plane measured on fewer pairs than this is too small for its figures to
// rise above chance.
constexpr long long least_pairs = 4096;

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

void measure_rows(const unsigned char *rows, int columns, int bytes_per_sample, plane_measure *m,
                  double sums[3]) {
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

void finish_plane(plane_measure *m, const double sums[3]) {
    if (m->pairs == 0)
        return;
    const double n = double(m->pairs);
    m->horizontal = sums[0] / n;
    m->vertical = sums[1] / n;
    m->shifted = sums[2] / n;
    m->informative = m->pairs >= least_pairs && m->shifted >= least_contrast &&
                     m->shifted - m->horizontal >= least_coherence * m->shifted;
}

} // namespace

std::uint64_t frame_bytes(int width, int height, int bytes_per_sample) {
    const std::uint64_t luma = std::uint64_t(width) * std::uint64_t(height);
    return (luma + 2 * (luma / 4)) * std::uint64_t(bytes_per_sample);
}

geometry_score score_geometry(const sample_source &source, int width, int height,
                              int bytes_per_sample) {
    geometry_score result;
    const std::uint64_t frame = frame_bytes(width, height, bytes_per_sample);
    if (width < 2 || height < 2 || frame == 0)
        return result;
    plane_layout planes[3];
    plane_layouts(width, height, planes);
    const std::uint64_t whole = source.size / frame;
    const std::uint64_t frames =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(whole, sampled_frames));
    std::vector<unsigned char> scratch;
    for (int p = 0; p < 3; ++p) {
        const plane_layout &plane = planes[p];
        double sums[3] = {0, 0, 0};
        if (plane.columns >= 2 && plane.rows >= 2) {
            const std::size_t row_bytes =
                std::size_t(plane.columns) * std::size_t(bytes_per_sample);
            const int per_row = std::min(plane.columns, samples_per_row);
            const int pairs =
                std::min(std::max(least_sampled_rows, pairs_per_plane / per_row), plane.rows - 1);
            for (std::uint64_t f = 0; f < frames; ++f) {
                int previous_row = -1;
                for (int i = 0; i < pairs; ++i) {
                    // Spread over the plane; (rows - 2) keeps the lower row inside it.
                    const int row =
                        pairs == 1 ? 0 : int((long long)(plane.rows - 2) * i / (pairs - 1));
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
                    measure_rows(rows, plane.columns, bytes_per_sample, &result.planes[p], sums);
                }
            }
        }
        finish_plane(&result.planes[p], sums);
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
            const bool listed = std::any_of(out.begin(), out.end(), [&](const candidate &o) {
                return o.width == c.width && o.height == c.height;
            });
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
    for (candidate &c : *candidates)
        c.score = score_geometry(source, c.width, c.height, bytes_per_sample);
    std::stable_sort(candidates->begin(), candidates->end(), ranks_before);
}
