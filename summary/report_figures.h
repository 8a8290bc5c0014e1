// Pooled figures of one report: what a person wants from a column of frames.
#ifndef VQMETER_SUMMARY_REPORT_FIGURES_H
#define VQMETER_SUMMARY_REPORT_FIGURES_H

#include "report_reader.h"

#include <cmath>

#include <vector>

// A figure that no frame can give (every frame empty, say) is not-a-number;
// a frame number that does not apply is -1.
struct plane_figures {
    long long frames = 0;
    double psnr_mean = 0;   // of the finite PSNRs
    double psnr_global = 0; // from the mean MSE of the frames with samples
    double psnr_min = 0;
    long long psnr_min_frame = -1;
    // The highest PSNR (infinite when a frame is identical) and its first
    // frame, and the harmonic mean of the finite PSNRs as libvmaf pools it:
    // n / sum(1 / (PSNR + 1)) - 1.
    double psnr_max = 0;
    long long psnr_max_frame = -1;
    double psnr_hmean = 0;
    int ppe_max = -1;
    long long ppe_max_frame = -1;
    long long infinite_frames = 0;
    long long empty_frames = 0;
};

struct report_figures {
    plane_figures planes[3]; // Y, U, V
    double psnr_yuv = 0;
    double psnr_avg = 0;
    // Mean per-frame SSIM of each plane and of all planes; not-a-number for a
    // report that has none (vqmeter's reports have none).
    double ssim_mean[3] = {NAN, NAN, NAN};
    double ssim_all_mean = NAN;
    // The lowest per-frame SSIM of each plane and of all, and its first frame.
    double ssim_min[4] = {NAN, NAN, NAN, NAN};
    long long ssim_min_frame[4] = {-1, -1, -1, -1};
};

// What the figures of a plane need while the frames go by: sums, extremes and
// counts, the same few bytes for ten frames or ten billion.
//
// The finite PSNRs are summed exactly as whole millionths of a dB in two
// words: `millionths_low` stays below 2^62 and `millionths_high` counts the
// 2^62s carried out of it. A report's frame numbers have at most 18 digits and
// a PSNR at most largest_psnr_millionths, so the sum stays below 2^90 and
// neither word can overflow. The MSEs add up to at most 65025 per frame, far
// inside a double.
struct plane_accumulator {
    plane_figures figures; // counts and extremes as they stand
    long long finite_frames = 0;
    unsigned long long millionths_low = 0;
    unsigned long long millionths_high = 0;
    double mse_sum = 0;
    double reciprocal_sum = 0;   // of 1 / (PSNR + 1) over the finite PSNRs
    long double inexact_sum = 0; // finite PSNRs that are not whole millionths
};

// Adds frame `frame` (frames come in order): its PSNR, the printed value of a
// finite one in millionths (when `exact`), and its PPE (-1: none known).
void add_plane_frame(plane_accumulator *acc, long long frame, double psnr, long long millionths,
                     int ppe, bool exact = true);

plane_figures finish_plane(const plane_accumulator &acc);

// The three planes of a report as its lines go by.
struct report_accumulator {
    plane_accumulator planes[3];
    long long frames = 0;
    // psnr_avg from a per-frame psnr_avg the source gives (ffmpeg's log).
    double avg_relative_sum = 0;
    long long avg_frames = 0;
    // SSIM of Y, U, V and all planes.
    double ssim_sum[4] = {0, 0, 0, 0};
    long long ssim_frames[4] = {0, 0, 0, 0};
    double ssim_min[4] = {0, 0, 0, 0};
    long long ssim_min_frame[4] = {-1, -1, -1, -1};
};

void add_report_frame(report_accumulator *acc, const frame_line &line);

report_figures finish_report(const report_accumulator &acc);

// The same, for a source that says what its frames carry: without PSNRs the
// PSNR figures are undefined, and psnr_avg pools the planes by `weights`
// (undefined when they are all 0 and no per-frame psnr_avg was given).
report_figures finish_report(const report_accumulator &acc, const report_reading &reading);

// The figures of a whole column at once.
plane_figures summarise_plane(const std::vector<double> &psnr,
                              const std::vector<unsigned char> &ppe);

// (6 Y + U + V) / 8 of the planes' global PSNRs, defined only where all three
// are finite or all three infinite.
double combine_planes(const plane_figures planes[3]);

// The PSNR of the planes' mean MSEs pooled by sample count, 4:1:1 as in 4:2:0
// (a chroma plane without samples weighs nothing): the mean over the frames of
// each frame's MSE over all its samples. Infinite only when every plane of
// every frame is identical; undefined only for a report without frames.
double pool_planes(const report_accumulator &acc, const double weights[3] = nullptr);

report_figures summarise_report(const report_data &report);

#endif
