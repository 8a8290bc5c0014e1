// Measuring how alike neighbouring samples are when the bytes are read as a
// given format and size (see content_check.h for what the figures mean).
#include "content_components.h"

#include <vqmeter/content_check.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vqmeter {

namespace {

// The fewest rows a band of a component spans.
constexpr int least_band_rows = 24;

// A band whose unrelated samples differ by less than this (in 8-bit units) is
// too flat to tell anything.
constexpr double least_contrast = 1.5;
// Neighbours along a row must be alike by at least this share of what
// unrelated samples differ by, or the component is noise along its rows and
// says nothing about their alignment.
constexpr double least_coherence = 0.05;
// The weights of the cost's parts (see band_misfit and combine), on the
// scale of the alignment: 0 fits, 0.75 and more does not.
constexpr double rhythm_weight = 2.0;
constexpr double incoherent_band = 0.5;
// The separation of interleaved components (see band_misfit) counts whole
// when a component is at least this much more alike along its rows than
// between unrelated samples (a planar picture read as interleaved is, at a
// third of the sample rate and more), and not at all when the next sample in
// memory differs by less than this share of a neighbour that differs
// visibly (least_contrast, and rough_rows of unrelated samples): the
// components of one pixel nearly equal in noise-like content, where a planar
// picture read as interleaved would need rows flat between edges.
constexpr double rough_rows = 0.25;
constexpr double smooth_rows = 0.3;
constexpr double equal_components = 0.25;
constexpr double motion_allowance = 0.25;
constexpr double single_frame = 0.3;
// Frames of a video keep their contrast from one to the next (ffmpeg's
// sources and real encodes within 0.85 of each other); a frame with less than
// least_frame_contrast of the frames around it is a plane of chroma read as
// luma: flat chroma read as the next 4:2:0 frame, or a 4:4:4 frame's chroma.
// Such a reading costs unlike_frames, as much as rows that line up only
// weakly: far more than a single frame's want of a check, so that the reading
// of frames alike is clearly better.
constexpr double unlike_frames = aligned_score;
// Frames whose contrast is compared: more than any effort reads.
constexpr int most_contrast_frames = 8;
// Chroma as contrasted as the luma, each within this share of it, is more
// likely luma of other frames (gray frames read as 4:4:4) than chroma, which
// mostly spans less: such a reading costs a little more, enough to tell
// readings the rows cannot (noise-like content) and no more.
constexpr double luma_like_spread = 0.2;
constexpr double luma_like_chroma = 0.01;

// Points at `length` bytes at `offset`: in the prefix when they lie there,
// else read into `scratch`; null when the source does not hold them.
const unsigned char *bytes_at(const content_source &source, std::uint64_t offset,
                              std::size_t length, std::vector<unsigned char> *scratch) {
    if (offset + length <= source.prefix_size)
        return source.prefix + offset;
    if (!source.read || offset + length > source.size)
        return nullptr;
    scratch->resize(length);
    return source.read(source.context, offset, length, scratch->data()) ? scratch->data() : nullptr;
}

// Sums of absolute differences over one band: between horizontal neighbours,
// samples two, three and four apart along the row, a sample and the next one
// in memory (of another component when interleaved), vertical neighbours, a
// row and half a row apart, and the same sample in the next frame.
struct sums {
    double horizontal = 0;
    double two_apart = 0;
    double three_apart = 0;
    double four_apart = 0;
    double between = 0;
    double vertical = 0;
    double shifted = 0;
    long long pairs = 0;
    double temporal = 0;
    long long temporal_pairs = 0;

