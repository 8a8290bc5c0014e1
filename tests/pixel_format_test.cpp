// The pixel-format table: its entries hold together, its frame layouts are the
// ones ffmpeg writes, and its sample positions are what ffmpeg puts in words.
#include "test_support.h"

#include <vqmeter/pixel_format.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vqmeter;

// Takes a pointer to every entry of the table. pixel_formats reports the entry count through its
// out parameter, and the pointers point into the table itself, so the tests can walk all entries.
std::vector<const pixel_format *> all_formats() {
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    std::vector<const pixel_format *> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(&table[i]);
    return out;
}

// Looks up a format by name. A missing name records a non-fatal failure and returns the table's
// first entry in place of a null reference, so the calling test keeps running; this relies on the
// table having at least one entry.
const pixel_format &format(const char *name) {
    const pixel_format *f = find_pixel_format(name);
    if (!f)
        ADD_FAILURE() << name << " is not in the table";
    return f ? *f : *all_formats()[0];
}

TEST(PixelFormat, EveryNameTheToolsPromiseIsThere) {
    for (const char *name :
         {"gray",        "gray10le",    "gray12le",    "gray16le",    "yuv420p",     "yuv422p",
          "yuv444p",     "yuv420p10le", "yuv420p10be", "yuv420p12le", "yuv420p16le", "yuv422p10le",
          "yuv422p12le", "yuv444p10le", "yuv444p12le", "yuv444p16le", "nv12",        "nv21",
          "p010le",      "p016le",      "yuyv422",     "uyvy422",     "rgb24"}) {
        const pixel_format *f = find_pixel_format(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_STREQ(f->name, name);
    }
    // Only exact names match: a different case, a trailing space or newline, a missing depth
    // suffix or a missing endianness suffix must all miss.
    for (const char *name : {"", "YUV420P", "yuv420", "yuv420p ", "nv12\n", "yuv420p10"}) {
        EXPECT_EQ(find_pixel_format(name), nullptr) << name;
    }
}

// What each entry says must agree with itself: a format has one name and one
// Y4M colour, only little-endian planar and semi-planar YUV or gray is scored.
TEST(PixelFormat, EntriesHoldTogether) {
    // insert(...).second is false on a repeat, so two entries sharing a name or a Y4M colour fail.
    std::set<std::string> names, colours;
    for (const pixel_format *f : all_formats()) {
        SCOPED_TRACE(f->name);
        EXPECT_TRUE(names.insert(f->name).second);
        if (f->y4m_colour) {
            EXPECT_TRUE(colours.insert(f->y4m_colour).second);
        }
        EXPECT_TRUE(f->components == 1 || f->components == 3);
        if (f->components == 1 || f->rgb) {
            // A single component or RGB has no subsampled planes, so neither shift may be nonzero.
            EXPECT_TRUE(f->chroma_shift_x == 0 && f->chroma_shift_y == 0);
        }
        // Samples deeper than 8 bits take a 16-bit word: 10 bits gives 2 bytes and 8 bits gives 1.
        EXPECT_EQ(f->bytes_per_sample, f->bit_depth > 8 ? 2 : 1);
        // The sample and the zero bits below it must fit the word: p010le has 10 + 6 = 16 = 8 * 2.
        EXPECT_LE(f->bit_depth + f->sample_shift, 8 * f->bytes_per_sample);
        EXPECT_EQ(f->layout == layout_packed, f->packing != nullptr);
        if (f->scored) {
            EXPECT_TRUE(!f->big_endian && !f->rgb && f->layout != layout_packed);
        }
        // A single byte has no byte order, so no 1-byte format may claim big-endian.
        if (f->bytes_per_sample == 1) {
            EXPECT_FALSE(f->big_endian);
        }
    }
}

// sample_peak is 2^depth - 1, for example 10 bits gives 1023; p010le's shift of 6 leaves its peak
// at 1023.
TEST(PixelFormat, Depths) {
    struct row {
        const char *name;
        int depth, bytes, shift, peak;
        bool big_endian;
    } rows[] = {
        {"yuv420p", 8, 1, 0, 255, false},        {"gray10le", 10, 2, 0, 1023, false},
        {"yuv420p10be", 10, 2, 0, 1023, true},   {"yuv444p12le", 12, 2, 0, 4095, false},
        {"p010le", 10, 2, 6, 1023, false},       {"p016le", 16, 2, 0, 65535, false},
        {"yuv420p16le", 16, 2, 0, 65535, false}, {"nv21", 8, 1, 0, 255, false},
    };
    for (const row &r : rows) {
        const pixel_format &f = format(r.name);
        EXPECT_EQ(f.bit_depth, r.depth) << r.name;
        EXPECT_EQ(f.bytes_per_sample, r.bytes) << r.name;
        EXPECT_EQ(f.sample_shift, r.shift) << r.name;
        EXPECT_EQ(sample_peak(f), r.peak) << r.name;
        EXPECT_EQ(f.big_endian, r.big_endian) << r.name;
    }
    // Tells nv21 and nv12 apart, which differ only in this flag.
    EXPECT_TRUE(format("nv21").v_first);
    EXPECT_FALSE(format("nv12").v_first);
}

// Plane by plane, at odd sizes where the rounding shows.
TEST(PixelFormat, Layouts) {
    struct plane {
        int columns, rows;
        std::uint64_t row_bytes, offset;
    };
    // The plane count is asserted before the per-plane loop, so `expected` is never read past its
    // end.
    struct row {
        const char *name;
        int width, height, planes;
        std::vector<plane> expected;
        std::uint64_t bytes;
    } rows[] = {
        {"yuv420p", 5, 3, 3, {{5, 3, 5, 0}, {3, 2, 3, 15}, {3, 2, 3, 21}}, 27},
        {"yuv422p", 5, 3, 3, {{5, 3, 5, 0}, {3, 3, 3, 15}, {3, 3, 3, 24}}, 33},
        {"yuv444p10le", 5, 3, 3, {{5, 3, 10, 0}, {5, 3, 10, 30}, {5, 3, 10, 60}}, 90},
        {"gray12le", 7, 2, 1, {{7, 2, 14, 0}}, 28},
        {"nv12", 5, 3, 2, {{5, 3, 5, 0}, {3, 2, 6, 15}}, 27},
        {"p010le", 7, 2, 2, {{7, 2, 14, 0}, {4, 1, 16, 28}}, 44},
        {"yuyv422", 5, 3, 1, {{5, 3, 12, 0}}, 36},
        {"uyvy422", 1, 1, 1, {{1, 1, 4, 0}}, 4},
        {"rgb24", 7, 2, 1, {{7, 2, 21, 0}}, 42},
        {"yuv420p", 1, 1, 3, {{1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 2}}, 3},
    };
    // Subsampled sizes round up. yuv420p at 5x3 has chroma of 3x2, so its offsets are 15 and 15 +
    // 6 = 21 and its total is 27. nv12 interleaves both chroma planes into 3 columns of 2 bytes,
    // giving 6 bytes per row. p010le at 7x2 has 4 chroma columns of 2 samples of 2 bytes, which is
    // 16 bytes, in 1 row at offset 28. yuyv422 rounds a width of 5 up to 6 at 2 bytes per pixel,
    // giving 12 bytes per row.
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.width) + "x" +
                     std::to_string(r.height));
        frame_layout layout;
        ASSERT_TRUE(layout_frame(format(r.name), r.width, r.height, &layout));
        ASSERT_EQ(layout.planes, r.planes);
        for (int p = 0; p < r.planes; ++p) {
            EXPECT_EQ(layout.plane[p].columns, r.expected[p].columns) << p;
            EXPECT_EQ(layout.plane[p].rows, r.expected[p].rows) << p;
            EXPECT_EQ(layout.plane[p].row_bytes, r.expected[p].row_bytes) << p;
            EXPECT_EQ(layout.plane[p].offset, r.expected[p].offset) << p;
            // A plane has no padding between rows: its size is exactly its rows times row_bytes.
            EXPECT_EQ(layout.plane[p].bytes,
                      r.expected[p].row_bytes * std::uint64_t(r.expected[p].rows))
                << p;
        }
        EXPECT_EQ(layout.bytes, r.bytes);
    }
}

