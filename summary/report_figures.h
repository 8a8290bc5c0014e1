// Pooled figures of one report: what a person wants from a column of frames.
#ifndef VQMETER_SUMMARY_REPORT_FIGURES_H
#define VQMETER_SUMMARY_REPORT_FIGURES_H

#include "report_reader.h"

// A figure that no frame can give (every frame empty, say) is not-a-number;
// a frame number that does not apply is -1.
struct plane_figures {
    long long frames = 0;
    double psnr_mean = 0;   // of the finite PSNRs
    double psnr_global = 0; // from the mean MSE of the frames with samples
    double psnr_min = 0;
    long long psnr_min_frame = -1;
    int ppe_max = -1;
    long long ppe_max_frame = -1;
    long long infinite_frames = 0;
    long long empty_frames = 0;
};

struct report_figures {
    plane_figures planes[3]; // Y, U, V
    double psnr_yuv = 0;
};

plane_figures summarise_plane(const std::vector<double> &psnr,
                              const std::vector<unsigned char> &ppe);

// (6 Y + U + V) / 8 of the planes' global PSNRs, defined only where all three
// are finite or all three infinite.
double combine_planes(const plane_figures planes[3]);

report_figures summarise_report(const report_data &report);

#endif
