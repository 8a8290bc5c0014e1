// Reading Y4M stream and frame headers: valid, broken, and as ffmpeg writes
// them for every format of the table that Y4M can carry.
#include "test_support.h"

#include <vqmeter/y4m_header.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vqmeter;

// Passes the string's own bytes and size, so embedded NUL bytes and text with no newline reach the
// parser as they are.
y4m_status parse(const std::string &text, y4m_header *h, std::string *why) {
    return parse_y4m_header(reinterpret_cast<const unsigned char *>(text.data()), text.size(), h,
                            why);
}

// Each row is followed by "\nFRAME\n", so the header line is ended and a frame header comes after
// it, and header_bytes must stop before that frame header.
TEST(Y4mHeader, ValidHeaders) {
    struct row {
        std::string text;
        int width, height;
        std::string colour;
        const char *pix_fmt; // nullptr: a colour the table has no format for
        // Expected bytes of one frame, or 0 when there is no format. For W5 H3 C420mpeg2, luma is
        // 15 and each chroma plane is 3 x 2 = 6, giving 27. For C420p10 at 4x2 there are 12
        // samples of two bytes each, giving 24.
        std::uint64_t frame_data_bytes;
    } rows[] = {
        // ffmpeg's header for a yuv420p decode; no C field means 420jpeg.
        {"YUV4MPEG2 W416 H240 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 416, 240, "420jpeg",
         "yuv420p", 416 * 240 * 3 / 2},
        {"YUV4MPEG2 W176 H144", 176, 144, "420jpeg", "yuv420p", 38016},
        // Odd sizes round chroma up, unlike vqmeter's layout.
        {"YUV4MPEG2 W5 H3 C420mpeg2", 5, 3, "420mpeg2", "yuv420p", 15 + 2 * 3 * 2},
        {"YUV4MPEG2 W5 H3 C420paldv", 5, 3, "420paldv", "yuv420p", 27},
        {"YUV4MPEG2 W5 H3 C420", 5, 3, "420", "yuv420p", 27},
        {"YUV4MPEG2 W4 H2 C422", 4, 2, "422", "yuv422p", 8 + 2 * 2 * 2},
        {"YUV4MPEG2 W4 H2 C444", 4, 2, "444", "yuv444p", 24},
        {"YUV4MPEG2 W4 H2 Cmono", 4, 2, "mono", "gray", 8},
        {"YUV4MPEG2 W4 H2 C420p10 XYSCSS=420P10", 4, 2, "420p10", "yuv420p10le", 2 * (8 + 4)},
        {"YUV4MPEG2 W4 H2 C420p12", 4, 2, "420p12", "yuv420p12le", 24},
        {"YUV4MPEG2 W4 H2 C420p16", 4, 2, "420p16", "yuv420p16le", 24},
        {"YUV4MPEG2 W5 H3 C422p10", 5, 3, "422p10", "yuv422p10le", 66},
        {"YUV4MPEG2 W4 H2 C422p12", 4, 2, "422p12", "yuv422p12le", 32},
        {"YUV4MPEG2 W4 H2 C444p10", 4, 2, "444p10", "yuv444p10le", 48},
        {"YUV4MPEG2 W4 H2 C444p16", 4, 2, "444p16", "yuv444p16le", 48},
        {"YUV4MPEG2 W4 H2 Cmono10", 4, 2, "mono10", "gray10le", 16},
        {"YUV4MPEG2 W4 H2 Cmono12", 4, 2, "mono12", "gray12le", 16},
        {"YUV4MPEG2 W4 H2 Cmono16", 4, 2, "mono16", "gray16le", 16},
        // Colours Y4M has and the table has not: the header is read, no frame size.
        {"YUV4MPEG2 W4 H2 C411", 4, 2, "411", nullptr, 0},
        {"YUV4MPEG2 W4 H2 C444alpha", 4, 2, "444alpha", nullptr, 0},
        {"YUV4MPEG2 W4 H2 C420p9", 4, 2, "420p9", nullptr, 0},
        {"YUV4MPEG2 W65536 H1", 65536, 1, "420jpeg", "yuv420p", 65536 + 2 * 32768},
        {"YUV4MPEG2 W0004 H02", 4, 2, "420jpeg", "yuv420p", 12},
        // Unknown tags and extensions are skipped, in any order.
        {"YUV4MPEG2 Xa=b H2 Zfuture W4 X", 4, 2, "420jpeg", "yuv420p", 12},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        y4m_header h;
        std::string why;
        // ASSERT ends the test at the first refused row, so no fields are checked on a header the
        // parser did not fill.
        ASSERT_EQ(parse(r.text + "\nFRAME\n", &h, &why), y4m_ok) << why;
        EXPECT_EQ(h.width, r.width);
        EXPECT_EQ(h.height, r.height);
        EXPECT_EQ(h.colour, r.colour);
        // Rows with no format expect format to be null. Otherwise format is checked to be non-null
        // before its name is read.
        if (r.pix_fmt) {
            ASSERT_NE(h.format, nullptr);
            EXPECT_STREQ(h.format->name, r.pix_fmt);
        } else {
            EXPECT_EQ(h.format, nullptr);
        }
        EXPECT_EQ(h.frame_data_bytes, r.frame_data_bytes);
        // The count takes in the newline but not the frame header: "YUV4MPEG2 W176 H144" is 19
        // characters, so header_bytes is 20.
        EXPECT_EQ(h.header_bytes, r.text.size() + 1);
    }
}

