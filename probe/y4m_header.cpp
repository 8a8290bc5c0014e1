/*
 * Reads a Y4M stream header and measures the FRAME lines between frames. parse_y4m_header checks
 * the magic, looks for the newline within y4m_max_header_bytes, splits the line at single spaces
 * into one-letter tagged fields and validates W and H with whole_number. It then asks data_bytes
 * for one frame's sample bytes from the C field, which also sets the sample depth. Input without
 * the magic is y4m_absent, a broken header is y4m_malformed with a reason in why, and *header is
 * written only on y4m_ok.
 */
#include "y4m_header.h"

#include <cstring>

namespace {

// The trailing space is part of the magic, so the bare word followed by a newline does not match.
const char magic[] = "YUV4MPEG2 ";
// sizeof counts the terminating NUL, which is removed here.
const std::size_t magic_bytes = sizeof magic - 1;

// A decimal number of at most `limit`; false on anything else, overflow included.
bool whole_number(const std::string &text, long long limit, long long *value) {
    // At most twelve digits keep v far inside long long before the limit check, so a long number
    // is refused instead of overflowing.
    if (text.empty() || text.size() > 12)
        return false;
    long long v = 0;
    for (char c : text) {
        // Signs and other characters are refused, so -4 and 4x both fail here.
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit)
        return false;
    *value = v;
    return true;
}

// Bytes of one frame's samples, or 0 for an unknown chroma field.
std::uint64_t data_bytes(const std::string &chroma, int width, int height, int *bits) {
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    const std::uint64_t luma = w * h;
    std::string layout = chroma;
    *bits = 8;
    // High-depth layouts carry their depth: 420p10, 444p12, mono16 and so on.
    const std::size_t p = layout.find('p');
    const std::string mono = "mono";
    // A digit right after the first p names a depth: in 420p10, p is at index 3, so depth is 10
    // and layout becomes 420; a depth below 9 or above 16, or trailing non-digits, makes the size
    // unknown.
    if (p != std::string::npos && p + 1 < layout.size() && layout[p + 1] >= '0' &&
        layout[p + 1] <= '9') {
        long long depth = 0;
        if (!whole_number(layout.substr(p + 1), 16, &depth) || depth < 9)
            return 0;
        *bits = int(depth);
        layout = layout.substr(0, p);
    } else if (layout.compare(0, mono.size(), mono) == 0 && layout.size() > mono.size()) {
        long long depth = 0;
        if (!whole_number(layout.substr(mono.size()), 16, &depth) || depth < 9)
            return 0;
        *bits = int(depth);
        layout = mono;
    }
    std::uint64_t samples = 0;
    // Chroma rounds up at odd sizes: 5x3 in 420 has chroma planes of 3x2, so 15 + 2 * 6 = 27
    // samples.
    if (layout == "420" || layout == "420jpeg" || layout == "420paldv" || layout == "420mpeg2")
        samples = luma + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    else if (layout == "422")
        samples = luma + 2 * ((w + 1) / 2) * h;
    else if (layout == "411")
        samples = luma + 2 * ((w + 3) / 4) * h;
    else if (layout == "444")
        samples = 3 * luma;
    else if (layout == "444alpha")
        samples = 4 * luma;
    else if (layout == "mono")
        samples = luma;
    // Any depth above 8 takes two bytes per sample; an unrecognised layout stays at 0 whatever its
    // depth.
    return samples * (*bits > 8 ? 2 : 1);
}

} // namespace

y4m_status parse_y4m_header(const unsigned char *bytes, std::size_t size, y4m_header *header,
                            std::string *why) {
    // The magic is checked before the newline search, so input of another kind is reported as
    // absent, never as malformed.
    if (size < magic_bytes || std::memcmp(bytes, magic, magic_bytes) != 0)
        return y4m_absent;
    // The newline must lie within y4m_max_header_bytes, so a long run of bytes without one ends as
    // malformed without scanning the whole buffer.
    const std::size_t limit = size < y4m_max_header_bytes ? size : y4m_max_header_bytes;
    const void *newline = std::memchr(bytes, '\n', limit);
    if (!newline) {
        *why = "no end to its header line";
        return y4m_malformed;
    }
    const std::size_t end = std::size_t(static_cast<const unsigned char *>(newline) - bytes);
    // Fields go into a local copy; the caller's header is left untouched on every failure.
    y4m_header h;
    h.header_bytes = end + 1;
    // Fields are separated by single spaces, each a letter and its value.
    std::size_t at = magic_bytes;
    while (at < end) {
        std::size_t stop = at;
        while (stop < end && bytes[stop] != ' ')
            ++stop;
        // Two spaces in a row leave an empty field; a single space just before the newline instead
        // ends the loop with at equal to end.
        if (stop == at) {
            *why = "an empty field in its header";
            return y4m_malformed;
        }
        const char tag = char(bytes[at]);
        // The value is everything after the one-letter tag and may be empty, which W and H then
        // refuse.
        const std::string value(reinterpret_cast<const char *>(bytes) + at + 1, stop - at - 1);
        long long number = 0;
        switch (tag) {
        case 'W':
        case 'H':
            // Zero is refused here, so a 0 left in width or height after the loop can only mean
            // the field never appeared.
            if (!whole_number(value, y4m_max_dimension, &number) || number == 0) {
                *why = std::string("a bad ") + (tag == 'W' ? "width" : "height") + " in its header";
                return y4m_malformed;
            }
            (tag == 'W' ? h.width : h.height) = int(number);
            break;
        case 'C':
            h.chroma = value;
            break;
        case 'F':
            h.frame_rate = value;
            break;
        case 'I':
            // Only a one-character value is kept; a longer one is recorded as '?'.
            h.interlacing = value.size() == 1 ? value[0] : '?';
            break;
        default: // A (aspect), X (extensions) and fields of later versions
            break;
        }
        at = stop + 1;
    }
    if (h.width == 0 || h.height == 0) {
        *why = "no width or height in its header";
        return y4m_malformed;
    }
    // An unknown C field still parses, leaving frame_data_bytes at 0 for callers to treat as an
    // unknown frame size.
    h.frame_data_bytes = data_bytes(h.chroma, h.width, h.height, &h.bits);
    *header = h;
    return y4m_ok;
}

std::size_t y4m_frame_header_bytes(const unsigned char *bytes, std::size_t size) {
    const char frame[] = "FRAME";
    const std::size_t frame_bytes = sizeof frame - 1;
    // FRAME needs at least one byte after it, and that byte must be a newline or a space, so
    // FRAMES and a bare FRAME give 0.
    if (size < frame_bytes + 1 || std::memcmp(bytes, frame, frame_bytes) != 0)
        return 0;
    if (bytes[frame_bytes] != '\n' && bytes[frame_bytes] != ' ')
        return 0;
    // Parameters after the space are skipped up to the newline within y4m_max_header_bytes: "FRAME
    // Ip\n" gives 9.
    const std::size_t limit = size < y4m_max_header_bytes ? size : y4m_max_header_bytes;
    const void *newline = std::memchr(bytes, '\n', limit);
    return newline ? std::size_t(static_cast<const unsigned char *>(newline) - bytes) + 1 : 0;
}
