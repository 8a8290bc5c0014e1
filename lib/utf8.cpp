/*
 * Checks whether bytes at a position form one well-formed UTF-8 character, and uses that to turn
 * any file name into text that keeps every byte recoverable.
 */
#include "utf8.h"

namespace vqmeter {

std::size_t utf8_length(const std::string &s, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80)
        return 1;
    // Lead bytes C0, C1 and F5 to FF start no well-formed character, nor do lone continuation
    // bytes 80 to BF.
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    // A sequence cut off by the end of the string counts as malformed, so no byte past the end is
    // read.
    if (n == 0 || i + n > s.size())
        return 0;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    // The bounds of the second byte rule out overlong forms, surrogates and
    // code points past U+10FFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if (c < 0x80 || c > 0xBF)
            return 0;
    }
    return n;
}

std::string escaped_name(const std::string &name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_length(name, i);
        // A byte that starts no well-formed character is escaped alone, e.g. byte FF becomes the
        // four characters \xff, and the scan resumes at the next byte.
        if (n == 0) {
            const char *const hex = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(name[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        // Doubling the backslash keeps a name that itself contains the text \x41 from reading the
        // same as an escaped byte.
        if (name[i] == '\\')
            out += '\\';
        out.append(name, i, n);
        i += n;
    }
    return out;
}

} // namespace vqmeter
