/*
 * Table-driven checks of the two command-line number readers. operand_value reads like atoi: it
 * skips leading whitespace, takes one optional sign, stops at the first non-digit and reads no
 * hex, but it clamps to INT_MIN or INT_MAX where atoi would wrap. parse_dimension accepts only
 * results in 0..2048 and leaves its output alone when it refuses.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CommandLine, OperandValueConvertsLikeAtoiButSaturates) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"176", 176},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"+2048", 2048},
        {"-1", -1},
        {"-0", 0},
        {"  \t\n\v\f\r 42", 42},
        {"16abc", 16},
        {"16 32", 16},
        {"0x10", 0},
        {"00000000000000000000176", 176},
        {"--5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967312", INT_MAX}, // wraps to 16 in a 32-bit conversion
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-4294967296", INT_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(operand_value(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, DimensionRange) {
    struct Case {
        const char *text;
        bool accepted;
        int value;
    } cases[] = {
        {"0", true, 0}, {"2048", true, 2048}, {"2049", false, 0},       {"-1", false, 0},
        {"x", true, 0}, {" 7px", true, 7},    {"4294967312", false, 0}, {"-4294967295", false, 0},
    };
    for (const Case &c : cases) {
        // The -99 sentinel lets a refusal be seen to leave the output untouched, since 0 is itself
        // a valid result.
        int value = -99;
        EXPECT_EQ(parse_dimension(c.text, &value), c.accepted) << c.text;
        // "x" gives 0 and " 7px" gives 7, so dimensions follow operand_value's digit reading.
        // Overflowing text such as "4294967312" is refused rather than wrapped into range.
        if (c.accepted)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, -99) << c.text;
    }
}

} // namespace
