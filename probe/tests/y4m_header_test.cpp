// Reading Y4M stream and frame headers, valid and broken.
#include "y4m_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The string's data and size are passed rather than a C string, so the parser sees the exact
// length, including a missing newline at the end.
y4m_status parse(const std::string &text, y4m_header *h, std::string *why) {
    return parse_y4m_header(reinterpret_cast<const unsigned char *>(text.data()), text.size(), h,
                            why);
}

TEST(Y4mHeader, ValidHeaders) {
    struct row {
        std::string text;
        int width, height;
        std::string chroma;
        std::uint64_t frame_data_bytes;
        int bits;
    } rows[] = {
        // ffmpeg's header for a yuv420p decode; no C field means 420jpeg.
        {"YUV4MPEG2 W416 H240 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n", 416, 240, "420jpeg",
         416 * 240 * 3 / 2, 8},
        {"YUV4MPEG2 W176 H144\n", 176, 144, "420jpeg", 38016, 8},
        // Odd sizes round chroma up, unlike vqmeter's layout.
        {"YUV4MPEG2 W5 H3 C420mpeg2\n", 5, 3, "420mpeg2", 15 + 2 * 3 * 2, 8},
        {"YUV4MPEG2 W4 H2 C422\n", 4, 2, "422", 8 + 2 * 2 * 2, 8},
        {"YUV4MPEG2 W4 H2 C444\n", 4, 2, "444", 24, 8},
        {"YUV4MPEG2 W4 H2 Cmono\n", 4, 2, "mono", 8, 8},
        {"YUV4MPEG2 W4 H2 C420p10 XYSCSS=420P10\n", 4, 2, "420p10", 2 * (8 + 4), 10},
        {"YUV4MPEG2 W4 H2 Cmono16\n", 4, 2, "mono16", 16, 16},
        // Unknown layouts are read, their frame size left unknown.
        {"YUV4MPEG2 W4 H2 Cfancy\n", 4, 2, "fancy", 0, 8},
        {"YUV4MPEG2 W65536 H1\n", 65536, 1, "420jpeg", 65536 + 2 * 32768, 8},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        y4m_header h;
        std::string why;
        // A FRAME line is appended after every header, so header_bytes must stop at the header's
        // own newline and equal the length of the text alone.
        ASSERT_EQ(parse(r.text + "FRAME\n", &h, &why), y4m_ok) << why;
        EXPECT_EQ(h.width, r.width);
        EXPECT_EQ(h.height, r.height);
        EXPECT_EQ(h.chroma, r.chroma);
        // Worked values: W5 H3 C420mpeg2 has 15 luma samples and two chroma planes of 3x2, 27
        // bytes; C420p10 at 4x2 has 8 + 4 samples of two bytes, 24; W65536 H1 has two chroma
        // planes of 32768x1.
        EXPECT_EQ(h.frame_data_bytes, r.frame_data_bytes);
        EXPECT_EQ(h.bits, r.bits);
        EXPECT_EQ(h.header_bytes, r.text.size());
    }
}

// Every case lacks the exact uppercase magic followed by a space, even the bare word with a
// newline, so the parser reports absent rather than malformed.
TEST(Y4mHeader, NotY4m) {
    y4m_header h;
    std::string why;
    for (const std::string &text : std::vector<std::string>{
             "", "YUV4MPEG2", "YUV4MPEG2\n", "yuv4mpeg2 W4 H4\n", std::string(100, '\x10')})
        EXPECT_EQ(parse(text, &h, &why), y4m_absent) << text;
}

// 65537 is one past the 65536 accepted among the valid headers, the twenty-digit width is refused
// for its length, and the 5000 spaces push the newline past the header-length limit so no end is
// found.
TEST(Y4mHeader, MalformedHeaders) {
    struct row {
        std::string text;
        std::string why;
    } rows[] = {
        {"YUV4MPEG2 W4 H4", "no end to its header line"},
        {"YUV4MPEG2 W4 H4" + std::string(5000, ' ') + "\n", "no end to its header line"},
        {"YUV4MPEG2 W4\n", "no width or height in its header"},
        {"YUV4MPEG2 H4\n", "no width or height in its header"},
        {"YUV4MPEG2 W0 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4 H-4\n", "a bad height in its header"},
        {"YUV4MPEG2 W65537 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W99999999999999999999 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4x H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4  H4\n", "an empty field in its header"},
        {"YUV4MPEG2 \n", "no width or height in its header"},
    };
    // "YUV4MPEG2 \n" has no fields at all and so reaches the width check, while the double space
    // in "W4  H4" leaves an empty field between the spaces.
    for (const row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        y4m_header h;
        std::string why;
        EXPECT_EQ(parse(r.text, &h, &why), y4m_malformed);
        EXPECT_EQ(why, r.why);
    }
}

// A length counts through the newline, even when data follows it; FRAME with neither a newline nor
// a space after it, FRAMES, lowercase and a line without a newline all give 0.
TEST(Y4mHeader, FrameHeaders) {
    struct row {
        std::string text;
        std::size_t length;
    } rows[] = {
        {"FRAME\n", 6},  {"FRAME Ip\nxyz", 9}, {"FRAME", 0}, {"FRAMES\n", 0},
        {"FRAME Ip", 0}, {"frame\n", 0},       {"", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(y4m_frame_header_bytes(reinterpret_cast<const unsigned char *>(r.text.data()),
                                         r.text.size()),
                  r.length)
            << r.text;
}

} // namespace
