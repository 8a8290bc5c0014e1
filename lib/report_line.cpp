#include "report_line.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace vqmeter {

namespace {

// Right-aligns the text of `[begin, end)` in `width` columns at `out`, as a
// printf field width does; longer texts are never cut.
char *put_right_aligned(char *out, const char *begin, const char *end, std::size_t width) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, begin, length);
    return out + length;
}

char *put_integer(char *out, long long value, std::size_t width) {
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    return put_right_aligned(out, digits, r.ptr, width);
}

// std::to_chars with a precision is defined to produce what printf's "%.6f"
// produces in the C locale, "inf" and "nan" with their signs included.
char *put_psnr(char *out, double value) {
    char digits[320]; // room for any double in fixed notation
    std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return put_right_aligned(out, digits, r.ptr, 9);
}

} // namespace

std::size_t format_report_line(char *line, long long frame_index, const plane_stats planes[3]) {
    char *out = put_integer(line, frame_index, 3);
    *out++ = ':';
    for (int p = 0; p < 3; ++p) {
        *out++ = ' ';
        out = put_psnr(out, planes[p].psnr);
    }
    *out++ = ' ';
    for (int p = 0; p < 3; ++p) {
        *out++ = ' ';
        out = put_integer(out, planes[p].ppe, 0);
    }
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}

} // namespace vqmeter
