#include "shown_text.h"
#include "utf8.h"

namespace {

void append_hex(unsigned char c, std::string *out) {
    const char *const hex = "0123456789abcdef";
    *out += "\\x";
    *out += hex[c >> 4];
    *out += hex[c & 15];
}

// A control character: C0, DEL, or C1 (U+0080..U+009F, two bytes C2 80..9F).
bool is_control(const std::string &text, std::size_t i, std::size_t length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (length == 1)
        return c < 0x20 || c == 0x7f;
    return length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
}

std::string escaped(const std::string &text, bool double_backslashes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_length(text, i);
        if (n == 0 || is_control(text, i, n)) {
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
                append_hex(static_cast<unsigned char>(text[i + k]), &out);
            i += n == 0 ? 1 : n;
            continue;
        }
        if (double_backslashes && text[i] == '\\')
            out += '\\';
        out.append(text, i, n);
        i += n;
    }
    return out;
}

} // namespace

std::string shown_text(const std::string &text) {
    return escaped(text, true);
}

std::string shown_line(const std::string &line) {
    return escaped(line, false);
}

std::string json_name(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_length(name, i);
        if (n == 0) {
            append_hex(static_cast<unsigned char>(name[i]), &out);
            ++i;
            continue;
        }
        if (name[i] == '\\')
            out += '\\';
        out.append(name, i, n);
        i += n;
    }
    return out;
}
