#include "frame_scorer.h"

#include <vqmeter/plane_metric.h>

#include <algorithm>
#include <cmath>

namespace vqmeter {

namespace {

// Layout plane 1 of a semi-planar format holds U and V interleaved.
bool interleaved(const frame_scorer &s, int plane) {
    return s.format->layout == layout_semi_planar && plane == 1;
}

bool words(const frame_scorer &s) {
    return s.format->bytes_per_sample == 2;
}

std::size_t band_bytes(const frame_scorer &s, int plane) {
    return 4 * static_cast<std::size_t>(s.layout.plane[plane].row_bytes);
}

// Which picture plane (0 Y, 1 U, 2 V) the even and odd samples of layout
// plane `plane` belong to.
int even_plane(const frame_scorer &s, int plane) {
    return interleaved(s, plane) && s.format->v_first ? 2 : plane;
}
int odd_plane(const frame_scorer &s, int plane) {
    return interleaved(s, plane) ? (s.format->v_first ? 1 : 2) : plane;
}

// A picture plane's columns and rows.
void picture_size(const frame_scorer &s, int picture, int *columns, int *rows) {
    const plane_layout &p =
        s.layout.plane[s.format->layout == layout_semi_planar && picture > 0 ? 1 : picture];
    *columns = p.columns;
    *rows = p.rows;
}

// Four rows of interleaved pairs into a row of first samples and a row of
// second ones, each row `columns` samples: bytes, or words shifted down to
// their sample and stored as little-endian words again.
void split_band(const frame_scorer &s, const unsigned char *band, std::size_t row_bytes,
                unsigned char *first, unsigned char *second) {
    const int columns = s.layout.plane[1].columns;
    const int shift = s.format->sample_shift;
    for (int y = 0; y < 4; ++y) {
        const unsigned char *row = band + y * row_bytes;
        if (!words(s)) {
            for (int x = 0; x < columns; ++x) {
                *first++ = row[2 * x];
                *second++ = row[2 * x + 1];
            }
            continue;
        }
        for (int x = 0; x < columns; ++x) {
            const unsigned a = static_cast<unsigned>(row[4 * x] | row[4 * x + 1] << 8) >> shift;
            const unsigned b = static_cast<unsigned>(row[4 * x + 2] | row[4 * x + 3] << 8) >> shift;
            *first++ = static_cast<unsigned char>(a);
            *first++ = static_cast<unsigned char>(a >> 8);
            *second++ = static_cast<unsigned char>(b);
            *second++ = static_cast<unsigned char>(b >> 8);
        }
    }
}

// Four rows of words whose samples sit above a shift (p010le's luma) as
// words holding the samples themselves.
void shift_band(const frame_scorer &s, const unsigned char *band, std::size_t row_bytes,
                unsigned char *out) {
    const int shift = s.format->sample_shift;
    for (int y = 0; y < 4; ++y) {
        const unsigned char *row = band + y * row_bytes;
        for (std::size_t x = 0; x + 1 < row_bytes; x += 2) {
            const unsigned v = static_cast<unsigned>(row[x] | row[x + 1] << 8) >> shift;
            *out++ = static_cast<unsigned char>(v);
            *out++ = static_cast<unsigned char>(v >> 8);
        }
    }
}

void add_ssim_bands(frame_scorer *s, int plane, std::uint64_t offset,
                    const unsigned char *const *inputs, std::size_t length) {
    const std::size_t band = band_bytes(*s, plane);
    const auto row_bytes = static_cast<std::ptrdiff_t>(s->layout.plane[plane].row_bytes);
    const std::uint64_t whole_bands = static_cast<std::uint64_t>(s->layout.plane[plane].rows / 4);
    const bool pairs = interleaved(*s, plane);
    // Samples above a shift are taken down to themselves first.
    const bool shifted = s->format->sample_shift != 0;
    const std::size_t split_row = static_cast<std::size_t>(s->layout.plane[1].columns) *
                                  static_cast<std::size_t>(s->format->bytes_per_sample);
    // Four buffers of four rows each, as wide as the widest row (luma's).
    const std::size_t quarter = 4 * static_cast<std::size_t>(s->layout.plane[0].row_bytes);
    unsigned char *ref_first = s->split_rows.data();
    unsigned char *ref_second = ref_first + quarter;
    unsigned char *dist_first = ref_second + quarter;
    unsigned char *dist_second = dist_first + quarter;
    const auto split_stride = static_cast<std::ptrdiff_t>(split_row);
    for (std::uint64_t k = offset / band; k < (offset + length) / band && k < whole_bands; ++k) {
        const std::size_t at = static_cast<std::size_t>(k * band - offset);
        if (pairs)
            split_band(*s, inputs[0] + at, static_cast<std::size_t>(row_bytes), ref_first,
                       ref_second);
        else if (shifted)
            shift_band(*s, inputs[0] + at, static_cast<std::size_t>(row_bytes), ref_first);
        for (int d = 0; d < s->distorted; ++d) {
            ssim_accumulator *acc = &s->ssim_planes[static_cast<std::size_t>(3 * d)];
            if (shifted && !pairs) {
                shift_band(*s, inputs[1 + d] + at, static_cast<std::size_t>(row_bytes), dist_first);
                ssim_add_band(s->ssim, &acc[plane],
                              {ref_first, row_bytes, dist_first, row_bytes, true}, s->constants);
                continue;
            }
            if (!pairs) {
                ssim_add_band(s->ssim, &acc[plane],
                              {inputs[0] + at, row_bytes, inputs[1 + d] + at, row_bytes, words(*s)},
                              s->constants);
                continue;
            }
            split_band(*s, inputs[1 + d] + at, static_cast<std::size_t>(row_bytes), dist_first,
                       dist_second);
            ssim_add_band(s->ssim, &acc[even_plane(*s, plane)],
                          {ref_first, split_stride, dist_first, split_stride, words(*s)},
                          s->constants);
            ssim_add_band(s->ssim, &acc[odd_plane(*s, plane)],
                          {ref_second, split_stride, dist_second, split_stride, words(*s)},
                          s->constants);
        }
    }
}

// The bits of a 16-bit word above any sample of the format: set in a 10-bit
// yuv420p10le word, they show 12 or 16-bit samples (or no video at all). The
// bits below a p010le sample are not among them: the sample is the word's top
// ten bits by definition, and filters (ffmpeg's noise, for one) leave bits
// there that no reader looks at.
unsigned impossible_bits(const pixel_format &format) {
    const int top = format.bit_depth + format.sample_shift;
    return top >= 16 ? 0 : 0xffffu & ~((1u << top) - 1);
}

} // namespace

void setup_scorer(frame_scorer *scorer, const pixel_format &format, int width, int height,
                  unsigned metrics, int distorted) {
    scorer->format = &format;
    layout_frame(format, width, height, &scorer->layout);
    scorer->metrics = metrics;
    scorer->distorted = distorted;
    scorer->peak = sample_peak(format);
    scorer->plane8 = active_plane_kernel();
    scorer->pairs = active_pair_kernels();
    scorer->ssim = active_ssim_kernels();
    scorer->constants = ssim_constants_for_bits(format.bit_depth);
    scorer->sums.assign(static_cast<std::size_t>(3 * distorted), split_sums{});
    scorer->ssim_planes.resize(static_cast<std::size_t>(3 * distorted));
    // Four rows of each: the reference's and a distorted sequence's samples,
    // split out of interleaved pairs or shifted down (as wide as a luma row).
    if ((metrics & metric_ssim) &&
        (format.layout == layout_semi_planar || format.sample_shift != 0))
        scorer->split_rows.resize(16 * static_cast<std::size_t>(scorer->layout.plane[0].row_bytes));
}

std::size_t scorer_granule(const frame_scorer &scorer, int plane) {
    if (scorer.metrics & metric_ssim)
        return band_bytes(scorer, plane);
    return static_cast<std::size_t>(scorer.format->bytes_per_sample) *
           (interleaved(scorer, plane) ? 2 : 1);
}

void begin_frame(frame_scorer *scorer) {
    for (split_sums &s : scorer->sums)
        s = split_sums{};
    if (!(scorer->metrics & metric_ssim))
        return;
    for (int d = 0; d < scorer->distorted; ++d) {
        for (int q = 0; q < scorer->format->components; ++q) {
            int columns = 0, rows = 0;
            picture_size(*scorer, q, &columns, &rows);
            ssim_start(&scorer->ssim_planes[static_cast<std::size_t>(3 * d + q)], columns);
        }
    }
}

void score_piece(frame_scorer *scorer, int plane, std::uint64_t offset,
                 const unsigned char *const *inputs, std::size_t length) {
    for (int d = 0; d < scorer->distorted; ++d) {
        split_sums *sums = &scorer->sums[static_cast<std::size_t>(3 * d + plane)];
        if (words(*scorer))
            scorer->pairs.words(inputs[0], inputs[1 + d], length / 2, scorer->format->sample_shift,
                                sums);
        else if (interleaved(*scorer, plane))
            scorer->pairs.byte_pairs(inputs[0], inputs[1 + d], length, sums);
        else
            scorer->plane8(inputs[0], inputs[1 + d], length, &sums->even);
    }
    if (scorer->metrics & metric_ssim)
        add_ssim_bands(scorer, plane, offset, inputs, length);
}

void finish_frame(frame_scorer *scorer, std::int64_t frame, frame_score *out, unsigned *bad_bits) {
    const pixel_format &format = *scorer->format;
    for (int d = 0; d < scorer->distorted; ++d) {
        frame_score &record = out[d];
        record = frame_score{};
        record.frame = frame;
        record.distorted = d;
        record.planes = format.components;
        const split_sums *sums = &scorer->sums[static_cast<std::size_t>(3 * d)];
        unsigned words_or = 0;
        for (int p = 0; p < scorer->layout.planes; ++p)
            words_or |= sums[p].words_or;
        bad_bits[d] = words(*scorer) ? words_or & impossible_bits(format) : 0;
        double weighted_ssim = 0;
        std::int64_t all_samples = 0;
        for (int q = 0; q < format.components; ++q) {
            // The figures of picture plane q: a layout plane's halves added,
            // or one half of the interleaved plane.
            plane_sums figures{0, 0};
            for (int p = 0; p < scorer->layout.planes; ++p) {
                if (even_plane(*scorer, p) == q) {
                    figures.sum_squared += sums[p].even.sum_squared;
                    figures.peak = std::max(figures.peak, sums[p].even.peak);
                }
                if (odd_plane(*scorer, p) == q) {
                    figures.sum_squared += sums[p].odd.sum_squared;
                    figures.peak = std::max(figures.peak, sums[p].odd.peak);
                }
            }
            int columns = 0, rows = 0;
            picture_size(*scorer, q, &columns, &rows);
            plane_score &score = record.plane[q];
            score.sum_squared = figures.sum_squared;
            score.samples = static_cast<std::int64_t>(columns) * rows;
            score.mse = static_cast<double>(score.sum_squared) / static_cast<double>(score.samples);
            score.psnr = psnr_for_peak(score.mse, scorer->peak);
            score.ppe = figures.peak;
            score.ssim = std::nan("");
            if (scorer->metrics & metric_ssim) {
                const ssim_accumulator &acc =
                    scorer->ssim_planes[static_cast<std::size_t>(3 * d + q)];
                score.ssim = ssim_mean(acc);
                score.ssim_windows = acc.windows;
            }
            weighted_ssim += score.ssim * static_cast<double>(score.samples);
            all_samples += score.samples;
        }
        record.ssim_all = weighted_ssim / static_cast<double>(all_samples);
    }
}

} // namespace vqmeter
