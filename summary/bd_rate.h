// Bjøntegaard delta figures between two rate-distortion curves: how much
// bitrate one configuration saves over an anchor at equal quality (BD-rate),
// and how much quality it gains at equal bitrate (BD-PSNR).
#ifndef VQMETER_SUMMARY_BD_RATE_H
#define VQMETER_SUMMARY_BD_RATE_H

#include <string>
#include <vector>

// One encode on a curve: its bitrate (kbit/s, above 0) and its quality.
struct rd_point {
    double kbps = 0;
    double quality = 0;
};

enum bd_method {
    bd_pchip, // piecewise cubic Hermite, Fritsch-Carlson slopes, three-point ends
    bd_cubic, // the classic least-squares third-order polynomial
};

// A figure, or why there is none (`why` empty when there is one).
struct bd_figure {
    double value = 0;
    std::string why;
};

// BD-rate in percent: log10(bitrate) interpolated as a function of quality
// on each curve, integrated over the quality range the curves share, and the
// mean difference turned back into a ratio: (10^mean - 1) * 100. Negative
// when `test` needs less bitrate than `anchor`. No figure for a curve of
// fewer than 4 points, two points of the same quality, no shared range, or a
// shared range under half of either curve's own.
bd_figure bd_rate(const std::vector<rd_point> &anchor, const std::vector<rd_point> &test,
                  bd_method method);

// BD-PSNR (or BD in whatever quality the points hold): quality interpolated
// as a function of log10(bitrate), the mean difference over the shared
// log-rate range, test minus anchor. No figure on the same grounds.
bd_figure bd_quality(const std::vector<rd_point> &anchor, const std::vector<rd_point> &test,
                     bd_method method);

// The integral of the interpolant through (x[i], y[i]) (x strictly
// increasing, at least 2 points for PCHIP, 4 for the cubic fit) from lo to
// hi, both within [x.front(), x.back()]. For tests.
double integrate_pchip(const std::vector<double> &x, const std::vector<double> &y, double lo,
                       double hi);
double integrate_cubic_fit(const std::vector<double> &x, const std::vector<double> &y, double lo,
                           double hi);

#endif