TEST(Y4mHeader, RateAspectAndInterlacing) {
    struct row {
        std::string fields;
        std::uint32_t rate_n, rate_d, aspect_n, aspect_d;
        char interlacing;
    } rows[] = {
        {"", 0, 0, 0, 0, '?'},
        {" F30000:1001 A1:1 Ip", 30000, 1001, 1, 1, 'p'},
        {" F25:1 It A16:15", 25, 1, 16, 15, 't'},
        {" Ib F0:0 A0:0", 0, 0, 0, 0, 'b'},
        {" Im", 0, 0, 0, 0, 'm'},
        {" I?", 0, 0, 0, 0, '?'},
        {" F4294967295:4294967295", 4294967295u, 4294967295u, 0, 0, '?'},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fields);
        y4m_header h;
        std::string why;
        ASSERT_EQ(parse("YUV4MPEG2 W4 H2" + r.fields + "\n", &h, &why), y4m_ok) << why;
        EXPECT_EQ(h.rate_numerator, r.rate_n);
        EXPECT_EQ(h.rate_denominator, r.rate_d);
        EXPECT_EQ(h.aspect_numerator, r.aspect_n);
        EXPECT_EQ(h.aspect_denominator, r.aspect_d);
        EXPECT_EQ(h.interlacing, r.interlacing);
    }
}

// None of these texts gets y4m_malformed. The magic alone, or followed at once by a newline,
// counts as absent too, while "YUV4MPEG2 \n" below is malformed. The same h and why are reused for
// every text.
TEST(Y4mHeader, NotY4m) {
    y4m_header h;
    std::string why;
    for (const std::string &text :
         std::vector<std::string>{"", "YUV4MPEG2", "YUV4MPEG2\n", "yuv4mpeg2 W4 H4\n",
                                  " YUV4MPEG2 W4 H4\n", std::string(100, '\x10')})
        EXPECT_EQ(parse(text, &h, &why), y4m_absent) << text;
}

