#include "bd_rate.h"

#include <algorithm>
#include <cmath>

namespace {

const std::size_t least_points = 4;

double sign(double v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// The slope at an end of the curve from its first two intervals (h0 the end
// interval, m0 its slope): the three-point formula, kept from overshooting:
// set to 0 where it points against the end interval, and limited to 3 m0
// where the data turn and it exceeds that.
double end_slope(double h0, double h1, double m0, double m1) {
    double d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    if (sign(d) != sign(m0))
        d = 0;
    else if (sign(m0) != sign(m1) && std::fabs(d) > 3 * std::fabs(m0))
        d = 3 * m0;
    return d;
}

// Fritsch-Carlson slopes at every point: 0 at a local extremum or flat
// interval, otherwise the weighted harmonic mean of the two neighbouring
// interval slopes, which keeps the interpolant monotone between points.
std::vector<double> pchip_slopes(const std::vector<double> &x, const std::vector<double> &y) {
    const std::size_t n = x.size();
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        m[k] = (y[k + 1] - y[k]) / h[k];
    }
    if (n == 2) {
        d[0] = d[1] = m[0];
        return d;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (sign(m[k - 1]) != sign(m[k]) || m[k - 1] == 0 || m[k] == 0)
            continue;
        const double w1 = 2 * h[k] + h[k - 1];
        const double w2 = h[k] + 2 * h[k - 1];
        d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
    }
    d[0] = end_slope(h[0], h[1], m[0], m[1]);
    d[n - 1] = end_slope(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    return d;
}

// The integral from a to b of c0 + c1 s + c2 s^2 + c3 s^3.
double integrate_cubic(const double c[4], double a, double b) {
    const auto antiderivative = [c](double s) {
        return s * (c[0] + s * (c[1] / 2 + s * (c[2] / 3 + s * c[3] / 4)));
    };
    return antiderivative(b) - antiderivative(a);
}

// Least squares of a third-order polynomial in t = (x - centre) / scale,
// which keeps the system well conditioned whatever the units; solved by
// Householder QR rather than the normal equations.
void fit_cubic(const std::vector<double> &x, const std::vector<double> &y, double centre,
               double scale, double coefficients[4]) {
    const std::size_t n = x.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(4));
    std::vector<double> b = y;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = (x[i] - centre) / scale;
        a[i][0] = 1;
        for (int j = 1; j < 4; ++j)
            a[i][j] = a[i][j - 1] * t;
    }
    for (std::size_t j = 0; j < 4; ++j) {
        double norm = 0;
        for (std::size_t i = j; i < n; ++i)
            norm += a[i][j] * a[i][j];
        norm = std::sqrt(norm);
        const double alpha = a[j][j] > 0 ? -norm : norm;
        std::vector<double> v(n, 0.0);
        for (std::size_t i = j; i < n; ++i)
            v[i] = a[i][j];
        v[j] -= alpha;
        double vv = 0;
        for (std::size_t i = j; i < n; ++i)
            vv += v[i] * v[i];
        if (vv == 0)
            continue;
        for (std::size_t k = j; k < 4; ++k) {
            double dot = 0;
            for (std::size_t i = j; i < n; ++i)
                dot += v[i] * a[i][k];
            for (std::size_t i = j; i < n; ++i)
                a[i][k] -= 2 * dot / vv * v[i];
        }
        double dot = 0;
        for (std::size_t i = j; i < n; ++i)
            dot += v[i] * b[i];
        for (std::size_t i = j; i < n; ++i)
            b[i] -= 2 * dot / vv * v[i];
    }
    for (int j = 3; j >= 0; --j) {
        double sum = b[static_cast<std::size_t>(j)];
        for (int k = j + 1; k < 4; ++k)
            sum -= a[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] * coefficients[k];
        coefficients[j] = sum / a[static_cast<std::size_t>(j)][static_cast<std::size_t>(j)];
    }
}

double integrate(const std::vector<double> &x, const std::vector<double> &y, double lo, double hi,
                 bd_method method) {
    return method == bd_pchip ? integrate_pchip(x, y, lo, hi) : integrate_cubic_fit(x, y, lo, hi);
}

