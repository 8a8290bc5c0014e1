// Deciding what the inputs of a run are, from their starts and the command
// line: the one format and size every input is read at, or the reason the
// inputs cannot be scored together.
#ifndef VQMETER_SCORE_INPUT_SETUP_H
#define VQMETER_SCORE_INPUT_SETUP_H

#include <vqmeter/pixel_format.h>
#include <vqmeter/score_walk.h>

#include <string>
#include <vector>

// The largest width and height scored.
constexpr int largest_dimension = 16384;

// What the command line says about raw inputs.
struct raw_geometry {
    bool has_size = false;
    int width = 0;
    int height = 0;
    const vqmeter::pixel_format *format = nullptr; // null: not given
};

enum setup_status {
    setup_ok,
    setup_refused, // the inputs cannot be scored together: status 1
    setup_usage,   // the command line contradicts the inputs: status 2
};

struct run_geometry {
    const vqmeter::pixel_format *format = nullptr;
    int width = 0;
    int height = 0;
};

// Settles the geometry of every input: a Y4M input's comes from its header,
// a raw one's from --size and --pix-fmt (yuv420p when not given), or from the
// Y4M inputs when the command line gives none. The message names the file.
setup_status settle_geometry(const std::vector<std::string> &files,
                             const std::vector<vqmeter::score_input_info> &info,
                             const raw_geometry &given, run_geometry *geometry,
                             std::string *message);

// A name as it may be shown on a terminal: control characters and bytes that
// are no UTF-8 as \xHH.
std::string shown(const std::string &name);

#endif