// Width 65536 passes while 65537 fails. 18446744073709551617 is 2^64 + 1, which would wrap to 1 in
// 64-bit arithmetic, and it must still be refused. The X row's line is 17 + 4079 = 4096 characters
// plus a newline, and is refused as having no end.
TEST(Y4mHeader, MalformedHeaders) {
    struct row {
        std::string text;
        std::string why;
    } rows[] = {
        {"YUV4MPEG2 W4 H4", "no end to its header line"},
        {"YUV4MPEG2 W4 H4" + std::string(5000, ' ') + "\n", "no end to its header line"},
        {"YUV4MPEG2 W4 H4 X" + std::string(4079, 'x') + "\n", "no end to its header line"},
        {"YUV4MPEG2 W4\n", "no width or height in its header"},
        {"YUV4MPEG2 H4\n", "no width or height in its header"},
        {"YUV4MPEG2 \n", "no width or height in its header"},
        {"YUV4MPEG2 W0 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4 H-4\n", "a bad height in its header"},
        {"YUV4MPEG2 W+4 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W65537 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W99999999999999999999 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W18446744073709551617 H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4x H4\n", "a bad width in its header"},
        {"YUV4MPEG2 W4  H4\n", "an empty field in its header"},
        {"YUV4MPEG2 W4 H4 \n", "an empty field in its header"},
        {"YUV4MPEG2  W4 H4\n", "an empty field in its header"},
        {"YUV4MPEG2 W4 H4 W8\n", "a repeated W field in its header"},
        {"YUV4MPEG2 W4 H4 C420 C444\n", "a repeated C field in its header"},
        {"YUV4MPEG2 W4 H4 Ip Ip\n", "a repeated I field in its header"},
        {"YUV4MPEG2 W4 H4 Cfancy\n", "an unknown colour space Cfancy in its header"},
        {"YUV4MPEG2 W4 H4 C\n", "an unknown colour space C in its header"},
        {"YUV4MPEG2 W4 H4 C420p10le\n", "an unknown colour space C420p10le in its header"},
        {"YUV4MPEG2 W4 H4 F25\n", "a bad frame rate F25 in its header"},
        {"YUV4MPEG2 W4 H4 F25:0\n", "a bad frame rate F25:0 in its header"},
        {"YUV4MPEG2 W4 H4 F0:1\n", "a bad frame rate F0:1 in its header"},
        {"YUV4MPEG2 W4 H4 F4294967296:1\n", "a bad frame rate F4294967296:1 in its header"},
        {"YUV4MPEG2 W4 H4 F25:1:1\n", "a bad frame rate F25:1:1 in its header"},
        {"YUV4MPEG2 W4 H4 A1\n", "a bad pixel aspect ratio A1 in its header"},
        {"YUV4MPEG2 W4 H4 Ix\n", "a bad interlacing field Ix in its header"},
        {"YUV4MPEG2 W4 H4 Ipp\n", "a bad interlacing field Ipp in its header"},
        {"YUV4MPEG2 W4 H4 I\n", "a bad interlacing field I in its header"},
        {std::string("YUV4MPEG2 W4 H4 I\0\n", 19), "a bad interlacing field I"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        y4m_header h;
        // A value the parser would never produce, so the check below shows that a refused header
        // writes nothing to h.
        h.width = 99;
        std::string why;
        EXPECT_EQ(parse(r.text, &h, &why), y4m_malformed);
        // Only the start of the message is compared, so the parser may add detail after it, such
        // as its rendering of the NUL byte in the last row.
        EXPECT_EQ(why.substr(0, r.why.size()), r.why);
        EXPECT_EQ(h.width, 99); // untouched
    }
}

// length counts through the newline, and bytes after it are not taken. Incomplete means that what
// is present could still begin a valid header; bad means it cannot. "FRAME X" + 4088 + "\n" is
// 4096 bytes and passes, while one byte more fails. Without a newline, 5000 bytes is already past
// that limit, so it is bad rather than incomplete.
TEST(Y4mHeader, FrameHeaders) {
    struct row {
        std::string text;
        y4m_frame_status status;
        std::size_t length;
    } rows[] = {
        {"FRAME\n", y4m_frame_ok, 6},
        {"FRAME\nFRAME\n", y4m_frame_ok, 6},
        {"FRAME Ip\nxyz", y4m_frame_ok, 9},
        {"FRAME Ip Xa=b\n", y4m_frame_ok, 14},
        {"FRAME", y4m_frame_incomplete, 0},
        {"FRA", y4m_frame_incomplete, 0},
        {"", y4m_frame_incomplete, 0},
        {"FRAME Ip", y4m_frame_incomplete, 0},
        {"FRAMES\n", y4m_frame_bad, 0},
        {"FRAME \n", y4m_frame_bad, 0},
        {"FRAME  Ip\n", y4m_frame_bad, 0},
        {"FRAME Ip \n", y4m_frame_bad, 0},
        {"frame\n", y4m_frame_bad, 0},
        {"FRAMX", y4m_frame_bad, 0},
        {"\nFRAME\n", y4m_frame_bad, 0},
        {"FRAME X" + std::string(4089, 'x') + "\n", y4m_frame_bad, 0},
        {"FRAME X" + std::string(4088, 'x') + "\n", y4m_frame_ok, 4096},
        {"FRAME X" + std::string(5000, 'x'), y4m_frame_bad, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 20));
        std::size_t length = 0;
        EXPECT_EQ(parse_y4m_frame_header(reinterpret_cast<const unsigned char *>(r.text.data()),
                                         r.text.size(), &length),
                  r.status);
        // length is checked only for y4m_frame_ok; the other statuses leave it unspecified.
        if (r.status == y4m_frame_ok) {
            EXPECT_EQ(length, r.length);
        }
    }
}

