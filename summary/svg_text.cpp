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

namespace {

// The characters of the text with their display widths: a character of three
// bytes or more (CJK, kana, hangul) counts as two Latin letters.
std::vector<std::pair<std::string, std::size_t>> characters_of(const std::string &text) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, vqmeter::utf8_length(text, i));
        // General punctuation (U+2000..U+207F, the ellipsis among it) is narrow.
        const bool punctuation = n == 3 && static_cast<unsigned char>(text[i]) == 0xE2 &&
                                 static_cast<unsigned char>(text[i + 1]) <= 0x81;
        out.emplace_back(text.substr(i, n), n >= 3 && !punctuation ? 2 : 1);
        i += n;
    }
    return out;
}

} // namespace

std::string shortened_middle(const std::string &text, std::size_t width) {
    const auto chars = characters_of(text);
    std::size_t total = 0;
    for (const auto &c : chars)
        total += c.second;
    if (total <= width || width < 3)
        return total <= width ? text : shortened(text, width);
    // The ellipsis takes one; the head gets the larger half of the rest.
    const std::size_t room = width - 1;
    const std::size_t head_room = (room + 1) / 2;
    const std::size_t tail_room = room - head_room;
    std::string head, tail;
    std::size_t used = 0;
    for (std::size_t i = 0; i < chars.size() && used + chars[i].second <= head_room; ++i) {
        head += chars[i].first;
        used += chars[i].second;
    }
    used = 0;
    for (std::size_t i = chars.size(); i-- > 0 && used + chars[i].second <= tail_room;) {
        tail.insert(0, chars[i].first);
        used += chars[i].second;
    }
    return head + "\xE2\x80\xA6" + tail;
}

std::vector<std::string> wrapped(const std::string &text, std::size_t width) {
    std::vector<std::string> lines(1);
    std::size_t used = 0;
    for (const auto &c : characters_of(text)) {
        if (used + c.second > width && used > 0) {
            // Break after the line's last blank, when it has one past its start.
            std::string carried;
            const std::size_t blank = lines.back().rfind(' ');
            if (blank != std::string::npos && blank > 0) {
                carried = lines.back().substr(blank + 1);
                lines.back().resize(blank + 1);
            }
            lines.push_back(carried);
            used = characters_of(carried).size();
            for (const auto &k : characters_of(carried))
                used += k.second - 1;
        }
        lines.back() += c.first;
        used += c.second;
    }
    return lines;
}

std::string svg_start(double width, double height, const std::string &title) {
    std::string out;
    append(&out,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
           "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
           width, height, width, height);
    out += "<title>" + xml_text(title) + "</title>\n";
    append(&out, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\"/>\n", width, height);
    return out;
}