TEST(PixelFormat, SizesAtAndBeyondTheLimits) {
    std::uint64_t bytes = 0;
    // In 16-bit 4:4:4, each pixel holds 3 samples of 2 bytes, which is 6 bytes.
    ASSERT_TRUE(frame_bytes(format("yuv444p16le"), 16384, 16384, &bytes));
    EXPECT_EQ(bytes, 16384ull * 16384 * 6);
    // An odd size rounds chroma up: 16383 becomes 8192 in each direction.
    ASSERT_TRUE(frame_bytes(format("yuv420p"), 16383, 16383, &bytes));
    EXPECT_EQ(bytes, 16383ull * 16383 + 2ull * 8192 * 8192);
    ASSERT_TRUE(
        frame_bytes(format("yuv444p16le"), max_frame_dimension, max_frame_dimension, &bytes));
    // 6 * max_frame_dimension^2 equals 6 << 32, so the largest frame exceeds 32 bits and must be
    // sized in 64 bits.
    EXPECT_EQ(bytes, 6ull << 32);
    // The cases are zero, negative, the most negative int, one past the limit, and the largest
    // int.
    const int bad[][2] = {
        {0, 1},         {1, 0}, {-1, 5}, {5, -2147483647 - 1}, {max_frame_dimension + 1, 1},
        {1, 2147483647}};
    for (const auto &size : bad) {
        // The outputs are preset to 7, so these checks also prove that a rejected size leaves them
        // untouched.
        bytes = 7;
        frame_layout layout;
        layout.bytes = 7;
        EXPECT_FALSE(frame_bytes(format("yuv420p"), size[0], size[1], &bytes));
        EXPECT_FALSE(layout_frame(format("yuyv422"), size[0], size[1], &layout));
        EXPECT_EQ(bytes, 7u);
        EXPECT_EQ(layout.bytes, 7u);
    }
}

