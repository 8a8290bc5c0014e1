// Text for the SVG plot: formatted numbers, escaped names, shortened labels.
#ifndef VQMETER_SUMMARY_SVG_TEXT_H
#define VQMETER_SUMMARY_SVG_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

// Appends printf-formatted text (up to 511 bytes a call).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append(std::string *out, const char *format, ...);

// Report names come from the command line and may hold anything; what XML
// cannot carry becomes '?', and the markup characters are escaped.
std::string xml_text(const std::string &text);

// A whole number with its thousands grouped by commas: 100000 is "100,000".
std::string grouped(long long value);

// The text cut to about `width` average Latin letters (a wide character counts
// as two), ending in an ellipsis when cut, so that a legend entry keeps to its
// column. Malformed bytes count as one each.
std::string shortened(const std::string &text, std::size_t width);

// The text cut to about `width` average Latin letters by taking out its
// middle, which an ellipsis stands for: "x264 medium tune=film CRF28" keeps
// its start and its end.
std::string shortened_middle(const std::string &text, std::size_t width);

// The text in lines of at most `width` average Latin letters each, broken
// between characters (labels rarely have blanks to break at).
std::vector<std::string> wrapped(const std::string &text, std::size_t width);

// The start of a self-contained SVG document: the root element of that size
// (in CSS pixels, its viewBox the same), its title and a light background.
std::string svg_start(double width, double height, const std::string &title);

#endif
