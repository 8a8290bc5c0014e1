/*
 * Settles the one width, height and pixel format a run reads every input at, from each input's
 * header information and the command line. settle_geometry holds each later Y4M input to the first
 * one, then weighs --size and --pix-fmt against it. It tells a refusal (status 1) from a
 * contradicting command line (status 2). shown escapes the file names in its messages.
 */
#include "input_setup.h"

#include "utf8.h"

#include <cstdio>

using vqmeter::pixel_format;
using vqmeter::score_input_info;

namespace {

std::string geometry_text(int width, int height, const pixel_format *format) {
    return std::to_string(width) + "x" + std::to_string(height) + " " + format->name;
}

} // namespace

std::string shown(const std::string &name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        // A length of 0 marks a byte that starts no valid UTF-8. Such a byte, or a one-byte
        // control character, is escaped alone, so "a\tb" becomes "a\x09b".
        const std::size_t n = vqmeter::utf8_length(name, i);
        const auto c = static_cast<unsigned char>(name[i]);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7f))) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    return out;
}

setup_status settle_geometry(const std::vector<std::string> &files,
                             const std::vector<score_input_info> &info, const raw_geometry &given,
                             run_geometry *geometry, std::string *message) {
    // This is the index of the first Y4M input, -1 until one is seen. files must hold an entry for
    // each entry in info.
    int first_y4m = -1;
    bool raw_present = false;
    for (std::size_t i = 0; i < info.size(); ++i) {
        const std::string name = shown(files[i]);
        const score_input_info &in = info[i];
        if (in.y4m == vqmeter::y4m_absent) {
            raw_present = true;
            continue;
        }
        if (in.y4m == vqmeter::y4m_malformed) {
            *message = name + ": a Y4M header that cannot be read: " + in.y4m_problem;
            return setup_refused;
        }
        const vqmeter::y4m_header &h = in.header;
        if (!h.format || !h.format->scored) {
            *message = name + ": Y4M colour C" + h.colour + " is not a format vqmeter-score reads";
            return setup_refused;
        }
        if (h.width > largest_dimension || h.height > largest_dimension) {
            *message = name + ": " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                       " (its Y4M header) is larger than vqmeter-score reads (" +
                       std::to_string(largest_dimension) + "x" + std::to_string(largest_dimension) +
                       ")";
            return setup_refused;
        }
        // The first Y4M input sets the geometry that the later ones must equal.
        if (first_y4m < 0) {
            first_y4m = static_cast<int>(i);
            continue;
        }
        const vqmeter::y4m_header &f = info[static_cast<std::size_t>(first_y4m)].header;
        if (h.width != f.width || h.height != f.height || h.format != f.format) {
            *message = name + ": " + geometry_text(h.width, h.height, h.format) +
                       " (its Y4M header), but " +
                       shown(files[static_cast<std::size_t>(first_y4m)]) + " is " +
                       geometry_text(f.width, f.height, f.format) + " (its Y4M header)";
            return setup_refused;
        }
    }
    // With no Y4M input, --size is required and the format falls back to yuv420p.
    if (first_y4m < 0) {
        if (!given.has_size) {
            *message = "raw inputs need --size WxH (and --pix-fmt unless they are yuv420p)";
            return setup_usage;
        }
        *geometry = {given.format ? given.format : vqmeter::find_pixel_format("yuv420p"),
                     given.width, given.height};
        return setup_ok;
    }
    const vqmeter::y4m_header &h = info[static_cast<std::size_t>(first_y4m)].header;
    *geometry = {h.format, h.width, h.height};
    const bool size_differs =
        given.has_size && (given.width != h.width || given.height != h.height);
    const bool format_differs = given.format && given.format != h.format;
    if (!size_differs && !format_differs)
        return setup_ok;
    // Fills in what the command line leaves out from the header: --size 1920x1080 against a
    // 1280x720 yuv420p header gives "1920x1080 yuv420p".
    const std::string stated = geometry_text(given.has_size ? given.width : h.width,
                                             given.has_size ? given.height : h.height,
                                             given.format ? given.format : h.format);
    const std::string header = geometry_text(h.width, h.height, h.format);
    // A Y4M reference with a raw distorted input is a mismatch between inputs and is refused. The
    // search from 1 always ends, because raw_present proves a raw input exists past index 0.
    if (first_y4m == 0 && raw_present) {
        // A raw distorted sequence read otherwise than the reference is.
        std::size_t raw = 1;
        while (info[raw].y4m != vqmeter::y4m_absent)
            ++raw;
        *message = shown(files[raw]) + ": read as " + stated +
                   " (--size and --pix-fmt), but the reference " + shown(files[0]) + " is " +
                   header + " (its Y4M header)";
        return setup_refused;
    }
    *message = std::string(size_differs ? "--size" : "--pix-fmt") + " says " + stated + ", but " +
               shown(files[static_cast<std::size_t>(first_y4m)]) + " is " + header +
               " (its Y4M header)";
    return setup_usage;
}