    void add(const sums &o) {
        horizontal += o.horizontal;
        two_apart += o.two_apart;
        three_apart += o.three_apart;
        four_apart += o.four_apart;
        between += o.between;
        vertical += o.vertical;
        shifted += o.shifted;
        pairs += o.pairs;
        temporal += o.temporal;
        temporal_pairs += o.temporal_pairs;
    }
};

// A sample as a whole number: a byte, or a 16-bit word of either byte order
// shifted down to its sample.
unsigned byte_at(const unsigned char *at, int) {
    return at[0];
}
unsigned le_word_at(const unsigned char *at, int shift) {
    return (unsigned(at[1]) << 8 | at[0]) >> shift;
}
unsigned be_word_at(const unsigned char *at, int shift) {
    return (unsigned(at[0]) << 8 | at[1]) >> shift;
}

// Over a row of component `c` and the row below it; `next` is the same row in
// the next frame, or null. The differences are summed as whole numbers and
// scaled to 8-bit units once per row: the scale is a power of two, so the
// sums are exactly those of the scaled samples, at a fraction of the cost
// (the check runs on every input vqmeter-score reads).
template <unsigned (*sample)(const unsigned char *, int)>
void measure_rows_of(const unsigned char *upper, const unsigned char *next,
                     const component_layout &c, const sample_reader &r, int samples_per_row,
                     sums *s) {
    const unsigned char *lower = upper + c.row_bytes;
    const int step = std::max(1, c.columns / samples_per_row);
    const int half = c.columns / 2;
    const std::uint64_t stride = c.step;
    const int shift = r.shift;
    std::int64_t horizontal = 0, two = 0, three = 0, four = 0, between = 0, vertical = 0,
                 shifted = 0, temporal = 0, pairs = 0;
    for (int x = 0; x + 4 < c.columns; x += step) {
        const std::uint64_t at = std::uint64_t(x) * stride;
        const int here = int(sample(upper + at, shift));
        horizontal += std::abs(here - int(sample(upper + at + stride, shift)));
        two += std::abs(here - int(sample(upper + at + 2 * stride, shift)));
        three += std::abs(here - int(sample(upper + at + 3 * stride, shift)));
        four += std::abs(here - int(sample(upper + at + 4 * stride, shift)));
        between += std::abs(here - int(sample(upper + at + r.bytes_per_sample, shift)));
        vertical += std::abs(here - int(sample(lower + at, shift)));
        const int other = x + half < c.columns ? x + half : x + half - c.columns;
        shifted += std::abs(here - int(sample(lower + std::uint64_t(other) * stride, shift)));
        ++pairs;
        if (next)
            temporal += std::abs(here - int(sample(next + at, shift)));
    }
    const double scale = r.scale;
    s->horizontal += double(horizontal) * scale;
    s->two_apart += double(two) * scale;
    s->three_apart += double(three) * scale;
    s->four_apart += double(four) * scale;
    s->between += double(between) * scale;
    s->vertical += double(vertical) * scale;
    s->shifted += double(shifted) * scale;
    s->pairs += pairs;
    if (next) {
        s->temporal += double(temporal) * scale;
        s->temporal_pairs += pairs;
    }
}

// Samples side by side, every one of them taken (a plane narrower than twice
// the samples a row gives, such as 1080p's chroma): the same sums as
// measure_rows_of gives, in loops the compiler vectorises. The next sample in
// memory is the horizontal neighbour.
template <unsigned (*sample)(const unsigned char *, int), int bytes>
std::int64_t row_distance(const unsigned char *a, const unsigned char *b, int count, int shift) {
    // At most 65535 a sample, and a row taken whole holds fewer than 2^16.
    std::uint32_t sum = 0;
    for (int x = 0; x < count; ++x)
        sum += std::uint32_t(
            std::abs(int(sample(a + bytes * x, shift)) - int(sample(b + bytes * x, shift))));
    return sum;
}

template <unsigned (*sample)(const unsigned char *, int), int bytes>
void measure_adjacent(const unsigned char *upper, const unsigned char *next,
                      const component_layout &c, const sample_reader &r, sums *s) {
    const unsigned char *lower = upper + c.row_bytes;
    const int taken = c.columns - 4; // x + 4 < columns
    const int half = c.columns / 2;
    const int before_wrap = std::min(taken, c.columns - half);
    const int shift = r.shift;
    const double scale = r.scale;
    const auto distance = [shift](const unsigned char *a, const unsigned char *b, int count) {
        return double(row_distance<sample, bytes>(a, b, count, shift));
    };
    const double horizontal = distance(upper, upper + bytes, taken) * scale;
    s->horizontal += horizontal;
    s->between += horizontal;
    s->two_apart += distance(upper, upper + 2 * bytes, taken) * scale;
    s->three_apart += distance(upper, upper + 3 * bytes, taken) * scale;
    s->four_apart += distance(upper, upper + 4 * bytes, taken) * scale;
    s->vertical += distance(upper, lower, taken) * scale;
    double shifted = distance(upper, lower + bytes * half, before_wrap);
    if (taken > before_wrap) // samples half a row on wrap to the row's start
        shifted += distance(upper + bytes * before_wrap, lower, taken - before_wrap);
    s->shifted += shifted * scale;
    s->pairs += taken;
    if (next) {
        s->temporal += distance(upper, next, taken) * scale;
        s->temporal_pairs += taken;
    }
}

void measure_rows(const unsigned char *upper, const unsigned char *next, const component_layout &c,
                  const sample_reader &r, int samples_per_row, sums *s) {
    const bool adjacent = c.step == std::uint64_t(r.bytes_per_sample) &&
                          c.columns / samples_per_row <= 1 && c.columns > 4;
    if (adjacent && r.bytes_per_sample == 1)
        measure_adjacent<byte_at, 1>(upper, next, c, r, s);
    else if (adjacent && !r.big_endian)
        measure_adjacent<le_word_at, 2>(upper, next, c, r, s);
    else if (r.bytes_per_sample == 1)
        measure_rows_of<byte_at>(upper, next, c, r, samples_per_row, s);
    else if (r.big_endian)
        measure_rows_of<be_word_at>(upper, next, c, r, samples_per_row, s);
    else
        measure_rows_of<le_word_at>(upper, next, c, r, samples_per_row, s);
}

// How badly a band of rows fits the reading, or a negative number when it
// says nothing (too few pairs, or flat). The worst of:
// - its alignment (v - h) / (yard - h), where the yardstick of "unrelated" is
//   the farther of the samples below and half a row on (at twice the true
//   width the sample half a row on is the one below, and the nearer);
// - a band that is noise along its rows when it is read this way
//   (incoherent_band), which another reading of the same bytes may explain;
// - its period: neighbours along a row less alike than samples two, three or
//   four apart (other components, or the other byte of a word, between them:
//   U V U V, R G B, the bytes of 16-bit U and V);
// - for a component interleaved with others, its separation: the sample next
//   in memory, another component, more alike than its own neighbour (a planar
//   picture read as interleaved).
double band_misfit(const sums &s, long long least_pairs, bool interleaved) {
    if (s.pairs < least_pairs || s.pairs == 0)
        return -1;
    const double n = double(s.pairs);
    const double h = s.horizontal / n, v = s.vertical / n, far = s.shifted / n;
    const double yard = std::max(far, v);
    // Flat only when neighbours along the row are alike too: a planar
    // picture read as interleaved can put like samples half a row apart
    // (vertical bars) while the neighbours it reads alternate.
    if (std::max(yard, h) < least_contrast)
        return -1;
    const double near = std::max(h, 1.0);
    const double period = std::min({s.two_apart, s.three_apart, s.four_apart}) / n;
    double misfit = std::max(0.0, rhythm_weight * (h - period) / near);
    // The separation tells a planar picture read as interleaved, whose
    // neighbours in memory are neighbours in the picture, by a component
    // smooth along its rows. It does not hold where the components of a
    // pixel are nearly equal (grey content in RGB), nor, in part, where
    // the component is little smoother along its rows than between
    // unrelated samples (noise-like cells: a pixel's components alike,
    // its neighbours not).
    const double between = s.between / n;
    const bool equal =
        h >= least_contrast && h >= rough_rows * yard && between < equal_components * h;
    if (interleaved && !equal) {
        const double smoothness = yard > 0 ? std::clamp((yard - h) / yard, 0.0, 1.0) : 0;
        const double separation = std::max(0.0, rhythm_weight * (h - between) / near);
        misfit = std::max(misfit, std::min(1.0, smoothness / smooth_rows) * separation);
    }
    if (yard - h >= least_coherence * yard)
        misfit = std::max(misfit, (v - h) / (yard - h));
    else
        misfit = std::max(misfit, incoherent_band);
    return misfit;
}

void finish_component(const sums &total, long long least_pairs, component_measure *m) {
    m->pairs = total.pairs;
    if (total.pairs == 0)
        return;
    const double n = double(total.pairs);
    m->horizontal = total.horizontal / n;
    m->two_apart = total.two_apart / n;
    m->vertical = total.vertical / n;
    m->shifted = total.shifted / n;
    m->temporal = total.temporal_pairs ? total.temporal / double(total.temporal_pairs) : -1;
    m->between = total.between / n;
    m->flat = std::max({m->shifted, m->vertical, m->horizontal}) < least_contrast;
    m->informative = total.pairs >= least_pairs && !m->flat &&
                     m->shifted - m->horizontal >= least_coherence * m->shifted;
}

// Whether both chroma components span as much as the luma does.
bool luma_like(const component_measure m[3]) {
    const auto like = [&](const component_measure &c) {
        return !c.flat && !m[0].flat &&
               std::abs(c.shifted - m[0].shifted) <= luma_like_spread * m[0].shifted;
    };
    return like(m[1]) && like(m[2]);
}

// The least contrast of a frame that has frames of more contrast both before
// and after it, over the lesser of those: 1 when there is none. Another
// format's flat plane read as a frame lies between two pictures; a video that
// fades in from black or out to it, or starts with a black frame, keeps its
// contrast rising or falling over the few frames looked at, and is not
// judged by it.
double sandwiched_contrast_ratio(const double *contrast, int frames) {
    double ratio = 1;
    for (int f = 1; f + 1 < frames; ++f) {
        if (contrast[f] < 0)
            continue;
        double before = 0, after = 0;
        for (int g = 0; g < f; ++g)
            before = std::max(before, contrast[g]);
        for (int g = f + 1; g < frames; ++g)
            after = std::max(after, contrast[g]);
        const double around = std::min(before, after);
        if (around >= least_contrast)
            ratio = std::min(ratio, contrast[f] / around);
    }
    return ratio;
}

// The cost that ranks readings: the worst over components that are not flat
// of their worst band and of how unlike the next frame is. Motion moves a
// sample by a little; frames of the wrong size put another part of the
// picture where it was. A reading that yields one frame has nothing to
// confirm its height (three frames stacked line up as well as one of them).
void combine(content_score *r, std::uint64_t whole_frames, bool chroma) {
    bool any = false;
    double worst = 0;
    for (int k = 0; k < r->components; ++k) {
        const component_measure &m = r->component[k];
        if (m.flat || m.pairs == 0)
            continue;
        double bad = std::max(m.worst_band, 0.0);
        if (m.temporal >= 0 && m.informative) {
            const double yard = std::max(m.shifted, m.vertical);
            // Frames of the wrong size put unrelated samples where the
            // last frame had its own (change near 1); content that changes
            // wholly from frame to frame does the same at the right size, so
            // this weighs no more than a single frame's want of a check.
            const double change =
                std::clamp((m.temporal - m.horizontal) / (yard - m.horizontal), 0.0, 1.0);
            bad = std::max(bad, std::min(change - motion_allowance, single_frame));
        }
        if (m.frame_contrast_ratio < least_frame_contrast)
            bad = std::max(bad, unlike_frames);
        worst = any ? std::max(worst, bad) : bad;
        any = true;
    }
    r->measured = any && r->decided;
    if (whole_frames < 2)
        worst = std::max(worst, single_frame);
    if (chroma && r->components == 3 && luma_like(r->component))
        worst += luma_like_chroma;
    r->cost = worst;
}

} // namespace

