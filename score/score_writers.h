// The three outputs of vqmeter-score, each a consumer of the walk's frame
// records: JSON (one document, with the pooled figures per distorted
// sequence), CSV (a row per distorted sequence and frame) and vqmeter's own
// report. CSV and the report are written as the frames come; JSON, which lists
// each distorted sequence's frames together, keeps the records in an unnamed
// temporary file until the run ends, so that memory does not grow with the
// length of the run.
#ifndef VQMETER_SCORE_WRITERS_H
#define VQMETER_SCORE_WRITERS_H

#include <vqmeter/pixel_format.h>
#include <vqmeter/score_pool.h>
#include <vqmeter/score_walk.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum output_format { format_json, format_csv, format_report };

// What every output says about the run besides the figures.
struct run_facts {
    std::vector<std::string> files; // the reference first, as given
    const vqmeter::pixel_format *format = nullptr;
    int width = 0;
    int height = 0;
    unsigned metrics = 0;
    bool shortest = false;              // --shortest was given
    bool cut = false;                   // and an input ended before another
    std::int64_t reference_frames = -1; // frames the reference holds; -1 when not known
    std::vector<bool> y4m;              // per input
};

struct score_writer {
    output_format format = format_json;
    std::FILE *out = nullptr;
    std::FILE *spool = nullptr; // JSON: the records so far
    const run_facts *facts = nullptr;
    std::vector<vqmeter::score_pool> pools; // per distorted sequence
    std::int64_t frames = 0;
    bool header_written = false; // CSV
};

// Starts the output; false when it cannot be (JSON: no temporary file).
bool start_writer(score_writer *writer, output_format format, std::FILE *out,
                  const run_facts *facts);

// Takes one frame's records (one per distorted sequence); false when the
// output cannot be written.
bool write_frame(score_writer *writer, const vqmeter::frame_score *records, int count);

// Ends the output (the whole JSON document, the report's trailer); false when
// it cannot be written.
bool finish_writer(score_writer *writer);

// Releases the spool.
void close_writer(score_writer *writer);

// The metric names of `metrics`, in the outputs' order: psnr, mse, ppe, ssim.
std::vector<std::string> metric_names(unsigned metrics);

#endif
