// Fuzzes the conversion of the width and height operands: arbitrary text against
// two independent references, a hand-written atoi-style loop that saturates and
// the C library's strtol clamped to the range of int, and the 0..2048 decision.
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Blanks, an optional sign, then digits up to the first non-digit; no digits is
// 0; a value beyond int becomes INT_MIN or INT_MAX.
long long reference_value(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long magnitude = 0;
    bool beyond_int = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > 1LL << 32) {
            beyond_int = true;
            magnitude = 1LL << 32; // keeps the loop from overflowing itself
        }
    }
    long long value = negative ? -magnitude : magnitude;
    if (beyond_int || value > INT_MAX)
        return negative ? INT_MIN : INT_MAX;
    return value < INT_MIN ? INT_MIN : value;
}

// The C library's own conversion (which saturates at the range of long) clamped to int.
long long library_value(const char *text) {
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : value;
}

[[noreturn]] void mismatch(const std::string &text, const char *what, long long got,
                           long long want) {
    std::fprintf(stderr, "operand \"%s\": %s gave %lld, expected %lld\n", text.c_str(), what, got,
                 want);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An operand is a C string: it ends at its first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *operand = text.c_str();
    const long long want = reference_value(operand);
    if (library_value(operand) != want)
        mismatch(text, "strtol (reference check)", library_value(operand), want);
    const int got = operand_value(operand);
    if (got != want)
        mismatch(text, "operand_value", got, want);

    const bool in_range = want >= 0 && want <= 2048;
    int dimension = -12345;
    const bool accepted = parse_dimension(operand, &dimension);
    if (accepted != in_range)
        mismatch(text, "parse_dimension's decision", accepted, in_range);
    if (dimension != (in_range ? want : -12345))
        mismatch(text, "parse_dimension's value", dimension, in_range ? want : -12345);
    return 0;
}