// ffmpeg, run as a black box, writes one frame in every format ffmpeg knows
// of the table's at sizes even and odd; the files' sizes are the layouts'.
// Its deeper formats also show where the sample sits in the word.
class PixelFormatFfmpeg : public ::testing::Test {
  protected:
    // Runs `command -v` through the shell and skips when ffmpeg is not found. The scratch
    // directory is made only after that check passes.
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null") != 0)
            GTEST_SKIP() << "ffmpeg is not installed (scripts/test.sh installs it)";
        dir = make_scratch_dir();
    }
    // dir stays empty when SetUp skipped, so nothing is removed. The error_code overload reports
    // failures without throwing.
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    // One frame of a test picture at width x height in each of `names`,
    // converted from `source` (ffmpeg's choice when empty).
    bool make_frames(int width, int height, const std::vector<std::string> &names,
                     const std::string &source = "") {
        // testsrc2 at 0.04 s is one frame at its default 25 fps, scaled to the requested size.
        // Each name adds a rawvideo output in that pix_fmt, single-quoted for the shell.
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=64x64:d=0.04,"
                              "scale=" +
                              std::to_string(width) + ":" + std::to_string(height) +
                              (source.empty() ? "" : ",format=" + source) + "'";
        for (const std::string &name : names)
            command += " -f rawvideo -pix_fmt " + name + " '" + path(name) + "'";
        return std::system(command.c_str()) == 0;
    }
    std::string path(const std::string &name) const {
        return dir + "/" + name + ".raw";
    }
    std::string dir;
};

// Sizes of 1x1, odd widths and heights, and a 1001-wide frame exercise every rounding path.
TEST_F(PixelFormatFfmpeg, FrameSizesAreFfmpegs) {
    std::vector<std::string> names;
    for (const pixel_format *f : all_formats())
        names.push_back(f->name);
    const int sizes[][2] = {{5, 3}, {1, 1}, {7, 2}, {2, 5}, {176, 144}, {1001, 3}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        ASSERT_TRUE(make_frames(size[0], size[1], names));
        for (const pixel_format *f : all_formats()) {
            std::uint64_t bytes = 0;
            ASSERT_TRUE(frame_bytes(*f, size[0], size[1], &bytes));
            // Each file holds one frame, so its size must equal frame_bytes.
            EXPECT_EQ(bytes, read_file(path(f->name)).size()) << f->name;
        }
    }
}

// Samples as the table says to read them: p010le's 10 bits above 6 zero bits,
// big-endian words, deeper samples in the low bits of 16-bit words. Made from
// 10- and 16-bit pictures: from an 8-bit one ffmpeg fills p010le's low bits
// too, as it would p016le's.
TEST_F(PixelFormatFfmpeg, WordsHoldSamplesWhereTheTableSays) {
    auto luma = [&](const std::string &name) {
        const pixel_format &f = format(name.c_str());
        const std::string bytes = read_file(path(name));
        std::vector<int> out;
        // Reads 16-bit words only up to 64 * 48 * 2 bytes, which is the luma plane of a 64x48
        // frame, or up to the file's end if that comes first. Bits below sample_shift must be
        // zero; with a shift of 0 the mask is 0 and that check always passes. For p010le, the word
        // 0xFFC0 gives 1023.
        for (std::size_t i = 0; i + 1 < std::size_t(64 * 48 * 2) && i + 1 < bytes.size(); i += 2) {
            const int first = static_cast<unsigned char>(bytes[i]);
            const int second = static_cast<unsigned char>(bytes[i + 1]);
            const int word = f.big_endian ? (first << 8 | second) : (second << 8 | first);
            EXPECT_EQ(word & ((1 << f.sample_shift) - 1), 0) << name;
            const int sample = word >> f.sample_shift;
            EXPECT_LE(sample, sample_peak(f)) << name;
            out.push_back(sample);
        }
        return out;
    };
    ASSERT_TRUE(make_frames(64, 48, {"yuv420p10le", "yuv420p10be", "p010le"}, "yuv420p10le"));
    const std::vector<int> ten = luma("yuv420p10le");
    // Asserted first, so the comparisons below cover whole planes.
    ASSERT_EQ(ten.size(), 64u * 48);
    // Equal values show that the byte order and the shift were read as the table describes.
    EXPECT_EQ(luma("yuv420p10be"), ten);
    EXPECT_EQ(luma("p010le"), ten);
    ASSERT_TRUE(make_frames(64, 48, {"yuv420p16le", "p016le"}, "yuv420p16le"));
    EXPECT_EQ(luma("p016le"), luma("yuv420p16le"));
    // Gray is a range of its own in ffmpeg; its samples stay within the peak.
    ASSERT_TRUE(make_frames(64, 48, {"gray10le", "gray12le", "yuv444p12le"}));
    for (const char *name : {"gray10le", "gray12le", "yuv444p12le"})
        EXPECT_EQ(luma(name).size(), 64u * 48) << name;
}

} // namespace
