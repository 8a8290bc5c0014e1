#include "command_line.h"

#include <climits>

namespace {

// The blanks atoi skips in the C locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int operand_value(const char *text) {
    while (is_blank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulate the magnitude, stopping just past the int range so that a huge
    // operand cannot wrap back to something that looks valid.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit)
            magnitude = limit; // further digits only make it larger
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool parse_dimension(const char *text, int *value) {
    int v = operand_value(text);
    if (v < 0 || v > max_dimension)
        return false;
    *value = v;
    return true;
}
