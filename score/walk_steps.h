// The steps of a vqmeter-score run around the library's walk, once the inputs
// are open and their geometry settled: counting the frames of regular files
// before anything is scored, the walk's settings with the content check, and
// the message for a walk that did not end as it should. The tool and its
// tests drive the walk through these same steps.
#ifndef VQMETER_SCORE_WALK_STEPS_H
#define VQMETER_SCORE_WALK_STEPS_H

#include "input_setup.h"

#include <vqmeter/score_walk.h>

#include <cstdint>
#include <string>
#include <vector>

// Counts the frames of every input that is a regular file at `geometry`:
// false, with the message naming the file, when one holds no whole number of
// frames, or (unless `shortest`) another number than another one does. Sets
// *reference_frames when the reference's frames can be counted.
bool frame_counts_agree(vqmeter::score_run *walk, const std::vector<std::string> &files,
                        const std::vector<vqmeter::score_input_info> &info,
                        const run_geometry &geometry, bool shortest, std::int64_t *reference_frames,
                        std::string *message);

// What the walk's callbacks reach: the geometry the content check judges the
// first frames at, and where each frame's records go.
struct walk_hooks {
    run_geometry geometry;
    bool (*on_frame)(void *context, const vqmeter::frame_score *records, int count) = nullptr;
    void *frame_context = nullptr;
};

// The walk's settings for a run at hooks->geometry: the 16-bit words and the
// first frames of each input checked (content_passes) unless `content_check`
// is off, the records handed to hooks->on_frame. `hooks` must outlive the walk.
vqmeter::score_settings walk_settings(walk_hooks *hooks, unsigned metrics, int threads,
                                      bool shortest, bool content_check);

// The message for a walk that did not end complete or cut short (empty for
// those); `output_name` and `output_closed` tell of the output when the walk
// was stopped.
std::string walk_problem(const std::vector<std::string> &files, const std::string &output_name,
                         const vqmeter::score_outcome &out, const run_geometry &geometry,
                         bool output_closed);

#endif
