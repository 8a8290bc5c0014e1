/*
 * Parses manifest numbers strictly: each text is trimmed of spaces and tabs, then only digits
 * (and, for a decimal, at most one point) within bounds are accepted. Frame sides and both parts
 * of a ratio go through parse_small_whole; a rate is a decimal or a ratio of two such whole
 * numbers.
 */
#include "row_numbers.h"

#include <cmath>
#include <cstdlib>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Up to 9 digits, so that the value fits an int with room to spare.
bool parse_small_whole(const std::string &digits, long *value) {
    // Leading zeros count toward the limit, so "0000000001" (10 digits) is refused. Nine digits
    // stay below 1,000,000,000, which fits a 32-bit int.
    if (digits.empty() || digits.size() > 9)
        return false;
    long v = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

} // namespace

std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Text made only of blanks trims to "".
    if (first == std::string::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool parse_frame_side(const std::string &text, int *side) {
    return parse_frame_side_up_to(text, 2048, side);
}

bool parse_frame_side_up_to(const std::string &text, long largest, int *side) {
    long value = 0;
    // " 1920 " gives 1920. "0", "2049" (with the default largest) and "+5" are refused.
    if (!parse_small_whole(trimmed(text), &value) || value < 1 || value > largest)
        return false;
    *side = static_cast<int>(value);
    return true;
}

bool parse_positive_decimal(const std::string &text, double *value) {
    const std::string t = trimmed(text);
    // 40 digits are far past any rate a video has, and far below what a double
    // holds, so the value can neither overflow nor be cut.
    if (t.empty() || t.size() > 40)
        return false;
    std::size_t digits = 0, points = 0;
    for (char c : t) {
        if (is_digit(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // "." and "1.2.3" are refused, while "5." and ".5" pass.
    if (digits == 0 || points > 1)
        return false;
    const double v = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(v) || v <= 0)
        return false;
    *value = v;
    return true;
}

bool parse_frame_rate(const std::string &text, double *rate) {
    const std::string t = trimmed(text);
    const std::size_t slash = t.find('/');
    // Without a slash the rate must be a plain positive decimal.
    if (slash == std::string::npos)
        return parse_positive_decimal(t, rate);
    long numerator = 0, denominator = 0;
    // The two parts are not trimmed, so "30000 / 1001" is refused while "30000/1001" gives about
    // 29.97. "25/0" is refused, and so is "1/2/3", because its denominator text holds a slash.
    if (!parse_small_whole(t.substr(0, slash), &numerator) ||
        !parse_small_whole(t.substr(slash + 1), &denominator) || numerator == 0 || denominator == 0)
        return false;
    *rate = static_cast<double>(numerator) / static_cast<double>(denominator);
    return true;
}
