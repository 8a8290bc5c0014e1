// Telling UTF-8 characters from other bytes, and names escaped into text.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vqmeter::escaped_name;
using vqmeter::utf8_length;

TEST(Utf8, CharacterLengths) {
    struct row {
        std::string text;
        std::size_t length; // of the character at 0
    } rows[] = {
        {"a", 1},
        {"\xc3\xa9", 2},         // é
        {"\xe2\x82\xac", 3},     // €
        {"\xf0\x9f\x99\x82", 4}, // a smiling face
        {"\xe9", 0},             // Latin-1 é
        {"\xc3", 0},             // cut short
        {"\xc0\xaf", 0},         // an overlong /
        {"\xed\xa0\x80", 0},     // a surrogate
        {"\xf4\x90\x80\x80", 0}, // past U+10FFFF
        {"\x80", 0},             // a continuation byte alone
        {"\xe2\x82", 0},         // cut short
        {"\xe2\x28\xa1", 0},     // a bad continuation
    };
    for (const row &r : rows)
        EXPECT_EQ(utf8_length(r.text, 0), r.length) << ::testing::PrintToString(r.text);
}

TEST(Utf8, EscapedNames) {
    struct row {
        std::string name, text;
    } rows[] = {
        {"plain.yuv", "plain.yuv"},
        {"caf\xc3\xa9.yuv", "caf\xc3\xa9.yuv"},
        {"caf\xe9.yuv", "caf\\xe9.yuv"},
        {"a\\b", "a\\\\b"},
        // The escaped form of a byte and the text that looks like it differ.
        {"\\xe9", "\\\\xe9"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"\xff\xfe", "\\xff\\xfe"},
        {"", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(escaped_name(r.name), r.text) << ::testing::PrintToString(r.name);
}

} // namespace
