// A per-frame series thinned to a fixed number of bins, for the plot.
#ifndef VQMETER_SUMMARY_PLOT_SERIES_H
#define VQMETER_SUMMARY_PLOT_SERIES_H

#include <vector>

// A run of frames of one series: its lowest and highest finite value and the
// frames that have them (-1 if none is finite), and whether any is infinite.
// The bin also keeps a sorted sample of its finite values, at most
// sketch_size of them, from which its median is read: every value while the
// bin has no more, and past that what remains after pairs of samples are
// merged and every other value kept (a merge-and-halve sketch), whose middle
// stays close to the middle of all the values.
const int sketch_size = 16;

struct plot_bin {
    long long first_frame = 0;
    long long last_frame = 0;
    long long low_frame = -1;
    long long high_frame = -1;
    double low = 0;
    double high = 0;
    bool infinite = false;
    int sketch_count = 0;
    float sketch[sketch_size];
};

// The median of the bin's finite values (exact while it holds at most
// sketch_size of them); not-a-number when it has none.
double median_of(const plot_bin &bin);

// One series (a plane's PSNR or PPE) in a fixed number of bins: each bin
// holds bin_frames frames, and when the bins are full, neighbours merge and
// bin_frames doubles. So a series takes the same memory for any length, and
// there are always at least as many bins as the panel has pixel columns.
struct plot_series {
    std::vector<plot_bin> bins;
    long long frames = 0;
    long long bin_frames = 1;
};

// The number of pixel columns a panel has, and so the least number of bins.
const long long plot_columns = 860;

// Adds the next frame's value: finite, infinite (an identical plane) or
// not-a-number (a plane of no samples, which is left out).
void add_series_value(plot_series *series, double value);

// The series as a panel shows it: a bin per frame when every frame has its own
// pixel column, otherwise the bins merged into plot_columns columns.
std::vector<plot_bin> columns_of(const plot_series &series);

#endif