// ffmpeg writes a clip in every format of the table that has a Y4M colour; the
// header it writes names that format again, and at an even size its frames are
// the table's size apart. At odd widths ffmpeg 5.1 writes deeper chroma rows
// a byte short, which a reader must refuse rather than follow: not checked here.
TEST(Y4mHeader, WhatFfmpegWrites) {
    // The shell's command -v looks for ffmpeg on the PATH without running it.
    if (std::system("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/test.sh installs it)";
    const std::string dir = make_scratch_dir();
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    // One ffmpeg run writes every format, each to its own file. A 0.08 s source at the 25 frames a
    // second asserted below gives the two frames the walk expects, scaled to 38x6.
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i "
                          "'testsrc2=s=64x64:d=0.08,scale=38:6'";
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].y4m_colour)
            command += std::string(" -strict -1 -pix_fmt ") + table[i].name + " -f yuv4mpegpipe '" +
                       dir + "/" + table[i].name + ".y4m'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int checked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!table[i].y4m_colour)
            continue;
        SCOPED_TRACE(table[i].name);
        const std::string bytes = read_file(dir + "/" + table[i].name + ".y4m");
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        y4m_header h;
        std::string why;
        ASSERT_EQ(parse_y4m_header(data, bytes.size(), &h, &why), y4m_ok) << why;
        // Compared by address: the parser must resolve the colour to this very table entry, not
        // merely to a format with the same name.
        ASSERT_EQ(h.format, &table[i]) << h.colour;
        EXPECT_EQ(h.colour, table[i].y4m_colour);
        EXPECT_EQ(h.width, 38);
        EXPECT_EQ(h.height, 6);
        EXPECT_EQ(h.rate_numerator, 25u);
        EXPECT_EQ(h.interlacing, 'p');
        // Two frames, each after its FRAME header, and nothing else.
        std::size_t at = h.header_bytes;
        for (int frame = 0; frame < 2; ++frame) {
            std::size_t length = 0;
            ASSERT_EQ(parse_y4m_frame_header(data + at, bytes.size() - at, &length), y4m_frame_ok);
            at += length + h.frame_data_bytes;
        }
        EXPECT_EQ(at, bytes.size());
        ++checked;
    }
    // At least 13 formats must have been checked, so the test cannot pass by checking only a few
    // of them.
    EXPECT_GE(checked, 13);
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
