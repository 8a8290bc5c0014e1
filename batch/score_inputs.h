// What a row's input files hold when the row is scored by vqmeter-score: a
// Y4M file is told by its signature whatever its name, and every file's
// frames are counted at the row's format and size (after the Y4M headers),
// so that the report can be held to that count. Files only: a command's
// output is raw video, and is counted as it is decoded.
#ifndef VQMETER_BATCH_SCORE_INPUTS_H
#define VQMETER_BATCH_SCORE_INPUTS_H

#include <vqmeter/pixel_format.h>

#include <string>

// True when `path` is a regular file that starts with "YUV4MPEG2 ". Anything
// that is not a regular file is never read (a FIFO would lose its bytes).
bool starts_as_y4m(const std::string &path);

struct input_frames {
    bool y4m = false;
    // A Y4M file's own size and format (its format null when Y4M has one
    // vqmeter-score does not read); the row's for a raw file.
    int width = 0, height = 0;
    const vqmeter::pixel_format *format = nullptr;
    long long frames = 0;    // whole frames
    long long left_over = 0; // bytes after the last whole frame
};

// Reads the start of the regular file `path` (a Y4M header, if any); false
// with `why` when it cannot be read or its Y4M header is malformed.
bool look_at_input(const std::string &path, input_frames *look, std::string *why);

// Counts the frames of the file `look_at_input` looked at, as frames of
// `format` at width x height (a Y4M file's FRAME headers skipped); false with
// `why` when it cannot be read.
bool count_input_frames(const std::string &path, const vqmeter::pixel_format &format, int width,
                        int height, input_frames *look, std::string *why);

#endif
