// The styles that tell series apart in every plot: colours a reader with a
// common colour-vision deficiency can still tell apart (Okabe and Ito's
// palette, its yellow left out as too pale on white), then, past them, the
// same colours again with another marker shape and dash pattern.
#ifndef VQMETER_SUMMARY_SVG_STYLE_H
#define VQMETER_SUMMARY_SVG_STYLE_H

#include <cstddef>
#include <string>

struct series_style {
    const char *colour;
    const char *dash; // stroke-dasharray: "none" for a solid line
    int marker;       // a shape, see marker_element
};

// The style of the n-th series; every one of the first 49 differs from the
// others in colour, marker or dash.
series_style style_of(std::size_t n);

// A marker of `shape` centred on (x, y), `size` across, as an SVG element
// (filled with `fill`, outlined with `stroke`).
std::string marker_element(int shape, double x, double y, double size, const char *fill,
                           const char *stroke);

#endif
