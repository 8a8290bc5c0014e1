#include <vqmeter/y4m_header.h>

#include <cstring>
#include <string_view>

namespace vqmeter {

namespace {

constexpr std::string_view signature = "YUV4MPEG2 ";
constexpr std::string_view frame_word = "FRAME";

// Plain decimal digits whose value is at most `limit`; false on anything
// else: a sign, blanks, no digits, or a value past the limit (checked before
// each digit is added, so no length can overflow it).
bool whole_number(std::string_view text, std::uint64_t limit, std::uint64_t *value) {
    if (text.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// "N:D" with both terms 32-bit, both zero (unknown) or both non-zero.
bool ratio(std::string_view text, std::uint32_t *numerator, std::uint32_t *denominator) {
    const std::size_t colon = text.find(':');
    std::uint64_t n = 0;
    std::uint64_t d = 0;
    if (colon == std::string_view::npos || !whole_number(text.substr(0, colon), 0xffffffffu, &n) ||
        !whole_number(text.substr(colon + 1), 0xffffffffu, &d) || (n == 0) != (d == 0))
        return false;
    *numerator = std::uint32_t(n);
    *denominator = std::uint32_t(d);
    return true;
}

// Colours Y4M writers use that the table has no format for: their headers are
// read, their frames cannot be.
constexpr std::string_view colours_without_format[] = {
    "411", "444alpha", "420p9", "422p9", "444p9", "420p14", "422p14", "444p14", "mono9",
};

// The table's format for a colour; false for a colour Y4M does not know.
bool colour_format(std::string_view colour, const pixel_format **format) {
    if (colour == "420jpeg" || colour == "420mpeg2" || colour == "420paldv" || colour == "420") {
        *format = find_pixel_format("yuv420p");
        return true;
    }
    std::size_t count = 0;
    const pixel_format *formats = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (formats[i].y4m_colour && colour == formats[i].y4m_colour) {
            *format = &formats[i];
            return true;
        }
    for (std::string_view known : colours_without_format)
        if (colour == known) {
            *format = nullptr;
            return true;
        }
    return false;
}

// The line that starts `bytes`, without its newline; false when no newline
// comes within y4m_max_header_bytes.
bool header_line(const unsigned char *bytes, std::size_t size, std::string_view *line) {
    const std::size_t limit = size < y4m_max_header_bytes ? size : y4m_max_header_bytes;
    const void *newline = std::memchr(bytes, '\n', limit);
    if (!newline)
        return false;
    *line = std::string_view(reinterpret_cast<const char *>(bytes),
                             std::size_t(static_cast<const unsigned char *>(newline) - bytes));
    return true;
}

// Reads one field (its tag letter and value) into `h`; `seen` marks the tags
// already given. False with `why` set on a bad or repeated field.
bool read_field(std::string_view field, y4m_header *h, std::string *seen, std::string *why) {
    const char tag = field[0];
    const std::string_view value = field.substr(1);
    if (tag != 0 && std::strchr("WHCFAI", tag) != nullptr) {
        if (seen->find(tag) != std::string::npos) {
            *why = std::string("a repeated ") + tag + " field in its header";
            return false;
        }
        seen->push_back(tag);
    }
    std::uint64_t number = 0;
    switch (tag) {
    case 'W':
    case 'H':
        if (!whole_number(value, max_frame_dimension, &number) || number == 0) {
            *why = std::string("a bad ") + (tag == 'W' ? "width" : "height") + " in its header";
            return false;
        }
        (tag == 'W' ? h->width : h->height) = int(number);
        return true;
    case 'C':
        if (!colour_format(value, &h->format)) {
            *why = "an unknown colour space C" + std::string(value) + " in its header";
            return false;
        }
        h->colour = std::string(value);
        return true;
    case 'F':
        if (!ratio(value, &h->rate_numerator, &h->rate_denominator)) {
            *why = "a bad frame rate F" + std::string(value) + " in its header";
            return false;
        }
        return true;
    case 'A':
        if (!ratio(value, &h->aspect_numerator, &h->aspect_denominator)) {
            *why = "a bad pixel aspect ratio A" + std::string(value) + " in its header";
            return false;
        }
        return true;
    case 'I':
        if (value.size() != 1 || value[0] == 0 || std::strchr("ptbm?", value[0]) == nullptr) {
            *why = "a bad interlacing field I" + std::string(value) + " in its header";
            return false;
        }
        h->interlacing = value[0];
        return true;
    default: // X (extensions) and fields of later versions
        return true;
    }
}

} // namespace

y4m_status parse_y4m_header(const unsigned char *bytes, std::size_t size, y4m_header *header,
                            std::string *why) {
    if (size < signature.size() || std::memcmp(bytes, signature.data(), signature.size()) != 0)
        return y4m_absent;
    std::string_view line;
    if (!header_line(bytes, size, &line)) {
        *why = "no end to its header line";
        return y4m_malformed;
    }
    y4m_header h;
    h.header_bytes = line.size() + 1;
    h.format = find_pixel_format("yuv420p"); // for the default colour, 420jpeg
    std::string seen;
    // Fields are separated by single spaces, each a tag letter and its value.
    std::string_view rest = line.substr(signature.size());
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view field = rest.substr(0, space);
        // Two spaces, or a space before the newline.
        if (field.empty() || (space != std::string_view::npos && space + 1 == rest.size())) {
            *why = "an empty field in its header";
            return y4m_malformed;
        }
        if (!read_field(field, &h, &seen, why))
            return y4m_malformed;
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (h.width == 0 || h.height == 0) {
        *why = "no width or height in its header";
        return y4m_malformed;
    }
    if (h.format && !frame_bytes(*h.format, h.width, h.height, &h.frame_data_bytes)) {
        *why = "a frame size that does not fit in its header";
        return y4m_malformed;
    }
    *header = h;
    return y4m_ok;
}

y4m_frame_status parse_y4m_frame_header(const unsigned char *bytes, std::size_t size,
                                        std::size_t *length) {
    const std::size_t start = frame_word.size();
    const std::size_t limit = size < y4m_max_header_bytes ? size : y4m_max_header_bytes;
    // Byte by byte, so that a prefix of a valid header is told from a bad one.
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = char(bytes[i]);
        if (i < start) {
            if (c != frame_word[i])
                return y4m_frame_bad;
        } else if (c == '\n') {
            // "FRAME\n", or fields that end in something other than a space.
            if (i > start && bytes[i - 1] == ' ')
                return y4m_frame_bad;
            *length = i + 1;
            return y4m_frame_ok;
        } else if (c == ' ') {
            if (bytes[i - 1] == ' ') // an empty field
                return y4m_frame_bad;
        } else if (i == start) {
            return y4m_frame_bad; // "FRAMES": another word
        }
    }
    return size < y4m_max_header_bytes ? y4m_frame_incomplete : y4m_frame_bad;
}

} // namespace vqmeter