content_score score_reading(const content_source &source, const pixel_format &format, int width,
                            int height, const reading_effort &e) {
    content_score result;
    frame_layout frame;
    if (!layout_frame(format, width, height, &frame) || frame.bytes == 0)
        return result;
    component_layout components[3];
    const int count = component_layouts(format, frame, components);
    result.components = std::min(count, e.components);
    const sample_reader reader = reader_for(format);

    std::uint64_t frames =
        std::min<std::uint64_t>(source.size / frame.bytes, std::uint64_t(e.frames));
    // The quick look reads beyond the prefix for the first frame alone: a long
    // file has thousands of candidate sizes, most of them huge.
    if (e.components == 1)
        frames = std::min<std::uint64_t>(frames, source.prefix_size / frame.bytes);
    frames = std::max<std::uint64_t>(frames, 1);

    bool interleaved[3];
    for (int k = 0; k < 3; ++k)
        interleaved[k] = k < count && components[k].step > std::uint64_t(reader.bytes_per_sample);
    std::vector<unsigned char> scratch, next_scratch;
    for (int k = 0; k < result.components; ++k) {
        const component_layout &c = components[k];
        component_measure &m = result.component[k];
        sums total;
        double worst_band = -1;
        // Each frame's contrast, -1 where no pair was measured.
        double contrast_of[most_contrast_frames];
        int contrast_frames = 0;
        if (c.columns >= 5 && c.rows >= 2) {
            const int per_row = std::min(c.columns, e.samples_per_row);
            // Bands of at least least_band_rows rows, so that a small
            // plane still has pairs enough in each.
            const int bands = std::clamp((c.rows - 1) / least_band_rows, 1, e.bands);
            // Rows of a band: enough for its pairs, never fewer than least_rows.
            const int band_rows = (c.rows - 1) / bands;
            const int rows_per_band =
                std::min(std::max(e.least_rows, e.pairs_per_band / per_row), band_rows);
            // From a row's first sample to the last sample of the row below.
            const std::size_t two_rows = std::size_t(
                c.row_bytes + std::uint64_t(c.columns - 1) * c.step + reader.bytes_per_sample);
            const std::size_t one_row =
                std::size_t(std::uint64_t(c.columns - 1) * c.step + reader.bytes_per_sample);
            for (std::uint64_t f = 0; f < frames; ++f) {
                sums frame_sums;
                for (int b = 0; b < bands; ++b) {
                    sums band;
                    const int first = b * band_rows;
                    int previous = -1;
                    for (int i = 0; i < rows_per_band; ++i) {
                        // Spread over the band; the lower row stays inside the component.
                        const int row =
                            first + (rows_per_band == 1 ? 0
                                                        : int((long long)(band_rows - 1) * i /
                                                              (rows_per_band - 1)));
                        if (row == previous || row + 1 >= c.rows)
                            continue;
                        previous = row;
                        const std::uint64_t offset =
                            f * frame.bytes + c.offset + std::uint64_t(row) * c.row_bytes;
                        const unsigned char *rows = bytes_at(source, offset, two_rows, &scratch);
                        if (!rows)
                            break;
                        const unsigned char *next =
                            f + 1 < frames
                                ? bytes_at(source, offset + frame.bytes, one_row, &next_scratch)
                                : nullptr;
                        measure_rows(rows, next, c, reader, e.samples_per_row, &band);
                    }
                    total.add(band);
                    frame_sums.add(band);
                    worst_band =
                        std::max(worst_band, band_misfit(band, e.least_band_pairs, interleaved[k]));
                }
                if (contrast_frames < most_contrast_frames)
                    contrast_of[contrast_frames++] =
                        frame_sums.pairs > 0 ? frame_sums.shifted / double(frame_sums.pairs) : -1;
            }
        }
        finish_component(total, e.least_pairs, &m);
        m.worst_band = worst_band;
        m.frame_contrast_ratio = sandwiched_contrast_ratio(contrast_of, contrast_frames);
        if (m.informative) {
            // Vertical neighbours more alike than horizontal ones (vertical
            // bars) line up no better than equally alike ones.
            const double ratio =
                std::max(0.0, (m.vertical - m.horizontal) / (m.shifted - m.horizontal));
            result.alignment = result.decided ? std::max(result.alignment, ratio) : ratio;
            result.decided = true;
        }
    }
    combine(&result, source.size / frame.bytes, format.components == 3 && !format.rgb);
    return result;
}

bool frames_unlike(const content_score &score) {
    for (int k = 0; k < score.components; ++k)
        if (score.component[k].frame_contrast_ratio < least_frame_contrast)
            return true;
    return false;
}

content_score score_content(const content_source &source, const pixel_format &format, int width,
                            int height, content_effort effort) {
    return score_reading(source, format, width, height,
                         effort == effort_quick ? quick_effort : full_effort);
}

} // namespace vqmeter
