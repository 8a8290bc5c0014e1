/*
 * Accumulates each frame's per-plane and all-plane scores into running sums, minima and maxima,
 * then turns them into pooled figures. pool_frame runs once per scored frame; pool_figures reads
 * the pool afterwards, converting mean squared errors to PSNR with the given peak. A negative
 * minimum frame means no minimum has been recorded yet.
 */
#include <vqmeter/plane_metric.h>
#include <vqmeter/score_pool.h>

#include <cmath>

namespace vqmeter {

namespace {

void add_ssim(plane_pool *p, double ssim, std::int64_t frame) {
    p->ssim_sum += ssim;
    // A NaN (no windows) is never the minimum; it makes the mean NaN.
    if (!std::isnan(ssim) && (p->ssim_min_frame < 0 || ssim < p->ssim_min)) {
        p->ssim_min = ssim;
        p->ssim_min_frame = frame;
    }
}

double mean(double sum, std::int64_t count) {
    // With no frames the mean is NaN rather than a division by zero.
    return count > 0 ? sum / static_cast<double>(count) : std::nan("");
}

} // namespace

void pool_frame(score_pool *pool, const frame_score &score) {
    pool->planes = score.planes;
    std::uint64_t all_squared = 0;
    std::int64_t all_samples = 0;
    for (int q = 0; q < score.planes; ++q) {
        const plane_score &s = score.plane[q];
        plane_pool &p = pool->plane[q];
        // Infinite PSNRs are left out of the mean so one such frame cannot make it infinite.
        if (std::isfinite(s.psnr)) {
            p.psnr_finite_sum += s.psnr;
            ++p.psnr_finite_frames;
        }
        if (p.psnr_min_frame < 0 || s.psnr < p.psnr_min) {
            p.psnr_min = s.psnr;
            p.psnr_min_frame = score.frame;
        }
        p.mse_sum += s.mse;
        if (s.ppe > p.ppe_max) {
            p.ppe_max = s.ppe;
            p.ppe_max_frame = score.frame;
        }
        add_ssim(&p, s.ssim, score.frame);
        all_squared += s.sum_squared;
        all_samples += s.samples;
    }
    // Sample-weighted over planes: squared sums 400, 100, 100 over 400, 100, 100 samples give 600
    // / 600 = 1.
    pool->mse_all_sum += static_cast<double>(all_squared) / static_cast<double>(all_samples);
    add_ssim(&pool->all, score.ssim_all, score.frame);
    ++pool->frames;
}

pooled_figures pool_figures(const score_pool &pool, int peak) {
    pooled_figures f{};
    f.frames = pool.frames;
    f.planes = pool.planes;
    const double nan = std::nan("");
    // All three planes are filled whatever pool.planes says.
    for (int q = 0; q < 3; ++q) {
        const plane_pool &p = pool.plane[q];
        pooled_plane &out = f.plane[q];
        out.psnr_mean = mean(p.psnr_finite_sum, p.psnr_finite_frames);
        out.mse_mean = mean(p.mse_sum, pool.frames);
        // PSNR of the mean MSE, which differs from the mean of per-frame PSNRs.
        out.psnr_global = pool.frames > 0 ? psnr_for_peak(out.mse_mean, peak) : nan;
        out.psnr_min = pool.frames > 0 ? p.psnr_min : nan;
        out.psnr_min_frame = p.psnr_min_frame;
        out.ppe_max = p.ppe_max;
        out.ppe_max_frame = p.ppe_max_frame;
        out.ssim_mean = mean(p.ssim_sum, pool.frames);
        out.ssim_min = p.ssim_min_frame >= 0 ? p.ssim_min : nan;
        out.ssim_min_frame = p.ssim_min_frame;
    }
    f.psnr_avg = pool.frames > 0 ? psnr_for_peak(mean(pool.mse_all_sum, pool.frames), peak) : nan;
    f.ssim_all_mean = mean(pool.all.ssim_sum, pool.frames);
    f.ssim_all_min = pool.all.ssim_min_frame >= 0 ? pool.all.ssim_min : nan;
    f.ssim_all_min_frame = pool.all.ssim_min_frame;
    return f;
}

} // namespace vqmeter
