#include "svg_text.h"
#include "utf8.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void append(std::string *out, const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0)
        out->append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

namespace {

// Length of the well-formed UTF-8 character at s[i] that XML accepts, or 0.
std::size_t xml_utf8_length(const std::string &s, std::size_t i) {
    const std::size_t n = vqmeter::utf8_length(s, i);
    // U+FFFE and U+FFFF are not XML characters.
    if (n == 3 && static_cast<unsigned char>(s[i]) == 0xEF &&
        static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
        return 0;
    return n;
}

} // namespace

std::string xml_text(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = xml_utf8_length(text, i);
            out += n ? text.substr(i, n) : "?";
            i += n ? n : 1;
            continue;
        }
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c < 0x20)
            out += '?';
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

std::string grouped(long long value) {
    const std::string digits = std::to_string(value < 0 ? -static_cast<unsigned long long>(value)
                                                        : static_cast<unsigned long long>(value));
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string shortened(const std::string &text, std::size_t width) {
    const std::string ellipsis = "\xE2\x80\xA6";
    std::size_t used = 0;
    std::size_t cut = 0; // where the text is cut if it needs cutting
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, vqmeter::utf8_length(text, i));
        // Three bytes and more: CJK, kana, hangul and the like, about twice a
        // Latin letter; some are not, and the legend's clip catches the rest.
        const std::size_t w = n >= 3 ? 2 : 1;
        if (used + w > width)
            return text.substr(0, cut) + ellipsis;
        used += w;
        i += n;
        if (used + 1 <= width)
            cut = i;
    }
    return text;
}
