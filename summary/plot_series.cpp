#include "plot_series.h"

#include <algorithm>
#include <cmath>

namespace {

const std::size_t bin_capacity = 2 * static_cast<std::size_t>(plot_columns);

// The two sorted samples merged; past sketch_size, every other value of the
// merge is kept, starting at the first or the second by turns across the
// frame axis so that the halving leans neither up nor down.
void merge_sketch(plot_bin *into, const plot_bin &bin) {
    float merged[2 * sketch_size];
    const int n = into->sketch_count + bin.sketch_count;
    std::merge(into->sketch, into->sketch + into->sketch_count, bin.sketch,
               bin.sketch + bin.sketch_count, merged);
    if (n <= sketch_size) {
        std::copy(merged, merged + n, into->sketch);
        into->sketch_count = n;
        return;
    }
    int kept = 0;
    const long long span = std::max(1LL, bin.last_frame - bin.first_frame + 1);
    for (int i = static_cast<int>(bin.first_frame / span % 2); i < n; i += 2)
        into->sketch[kept++] = merged[i];
    into->sketch_count = kept;
}

// The frames of `bin` joined to those of `into`, which come just before them.
void merge_bin(plot_bin *into, const plot_bin &bin) {
    into->last_frame = bin.last_frame;
    into->infinite = into->infinite || bin.infinite;
    if (bin.low_frame < 0)
        return;
    merge_sketch(into, bin);
    if (into->low_frame < 0 || bin.low < into->low) {
        into->low = bin.low;
        into->low_frame = bin.low_frame;
    }
    if (into->high_frame < 0 || bin.high > into->high) {
        into->high = bin.high;
        into->high_frame = bin.high_frame;
    }
}

} // namespace

void add_series_value(plot_series *series, double value) {
    const long long frame = series->frames++;
    if (series->bins.empty() || frame > series->bins.back().last_frame) {
        if (series->bins.size() == bin_capacity) {
            // Full: pairs merge, and every bin holds twice as many frames.
            for (std::size_t i = 0; i < bin_capacity / 2; ++i) {
                plot_bin pair = series->bins[2 * i];
                merge_bin(&pair, series->bins[2 * i + 1]);
                series->bins[i] = pair;
            }
            series->bins.resize(bin_capacity / 2);
            series->bin_frames *= 2;
        }
        if (series->bins.empty() || frame > series->bins.back().last_frame) {
            plot_bin fresh;
            fresh.first_frame = frame;
            fresh.last_frame = frame + series->bin_frames - 1;
            series->bins.push_back(fresh);
        }
    }
    plot_bin &bin = series->bins.back();
    if (std::isinf(value)) {
        bin.infinite = true;
    } else if (!std::isnan(value)) {
        plot_bin single;
        single.low = single.high = value;
        single.low_frame = single.high_frame = frame;
        single.first_frame = frame;
        single.last_frame = bin.last_frame;
        single.sketch[0] = static_cast<float>(value);
        single.sketch_count = 1;
        merge_bin(&bin, single);
    }
}

double median_of(const plot_bin &bin) {
    const int n = bin.sketch_count;
    if (n == 0)
        return std::nan("");
    return n % 2 == 1 ? bin.sketch[n / 2]
                      : (static_cast<double>(bin.sketch[n / 2 - 1]) + bin.sketch[n / 2]) / 2;
}

std::vector<plot_bin> columns_of(const plot_series &series) {
    std::vector<plot_bin> bins = series.bins;
    if (!bins.empty())
        bins.back().last_frame = series.frames - 1; // the last bin may not be full
    if (series.frames <= plot_columns)
        return bins; // one frame per bin while the bins are not full
    std::vector<plot_bin> merged;
    long long current = -1;
    for (const plot_bin &bin : bins) {
        const double middle =
            (static_cast<double>(bin.first_frame) + static_cast<double>(bin.last_frame)) / 2;
        const long long column = std::min(
            plot_columns - 1, static_cast<long long>(middle / static_cast<double>(series.frames) *
                                                     static_cast<double>(plot_columns)));
        if (column != current) {
            merged.push_back(bin);
            current = column;
        } else {
            merge_bin(&merged.back(), bin);
        }
    }
    return merged;
}
