// The figures of a whole distorted sequence, pooled from its frame records
// (score_walk.h) as they arrive: per plane the mean of the finite per-frame
// PSNRs, the global PSNR (from the mean MSE), the lowest PSNR and its frame,
// the mean MSE, the largest PPE and its frame, the mean and lowest SSIM and
// its frame; over all planes the PSNR of the mean MSE of all samples (ffmpeg's
// "average") and the mean and lowest SSIM. Sums run in frame order, so the
// figures never depend on anything but the records.
#ifndef VQMETER_SCORE_POOL_H
#define VQMETER_SCORE_POOL_H

#include <vqmeter/score_walk.h>

#include <cstdint>

namespace vqmeter {

struct plane_pool {
    double psnr_finite_sum = 0;
    std::int64_t psnr_finite_frames = 0;
    double psnr_min = 0;
    std::int64_t psnr_min_frame = -1;
    double mse_sum = 0;
    int ppe_max = -1;
    std::int64_t ppe_max_frame = -1;
    double ssim_sum = 0;
    double ssim_min = 0;
    std::int64_t ssim_min_frame = -1;
};

struct score_pool {
    std::int64_t frames = 0;
    int planes = 0;
    plane_pool plane[3];
    double mse_all_sum = 0; // per frame: squared differences over samples, all planes
    plane_pool all;         // ssim_all's mean and minimum
};

// Adds one frame's record.
void pool_frame(score_pool *pool, const frame_score &score);

// NaN stands for a figure that does not exist (no frame, no finite PSNR, a
// plane without SSIM windows); +inf for the PSNR of identical samples.
struct pooled_plane {
    double psnr_mean;   // of the finite per-frame PSNRs
    double psnr_global; // 10 log10(peak^2 / mean MSE)
    double psnr_min;
    std::int64_t psnr_min_frame; // -1 without frames
    double mse_mean;
    int ppe_max; // -1 without frames
    std::int64_t ppe_max_frame;
    double ssim_mean;
    double ssim_min;
    std::int64_t ssim_min_frame;
};

struct pooled_figures {
    std::int64_t frames;
    int planes;
    pooled_plane plane[3];
    double psnr_avg; // 10 log10(peak^2 / mean over frames of the MSE of all samples)
    double ssim_all_mean;
    double ssim_all_min;
    std::int64_t ssim_all_min_frame;
};

pooled_figures pool_figures(const score_pool &pool, int peak);

} // namespace vqmeter

#endif
