/*
 * Gives each plotted series a colour, dash pattern and marker shape, and draws markers as SVG
 * elements. style_of cycles through the palette first, so consecutive series differ in colour.
 * Each full pass over the palette moves to the next dash pattern and shifts the marker by one.
 * marker_element writes one shape's opening tag with append, then closes it with the given fill
 * and stroke.
 */
#include "svg_style.h"
#include "svg_text.h"

namespace {

// Okabe-Ito: blue, vermillion, bluish green, reddish purple, orange, sky
// blue, black.
const char *const palette[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                               "#E69F00", "#56B4E9", "#000000"};
const std::size_t palette_size = sizeof palette / sizeof palette[0];
const char *const dash_patterns[] = {"none", "7 3", "2 2", "7 3 2 3", "4 4", "10 2 2 2 2 2", "1 3"};
const std::size_t dash_count = sizeof dash_patterns / sizeof dash_patterns[0];
// Counts the shapes marker_element draws, six cases plus the pentagon default; style_of and the
// switch both reduce indices by it.
const int marker_count = 7;

} // namespace

// Series n takes colour n mod 7 and dash (n / 7) mod 7; adding the round to the marker index
// brings a repeated colour back with another shape. Example: n = 9 is round 1, so it gets
// palette[2], dash "7 3" and marker (9 + 1) % 7 = 3, a diamond.
series_style style_of(std::size_t n) {
    const std::size_t round = n / palette_size;
    return {palette[n % palette_size], dash_patterns[round % dash_count],
            static_cast<int>((n + round) % marker_count)};
}

std::string marker_element(int shape, double x, double y, double size, const char *fill,
                           const char *stroke) {
    const double r = size / 2;
    std::string out;
    // Each case leaves its element open for the shared fill and stroke appended after the switch.
    // Shapes are scaled from r: the square's side is 1.7 r, and the triangles reach 1.1 r from the
    // centre.
    switch (shape % marker_count) {
    case 0: // circle
        append(&out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.2f\"", x, y, r);
        break;
    case 1: // square
        append(&out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.2f\" height=\"%.2f\"", x - r * 0.85,
               y - r * 0.85, r * 1.7, r * 1.7);
        break;
    case 2: // triangle up
        append(&out, "<path d=\"M%.1f,%.1fL%.1f,%.1fL%.1f,%.1fz\"", x, y - r * 1.1, x + r,
               y + r * 0.8, x - r, y + r * 0.8);
        break;
    case 3: // diamond
        append(&out, "<path d=\"M%.1f,%.1fL%.1f,%.1fL%.1f,%.1fL%.1f,%.1fz\"", x, y - r * 1.2, x + r,
               y, x, y + r * 1.2, x - r, y);
        break;
    case 4: // triangle down
        append(&out, "<path d=\"M%.1f,%.1fL%.1f,%.1fL%.1f,%.1fz\"", x, y + r * 1.1, x + r,
               y - r * 0.8, x - r, y - r * 0.8);
        break;
    case 5: // plus, thick
        // One closed outline of twelve edges in relative moves, arms 0.7 r wide, starting at the
        // upper arm's top-left corner.
        append(&out,
               "<path d=\"M%.1f,%.1fh%.1fv%.1fh%.1fv%.1fh%.1fv%.1fh%.1fv%.1fh%.1fv%.1fh%.1fz\"",
               x - r * 0.35, y - r, r * 0.7, r * 0.65, r * 0.65, r * 0.7, -r * 0.65, r * 0.65,
               -r * 0.7, -r * 0.65, -r * 0.65, -r * 0.7, r * 0.65);
        break;
    default: // pentagon
        append(&out, "<path d=\"M%.1f,%.1fL%.1f,%.1fL%.1f,%.1fL%.1f,%.1fL%.1f,%.1fz\"", x,
               y - r * 1.05, x + r, y - r * 0.3, x + r * 0.62, y + r * 0.9, x - r * 0.62,
               y + r * 0.9, x - r, y - r * 0.3);
        break;
    }
    append(&out, " fill=\"%s\" stroke=\"%s\"/>", fill, stroke);
    return out;
}