// A curve as the interpolation needs it: sorted by the abscissa, which must
// not repeat.
bool curve_of(const std::vector<rd_point> &points, bool by_quality, std::vector<double> *x,
              std::vector<double> *y, std::string *why) {
    if (points.size() < least_points) {
        *why = "fewer than 4 points (" + std::to_string(points.size()) + ")";
        return false;
    }
    std::vector<std::pair<double, double>> xy;
    for (const rd_point &p : points) {
        const double log_rate = std::log10(p.kbps);
        xy.emplace_back(by_quality ? p.quality : log_rate, by_quality ? log_rate : p.quality);
    }
    std::sort(xy.begin(), xy.end());
    for (std::size_t i = 1; i < xy.size(); ++i) {
        if (xy[i].first == xy[i - 1].first) {
            *why = by_quality ? "two points of the same quality" : "two points of the same bitrate";
            return false;
        }
    }
    x->clear();
    y->clear();
    for (const auto &p : xy) {
        x->push_back(p.first);
        y->push_back(p.second);
    }
    return true;
}

// The mean of test minus anchor over the range both curves cover.
bd_figure mean_difference(const std::vector<rd_point> &anchor, const std::vector<rd_point> &test,
                          bool by_quality, bd_method method) {
    bd_figure f;
    std::vector<double> ax, ay, tx, ty;
    std::string why;
    if (!curve_of(anchor, by_quality, &ax, &ay, &why)) {
        f.why = "anchor curve: " + why;
        return f;
    }
    if (!curve_of(test, by_quality, &tx, &ty, &why)) {
        f.why = why;
        return f;
    }
    const double lo = std::max(ax.front(), tx.front());
    const double hi = std::min(ax.back(), tx.back());
    const char *range = by_quality ? "quality range" : "bitrate range";
    if (!(hi > lo)) {
        f.why = std::string("no overlap of the curves' ") + range;
        return f;
    }
    if (hi - lo < 0.5 * (ax.back() - ax.front()) || hi - lo < 0.5 * (tx.back() - tx.front())) {
        f.why = std::string("the curves share under half of either one's ") + range;
        return f;
    }
    f.value = (integrate(tx, ty, lo, hi, method) - integrate(ax, ay, lo, hi, method)) / (hi - lo);
    return f;
}

} // namespace

double integrate_pchip(const std::vector<double> &x, const std::vector<double> &y, double lo,
                       double hi) {
    const std::vector<double> d = pchip_slopes(x, y);
    double sum = 0;
    for (std::size_t k = 0; k + 1 < x.size(); ++k) {
        const double a = std::max(lo, x[k]);
        const double b = std::min(hi, x[k + 1]);
        if (!(b > a))
            continue;
        // The Hermite cubic of the interval as a polynomial in s = x - x[k].
        const double h = x[k + 1] - x[k];
        const double m = (y[k + 1] - y[k]) / h;
        const double c[4] = {y[k], d[k], (3 * m - 2 * d[k] - d[k + 1]) / h,
                             (d[k] + d[k + 1] - 2 * m) / (h * h)};
        sum += integrate_cubic(c, a - x[k], b - x[k]);
    }
    return sum;
}

double integrate_cubic_fit(const std::vector<double> &x, const std::vector<double> &y, double lo,
                           double hi) {
    const double centre = (x.front() + x.back()) / 2;
    const double scale = std::max((x.back() - x.front()) / 2, 1e-300);
    double c[4];
    fit_cubic(x, y, centre, scale, c);
    // In t = (x - centre) / scale, dx = scale dt.
    return scale * integrate_cubic(c, (lo - centre) / scale, (hi - centre) / scale);
}

bd_figure bd_rate(const std::vector<rd_point> &anchor, const std::vector<rd_point> &test,
                  bd_method method) {
    bd_figure f = mean_difference(anchor, test, true, method);
    if (f.why.empty())
        f.value = (std::pow(10.0, f.value) - 1) * 100;
    return f;
}

bd_figure bd_quality(const std::vector<rd_point> &anchor, const std::vector<rd_point> &test,
                     bd_method method) {
    return mean_difference(anchor, test, false, method);
}
