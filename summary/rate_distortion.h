// Rate-distortion curves from reports that know their bitrate: per clip, one
// curve per config, and the BD figures of each config against an anchor.
#ifndef VQMETER_SUMMARY_RATE_DISTORTION_H
#define VQMETER_SUMMARY_RATE_DISTORTION_H

#include "bd_rate.h"
#include "summary_output.h"

#include <string>
#include <vector>

// The quality a curve is drawn and compared in.
struct rd_metric {
    std::string name;    // psnr_y, psnr_y_global, psnr_avg, psnr_yuv, ssim_all, ssim_y
    std::string meaning; // what the figure is, for every output that shows it
    std::string unit;    // "dB", or "" for SSIM
};

// The metrics --rd-metric accepts, psnr_y first (the default).
const std::vector<rd_metric> &rd_metrics();
const rd_metric *find_rd_metric(const std::string &name);

// The metric's value of a report: not-a-number when the report has none,
// infinite for a lossless one.
double rd_quality(const report_summary &report, const rd_metric &metric);

struct rd_curve_point {
    std::size_t report = 0; // index into the summaries
    double kbps = 0;
    double quality = 0;
};

struct rd_curve {
    std::string config;                 // empty: reports without a config
    std::vector<rd_curve_point> points; // by bitrate
};

struct rd_clip {
    std::string clip;             // empty: reports without a clip
    std::vector<rd_curve> curves; // configs in the order their first report came
};

// The curves of every report that has a bitrate and a finite metric value;
// each report left out is named in `warnings`.
std::vector<rd_clip> rd_curves(const std::vector<report_summary> &reports, const rd_metric &metric,
                               std::vector<std::string> *warnings);

// How a config or clip is named where it has no name.
std::string config_name(const std::string &config);
std::string clip_name(const std::string &clip);

// BD-rate and BD-PSNR of one config against the anchor on one clip.
struct bd_row {
    std::string clip;
    std::string config;
    std::size_t points = 0;
    std::size_t anchor_points = 0;
    bd_figure rate;
    bd_figure quality;
};

// Their mean over the clips that give each figure.
struct bd_average {
    std::string config;
    double rate = 0;
    std::size_t rate_clips = 0;
    double quality = 0;
    std::size_t quality_clips = 0;
};

struct bd_table {
    std::string anchor;
    rd_metric metric;
    bd_method method = bd_pchip;
    std::vector<bd_row> rows;          // clip by clip, configs in curve order
    std::vector<bd_average> averages;  // one per config other than the anchor
    std::vector<std::string> warnings; // every missing figure, and why
};

// False when no report has the anchor config.
bool has_config(const std::vector<rd_clip> &clips, const std::string &config);

bd_table bd_figures(const std::vector<rd_clip> &clips, const std::string &anchor,
                    const rd_metric &metric, bd_method method);

// The table for people, as CSV (replacing the pooled CSV), and as the JSON
// object that joins the pooled document under "bd_rate".
std::string format_bd_text(const bd_table &table);
std::string format_bd_csv(const bd_table &table);
std::string format_bd_json(const bd_table &table); // an object, no line end

const char *bd_method_name(bd_method method);
// "bd_psnr" for a PSNR metric, "bd_ssim" for an SSIM one.
std::string bd_quality_key(const rd_metric &metric);

#endif
