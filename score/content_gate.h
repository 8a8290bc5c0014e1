// vqmeter-score's content check: the first frames of each input must fit the
// format and size the run reads them at (a width off by a few samples, a
// swapped size, 10-bit samples read as 8-bit or semi-planar chroma read as
// planar all show in the bytes), or the input is refused before anything is
// scored. Content that cannot tell (flat, noise, a frame too small) passes.
#ifndef VQMETER_SCORE_CONTENT_GATE_H
#define VQMETER_SCORE_CONTENT_GATE_H

#include <vqmeter/content_check.h>
#include <vqmeter/pixel_format.h>

#include <string>

// Whether the first frames of `format` at width x height, back to back in
// `first_frames`, fit that reading; when not, *why says what fits better.
bool content_passes(const vqmeter::pixel_format &format, int width, int height,
                    const vqmeter::content_source &first_frames, std::string *why);

#endif
