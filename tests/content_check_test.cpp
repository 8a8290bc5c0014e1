// Telling formats and sizes from content: the storage of samples, the sizes
// that divide a file, the alignment of rows, the ranking of readings and the
// check that vqmeter-score runs, on pictures written here in every format of
// the table by a writer of this test's own.
#include <vqmeter/content_check.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vqmeter;

const pixel_format &format(const char *name) {
    const pixel_format *f = find_pixel_format(name);
    if (!f)
        ADD_FAILURE() << name << " is not in the table";
    return f ? *f : *find_pixel_format("yuv420p");
}

// Component k (0: Y or R, 1: U or G, 2: V or B) of a picture as a camera
// might give one: broad shading in waves of unrelated lengths and directions,
// finer ripples, and the sharp edge of a disc, different in each component
// and drifting a sample a frame; in 0..1.
double picture(int k, double x, double y, int frame) {
    x += frame;
    const double broad = std::sin(x / 61.0 + y / 97.0 + k) * std::cos(x / 43.0 - y / 71.0 + 2 * k);
    const double fine = std::sin(x / 7.3 + 1.7 * k) * std::sin(y / 9.1 + k) +
                        0.5 * std::sin((x + 2 * y) / 5.9 + 0.5 * k);
    const double dx = x - 90 - 20 * k, dy = y - 70 + 10 * k;
    const double disc = dx * dx + dy * dy < 45.0 * 45.0 ? 0.25 : 0.0;
    const double level = k == 0 ? 0.4 : 0.3 + 0.2 * k;
    return std::clamp(level + 0.25 * broad + 0.06 * fine + disc - 0.1, 0.0, 1.0);
}

// Writes one sample of `f` holding `value` (0..1) at `out`.
void put(const pixel_format &f, double value, std::vector<unsigned char> *out) {
    const int sample = int(std::lround(value * sample_peak(f)));
    if (f.bytes_per_sample == 1) {
        out->push_back(static_cast<unsigned char>(sample));
        return;
    }
    const unsigned word = unsigned(sample) << f.sample_shift;
    const unsigned char low = static_cast<unsigned char>(word & 0xff);
    const unsigned char high = static_cast<unsigned char>(word >> 8);
    out->push_back(f.big_endian ? high : low);
    out->push_back(f.big_endian ? low : high);
}

// `frames` frames of the picture at width x height in format `f`, laid out
// as ffmpeg writes it (planes back to back, chroma rounded up).
std::vector<unsigned char> clip(const pixel_format &f, int width, int height, int frames) {
    std::vector<unsigned char> out;
    const int cw = (width + (1 << f.chroma_shift_x) - 1) >> f.chroma_shift_x;
    const int ch = (height + (1 << f.chroma_shift_y) - 1) >> f.chroma_shift_y;
    const double sx = double(1 << f.chroma_shift_x), sy = double(1 << f.chroma_shift_y);
    for (int n = 0; n < frames; ++n) {
        auto plane = [&](int k, int w, int h, double scale_x, double scale_y) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    put(f, picture(k, x * scale_x, y * scale_y, n), &out);
        };
        switch (f.layout) {
        case layout_planar:
            plane(0, width, height, 1, 1);
            for (int k = 1; k < f.components; ++k)
                plane(k, cw, ch, sx, sy);
            break;
        case layout_semi_planar:
            plane(0, width, height, 1, 1);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    for (int k : {f.v_first ? 2 : 1, f.v_first ? 1 : 2})
                        put(f, picture(k, x * sx, y * sy, n), &out);
            break;
        case layout_packed: {
            const std::string packing = f.packing;
            const int group = 1 << f.chroma_shift_x;
            for (int y = 0; y < height; ++y)
                for (int g = 0; g < cw; ++g) {
                    int luma = 0;
                    for (char c : packing) {
                        const int k = c == 'Y' || c == 'R' ? 0 : c == 'U' || c == 'G' ? 1 : 2;
                        const int x =
                            k == 0 && !f.rgb ? std::min(g * group + luma++, width - 1) : g * group;
                        put(f, picture(k, x, y, n), &out);
                    }
                }
            break;
        }
        }
    }
    return out;
}

content_source source_of(const std::vector<unsigned char> &bytes) {
    content_source s;
    s.prefix = bytes.data();
    s.prefix_size = bytes.size();
    s.size = bytes.size();
    return s;
}

sample_storage storage_of(const std::vector<unsigned char> &bytes) {
    return inspect_storage(bytes.data(), bytes.size());
}

bool twins(const pixel_format &a, const pixel_format &b) {
    if (&a == &b)
        return true;
    const std::vector<const pixel_format *> t = indistinguishable_formats(a);
    return std::find(t.begin(), t.end(), &b) != t.end();
}

// The writer is what the table says: its frames are the table's size.
TEST(ContentCheck, TheWriterWritesTheTablesLayout) {
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i)
        for (const auto &size : {std::pair<int, int>{5, 3}, {176, 144}}) {
            std::uint64_t bytes = 0;
            ASSERT_TRUE(frame_bytes(table[i], size.first, size.second, &bytes));
            EXPECT_EQ(clip(table[i], size.first, size.second, 2).size(), 2 * bytes)
                << table[i].name;
        }
}

// Little-endian words as bytes.
std::vector<unsigned char> words(const std::vector<int> &values, bool big_endian = false) {
    std::vector<unsigned char> out;
    for (int v : values) {
        const unsigned char low = static_cast<unsigned char>(v & 0xff);
        const unsigned char high = static_cast<unsigned char>(v >> 8);
        out.push_back(big_endian ? high : low);
        out.push_back(big_endian ? low : high);
    }
    return out;
}

std::vector<int> ramp(int low, int high, int times = 1) {
    std::vector<int> out;
    for (int v = low; v <= high; ++v)
        out.push_back(v * times);
    return out;
}

// A smooth ramp over the whole 16-bit range with noise in the low bytes.
std::vector<int> rough_words() {
    std::vector<int> out;
    unsigned noise = 12345;
    for (int i = 0; i < 4096; ++i) {
        noise = noise * 1103515245u + 12345u;
        out.push_back((i / 16) * 256 + static_cast<int>((noise >> 16) & 0xff));
    }
    return out;
}

// An 8-bit picture as ffmpeg widens it to 16-bit words: each sample in the
// high byte, the low byte 0 but for a few small ones (rounding at edges):
// too few to make the low bytes rough.
std::vector<unsigned char> widened(const std::vector<unsigned char> &samples) {
    std::vector<int> out;
    for (std::size_t i = 0; i < samples.size(); ++i)
        out.push_back(samples[i] << 8 | (i % 64 == 5 ? 0x21 : 0));
    return words(out);
}

// A picture of a few colours in 16-bit words, converted from RGB: each
// colour's low byte is a fixed value that has nothing to do with its high one,
// 0 for most of them as in ffmpeg's conversions (and for `black` if it is).
std::vector<unsigned char> few_colours(int black) {
    const int colours[] = {black, 0xb000, 0x2000, 0x1000, 0xb094, 0x2028, 0x10a0, 0x5000};
    std::vector<int> out(8192);
    for (int i = 0; i < 8192; ++i)
        out[static_cast<std::size_t>(i)] = colours[(i / 7 + i / 64) % 8];
    return words(out);
}

// Cells of two colours converted from RGB to 16-bit words, as ffmpeg's p016le
// of its life source: each colour's low byte a fixed fraction, neither 0 in
// most words nor rougher than the high bytes, the cells scattered like noise.
std::vector<unsigned char> converted_cells() {
    std::vector<int> out(16384);
    unsigned noise = 5;
    for (int &w : out) {
        noise = noise * 1103515245u + 12345u;
        w = (noise >> 16) % 10 < 3 ? 0xb094 : 0x10a0;
    }
    return words(out);
}

// Packed 4:2:2 of a grey picture: chroma 128 in every low byte (U Y V Y),
// luma in waves in the high ones.
std::vector<unsigned char> grey_uyvy() {
    std::vector<int> out(8192);
    for (int i = 0; i < 8192; ++i)
        out[std::size_t(i)] = (128 + int(std::lround(90 * std::sin(i / 13.0)))) << 8 | 128;
    return words(out);
}

// Frames of `frame` bytes of fixed noise, `count` of them: even and odd bytes
// are a few hundred samples, spread as unlike as the bytes of 16-bit words.
std::vector<unsigned char> repeated_noise(std::size_t frame, int count) {
    std::vector<unsigned char> one(frame);
    unsigned noise = 99;
    for (unsigned char &b : one) {
        noise = noise * 1103515245u + 12345u;
        b = static_cast<unsigned char>(64 + ((noise >> 16) % 128));
    }
    std::vector<unsigned char> out;
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

TEST(SampleStorage, Cases) {
    struct row {
        std::string name;
        std::vector<unsigned char> bytes;
        int depth;
        std::vector<const char *> admitted, refused;
    } rows[] = {
        {"10-bit full range",
         words(ramp(0, 1023)),
         10,
         {"yuv420p10le", "gray10le"},
         {"yuv420p", "yuv420p12le", "yuv420p16le", "yuv420p10be"}},
        {"10-bit limited range", words(ramp(64, 940)), 10, {"yuv444p10le"}, {"nv12"}},
        {"10-bit dark but varied", words(ramp(16, 300)), 10, {"yuv422p10le"}, {"gray"}},
        {"12-bit", words(ramp(256, 4000)), 12, {"yuv420p12le"}, {"yuv420p10le", "yuv420p"}},
        {"10-bit big-endian",
         words(ramp(0, 1023), true),
         10,
         {"yuv420p10be"},
         {"yuv420p10le", "yuv420p"}},
        {"10-bit in the top bits",
         words(ramp(0, 1023, 64)),
         10,
         {"p010le", "p016le"},
         {"yuv420p", "yuv420p10le"}},
        {"8 bits shifted up",
         words(ramp(0, 255, 256)),
         16,
         {"yuv420p16le", "p016le"},
         {"yuv420p", "nv12"}},
        // Repeated bytes are 16-bit samples widened from 8 or 8-bit pairs.
        {"8 bits repeated",
         words(ramp(0, 255, 257)),
         16,
         {"p016le", "p010le", "yuv420p"},
         {"yuv420p10le"}},
        {"8-bit ramp",
         words(ramp(0, 255 * 256 + 255)),
         8,
         {"yuv420p", "rgb24", "yuyv422"},
         {"yuv420p10le"}},
        {"8-bit mid grey", std::vector<unsigned char>(1000, 128), 8, {"yuv420p"}, {"p016le"}},
        // All-dark 8-bit content has small bytes everywhere; it is not 10-bit.
        {"8-bit black", std::vector<unsigned char>(1000, 0), 8, {"yuv420p"}, {"yuv420p10le"}},
        {"8-bit near black", {0, 1, 2, 3, 3, 2, 1, 0, 2, 2}, 8, {"gray"}, {"gray10le"}},
        {"a sample above 12 bits", words({100, 200, 4096}), 8, {"yuv420p"}, {"yuv420p12le"}},
        {"empty", {}, 8, {"yuv420p"}, {}},
        {"one byte", {1}, 8, {"yuv420p"}, {}},
        // 16-bit words whose low bytes are noise under smooth high bytes
        // (ffmpeg's p016le of fine detail): high bytes range widely, so
        // only the roughness tells them from 8-bit samples.
        {"16-bit, rough low bytes",
         words(rough_words()),
         16,
         {"yuv420p16le", "p016le", "gray16le"},
         {"yuv420p", "gray", "yuv444p", "nv12", "yuv420p10le"}},
        // 16-bit words whose even and odd bytes take unlike values are no
        // plane of 8-bit samples (packed 4:2:2's luma and chroma may be).
        {"8-bit picture widened to 16-bit words",
         widened(clip(format("yuv422p"), 64, 48, 3)),
         8,
         {"yuv422p16le", "yuyv422"},
         {"yuv420p", "yuv422p", "gray", "yuv420p10le"}},
        {"few colours in 16-bit words",
         few_colours(0x1000),
         8,
         {"uyvy422"},
         {"yuv420p", "yuv444p", "gray"}},
        // Unlike spreads alone do not rule a plane out: low bytes 0 in a
        // quarter of the words only, or a tiny noisy picture repeated.
        {"few colours, few low bytes 0", few_colours(0x10f1), 8, {"yuv420p", "uyvy422"}, {}},
        {"16x16 yuv420p of fixed noise, repeated",
         repeated_noise(16 * 16 * 3 / 2, 12),
         8,
         {"yuv420p", "gray", "nv12"},
         {"yuv420p10le", "gray16le"}},
        // Unlike spreads whose bytes alternate neither U with V nor luma
        // with chroma are 16-bit words too: the content decides.
        {"cells converted to 16-bit words",
         converted_cells(),
         8,
         {"p016le", "yuv420p16le", "gray16le", "yuv420p"},
         {"yuv420p10le"}},
        // Packed 4:2:2 alternates smooth luma with chroma: still 8-bit.
        {"uyvy422", clip(format("uyvy422"), 64, 48, 1), 8, {"uyvy422"}, {"gray16le"}},
        {"uyvy422 of a grey picture", grey_uyvy(), 8, {"uyvy422"}, {"gray16le", "p016le"}},
        {"yuyv422", clip(format("yuyv422"), 64, 48, 1), 8, {"yuyv422"}, {"gray16le"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const sample_storage s = storage_of(r.bytes);
        EXPECT_EQ(storage_bit_depth(s), r.depth) << storage_description(s);
        for (const char *name : r.admitted)
            EXPECT_TRUE(storage_admits(s, format(name))) << name;
        for (const char *name : r.refused)
            EXPECT_FALSE(storage_admits(s, format(name))) << name;
    }
}

// The storage figures as plain loops over the words, with 64-bit totals: the
// scan must agree with them whatever the length, past every block it counts
// and sums in.
sample_storage plain_storage(const std::vector<unsigned char> &bytes) {
    sample_storage s;
    const std::size_t words = bytes.size() / 2;
    s.words = words;
    if (words == 0)
        return s;
    int low_bits = 0;
    bool low_varies = false;
    for (std::size_t i = 0; i < words; ++i) {
        s.low_max = std::max<int>(s.low_max, bytes[2 * i]);
        s.high_max = std::max<int>(s.high_max, bytes[2 * i + 1]);
        low_bits |= bytes[2 * i];
        low_varies = low_varies || bytes[2 * i] != bytes[0];
    }
    std::uint64_t changed = 0, paired = 0;
    for (std::size_t i = 1; i < words; ++i) {
        if (bytes[2 * i] != bytes[2 * i - 2] || bytes[2 * i + 1] != bytes[2 * i - 1]) {
            ++changed;
            paired += bytes[2 * i] == bytes[2 * i + 1];
        }
    }
    s.low_six_bits_zero = (low_bits & 0x3f) == 0 && low_varies;
    s.low_bytes_zero = low_bits == 0 && s.high_max > 0;
    s.bytes_paired = double(changed) >= 0.01 * double(words) && paired == changed;
    const std::size_t rough = std::min<std::size_t>(words, std::size_t(1) << 19);
    std::uint64_t low1 = 0, low2 = 0, high1 = 0, high2 = 0;
    for (std::size_t i = 2; i < rough; ++i) {
        low1 += std::abs(bytes[2 * i] - bytes[2 * i - 2]);
        low2 += std::abs(bytes[2 * i] - bytes[2 * i - 4]);
        high1 += std::abs(bytes[2 * i + 1] - bytes[2 * i - 1]);
        high2 += std::abs(bytes[2 * i + 1] - bytes[2 * i - 3]);
    }
    s.low_bytes_rough =
        rough >= 1024 && double(std::min(low1, low2)) > 2.0 * double(high1) + 2.0 * double(rough);
    const auto steady = [&](std::uint64_t one, std::uint64_t two) {
        return double(two) >= 0.5 * double(rough) &&
               double(one) <= 1.3 * double(two) + 0.5 * double(rough);
    };
    // Even and odd bytes unlike, each high byte with its commonest low one
    // nearly always, over the same words sampled.
    const std::size_t stride = std::max<std::size_t>(1, rough / 65536);
    std::map<int, std::map<int, std::uint64_t>> pairs;
    std::map<int, std::int64_t> spread;
    std::uint64_t sampled = 0;
    for (std::size_t i = 0; i < rough; i += stride, ++sampled) {
        ++pairs[bytes[2 * i + 1]][bytes[2 * i]];
        ++spread[bytes[2 * i]];
        --spread[bytes[2 * i + 1]];
    }
    std::uint64_t followed = 0, apart = 0;
    for (const auto &high : pairs) {
        std::uint64_t most = 0;
        for (const auto &low : high.second)
            most = std::max(most, low.second);
        followed += most;
    }
    for (const auto &v : spread)
        apart += std::uint64_t(std::abs(v.second));
    const bool unalike = sampled >= 2048 && double(apart) > 0.8 * double(sampled);
    s.bytes_steady = unalike && steady(low1, low2) && steady(high1, high2) &&
                     double(followed) >= 0.65 * double(sampled);
    return s;
}

TEST(SampleStorage, FiguresAreThoseOfAPlainLoop) {
    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xffffu;
    };
    // Each maker gives word i of a kind of content: the extremes of every
    // sum (0 against 255 alternating), flat stretches, paired bytes, words
    // with zero low bits, smooth high bytes under noise.
    const struct maker {
        const char *name;
        std::function<unsigned(std::size_t)> word;
    } makers[] = {
        {"noise", [&](std::size_t) { return next(); }},
        {"extremes", [](std::size_t i) { return i % 2 ? 0xffffu : 0u; }},
        {"paired, steps", [](std::size_t i) { return unsigned(i / 3 % 256) * 257u; }},
        {"paired, one odd word",
         [](std::size_t i) { return i == 70001 ? 0x1234u : (i / 5 % 256) * 257u; }},
        {"low six bits zero", [&](std::size_t) { return next() & 0xffc0u; }},
        {"10-bit", [&](std::size_t i) { return unsigned(i / 7 % 1024); }},
        {"flat then rough",
         [&](std::size_t i) {
             return i < 40000 ? 0x8080u : (i / 64 % 256) << 8 | (next() & 0xff);
         }},
        {"rough low bytes", [&](std::size_t i) { return (i / 64 % 256) << 8 | (next() & 0xff); }},
        // Sums and counts at the largest a block can hold: high bytes that
        // differ by 255 at every word, exactly 65536 changes of paired words.
        {"noise under alternating high bytes",
         [&](std::size_t i) { return (i % 2 ? 0xff00u : 0u) | (next() & 0xff); }},
        {"65536 paired changes, then flat",
         [](std::size_t i) { return i <= 65536 ? unsigned(i % 256) * 257u : 0u; }},
    };
    // Lengths around the blocks and the roughness window, odd byte counts too.
    const std::size_t lengths[] = {0,
                                   1,
                                   2,
                                   3,
                                   9,
                                   514,
                                   2049,
                                   131069,
                                   131070,
                                   131073,
                                   300001,
                                   (1u << 20) + 2,
                                   (1u << 20) + 7,
                                   (3u << 20) + 5};
    for (const maker &m : makers) {
        for (std::size_t length : lengths) {
            SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(length) + " bytes");
            std::vector<unsigned char> bytes(length);
            for (std::size_t i = 0; i + 1 < length; i += 2) {
                const unsigned w = m.word(i / 2);
                bytes[i] = static_cast<unsigned char>(w & 0xff);
                bytes[i + 1] = static_cast<unsigned char>(w >> 8);
            }
            if (length % 2)
                bytes.back() = 0xff; // a last odd byte is not part of any word
            const sample_storage want = plain_storage(bytes);
            const sample_storage got = inspect_storage(bytes.data(), bytes.size());
            EXPECT_EQ(got.words, want.words);
            EXPECT_EQ(got.low_max, want.low_max);
            EXPECT_EQ(got.high_max, want.high_max);
            EXPECT_EQ(got.low_six_bits_zero, want.low_six_bits_zero);
            EXPECT_EQ(got.low_bytes_zero, want.low_bytes_zero);
            EXPECT_EQ(got.bytes_paired, want.bytes_paired);
            EXPECT_EQ(got.low_bytes_rough, want.low_bytes_rough);
            EXPECT_EQ(got.bytes_steady, want.bytes_steady);
        }
    }
}

TEST(ContentCheck, DividingCandidates) {
    for (const char *name : {"yuv420p", "nv12", "yuyv422", "rgb24", "gray16le", "yuv422p10le"}) {
        SCOPED_TRACE(name);
        const pixel_format &f = format(name);
        std::uint64_t frame = 0;
        ASSERT_TRUE(frame_bytes(f, 1280, 720, &frame));
        const std::uint64_t size = 10 * frame;
        const std::vector<content_candidate> c = dividing_candidates(size, f);
        for (const content_candidate &one : c) {
            std::uint64_t bytes = 0;
            ASSERT_TRUE(frame_bytes(f, one.width, one.height, &bytes));
            EXPECT_EQ(one.frames * bytes, size);
            EXPECT_EQ(one.format, &f);
            if (!one.common) {
                EXPECT_LE(one.width, 3 * one.height);
                EXPECT_LE(one.height, 3 * one.width);
            }
        }
        auto has = [&](int w, int h) {
            return std::any_of(c.begin(), c.end(), [&](const content_candidate &x) {
                return x.width == w && x.height == h;
            });
        };
        EXPECT_TRUE(has(1280, 720));
        EXPECT_TRUE(has(720, 1280));
        EXPECT_FALSE(has(1920, 1080));
        ASSERT_FALSE(c.empty());
        EXPECT_TRUE(c.front().common); // the common sizes come first
        for (std::size_t i = 0; i < c.size(); ++i)
            for (std::size_t j = i + 1; j < c.size(); ++j)
                EXPECT_FALSE(c[i].width == c[j].width && c[i].height == c[j].height);
        EXPECT_TRUE(dividing_candidates(0, f).empty());
        EXPECT_TRUE(dividing_candidates(frame + 1, f).empty());
    }
    // A size that is no common one is found by divisibility alone.
    std::uint64_t frame = 0;
    ASSERT_TRUE(frame_bytes(format("yuv420p"), 1000, 562, &frame));
    const std::vector<content_candidate> odd = dividing_candidates(3 * frame, format("yuv420p"));
    EXPECT_TRUE(std::any_of(odd.begin(), odd.end(), [](const content_candidate &x) {
        return x.width == 1000 && x.height == 562 && x.frames == 3;
    }));
    // Sizes of half chroma blocks, whose chroma ffmpeg rounds up, are found
    // too; a packed row of odd width is the even width's bytes, named once.
    struct row {
        const char *format;
        int width, height;
        bool found;
    } rows[] = {
        {"yuv420p", 201, 151, true},  {"yuv420p", 200, 151, true}, {"nv12", 333, 185, true},
        {"yuv422p", 201, 150, true},  {"p010le", 201, 152, true},  {"yuv420p10le", 97, 65, true},
        {"yuyv422", 201, 151, false}, {"uyvy422", 202, 151, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + std::to_string(r.width) + "x" +
                     std::to_string(r.height));
        ASSERT_TRUE(frame_bytes(format(r.format), r.width, r.height, &frame));
        const std::vector<content_candidate> c = dividing_candidates(3 * frame, format(r.format));
        EXPECT_EQ(std::any_of(c.begin(), c.end(),
                              [&](const content_candidate &x) {
                                  return x.width == r.width && x.height == r.height &&
                                         x.frames == 3;
                              }),
                  r.found);
    }
}

TEST(ContentCheck, RowsLineUpOnlyAtTheTrueSize) {
    for (const char *name : {"yuv420p", "nv12", "gray", "yuv422p10le"}) {
        SCOPED_TRACE(name);
        const pixel_format &f = format(name);
        const std::vector<unsigned char> bytes = clip(f, 320, 240, 3);
        const content_source source = source_of(bytes);
        const content_score right = score_content(source, f, 320, 240);
        ASSERT_TRUE(right.decided);
        EXPECT_LT(right.alignment, aligned_score);
        for (int k = 0; k < f.components; ++k)
            EXPECT_TRUE(right.component[k].informative) << k;
        const int wrong[][2] = {{240, 320}, {322, 240}, {318, 240}, {336, 240},
                                {640, 120}, {160, 480}, {320, 160}};
        for (const auto &w : wrong) {
            const content_score s = score_content(source, f, w[0], w[1]);
            EXPECT_TRUE(s.measured) << w[0] << "x" << w[1];
            EXPECT_TRUE(clearly_better(right, s))
                << w[0] << "x" << w[1] << ": " << s.cost << " against " << right.cost;
        }
    }
}

TEST(ContentCheck, FlatAndNoisyContentDecidesNothing) {
    std::uint64_t frame = 0;
    ASSERT_TRUE(frame_bytes(format("yuv420p"), 320, 240, &frame));
    const std::vector<unsigned char> flat(2 * frame, 77);
    const content_score f = score_content(source_of(flat), format("yuv420p"), 320, 240);
    EXPECT_FALSE(f.decided);
    EXPECT_FALSE(f.measured);
    std::vector<unsigned char> noise(flat.size());
    unsigned state = 12345;
    for (unsigned char &b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 23);
    }
    EXPECT_FALSE(score_content(source_of(noise), format("yuv420p"), 320, 240).decided);
    // Too small to measure: fewer pairs than chance allows.
    const std::vector<unsigned char> tiny = clip(format("yuv420p"), 16, 16, 2);
    EXPECT_FALSE(score_content(source_of(tiny), format("yuv420p"), 16, 16).decided);
    // Sizes the table refuses score as nothing, and read nothing.
    EXPECT_FALSE(score_content(source_of(flat), format("yuv420p"), 0, 240).measured);
    EXPECT_FALSE(score_content(source_of(flat), format("yuv420p"), 320, 70000).measured);
}

// Every format of the table, written here at 176x144: at its size, the
// readings of the formats its storage admits rank it (or a format the
// content cannot tell from it) first; without a size, it and its size come
// first among every format and size.
TEST(ContentCheck, EachFormatIsTold) {
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const pixel_format &truth = table[i];
        SCOPED_TRACE(truth.name);
        const std::vector<unsigned char> bytes = clip(truth, 176, 144, 3);
        const content_source source = source_of(bytes);
        const sample_storage storage = storage_of(bytes);
        ASSERT_TRUE(storage_admits(storage, truth)) << storage_description(storage);
        std::vector<content_candidate> at_size;
        for (std::size_t j = 0; j < count; ++j) {
            std::uint64_t frame = 0;
            if (!storage_admits(storage, table[j]) || !frame_bytes(table[j], 176, 144, &frame) ||
                bytes.size() % frame != 0)
                continue;
            content_candidate c;
            c.format = &table[j];
            c.width = 176;
            c.height = 144;
            c.score = score_content(source, table[j], 176, 144);
            at_size.push_back(c);
        }
        std::stable_sort(at_size.begin(), at_size.end(), ranks_before);
        ASSERT_FALSE(at_size.empty());
        EXPECT_TRUE(twins(truth, *at_size[0].format)) << at_size[0].format->name;

        const std::vector<content_candidate> ranked = likely_candidates(source, storage);
        ASSERT_FALSE(ranked.empty());
        EXPECT_TRUE(twins(truth, *ranked[0].format)) << ranked[0].format->name;
        EXPECT_EQ(ranked[0].width, 176);
        EXPECT_EQ(ranked[0].height, 144);
        EXPECT_EQ(ranked[0].frames, 3u);
    }
}

TEST(ContentCheck, TheCheckNamesWhatDoesNotFit) {
    struct row {
        std::string name;
        const char *written;
        int width, height;
        const char *given;
        int given_width, given_height;
        content_fit fit;
        std::string why; // a part of it
    } rows[] = {
        {"right", "yuv420p", 320, 240, "yuv420p", 320, 240, content_fits, ""},
        {"right 10-bit", "yuv420p10le", 320, 240, "yuv420p10le", 320, 240, content_fits, ""},
        {"right packed", "uyvy422", 320, 240, "uyvy422", 320, 240, content_fits, ""},
        {"width off by 16", "yuv420p", 320, 240, "yuv420p", 336, 240, content_does_not_fit,
         "rows do not line up at yuv420p at 336x240"},
        {"width off by 8", "yuv420p", 320, 240, "yuv420p", 312, 240, content_does_not_fit,
         "the content fits yuv420p at 320x240"},
        {"size swapped", "yuv420p", 320, 240, "yuv420p", 240, 320, content_does_not_fit,
         "rows do not line up"},
        {"10-bit read as 8-bit", "yuv420p10le", 320, 240, "yuv420p", 640, 240, content_does_not_fit,
         "the bytes hold 10-bit samples in little-endian 16-bit words"},
        {"semi-planar read as planar", "nv12", 320, 240, "yuv420p", 320, 240, content_does_not_fit,
         "the content fits nv12 at 320x240"},
        {"packed read as planar", "yuyv422", 320, 240, "yuv422p", 320, 240, content_does_not_fit,
         "the content fits yuyv422 at 320x240"},
        {"planar read as packed", "yuv422p", 320, 240, "uyvy422", 320, 240, content_does_not_fit,
         "the content fits yuv422p at 320x240"},
        {"4:4:4 read as 4:2:0 at the size of as many bytes", "yuv444p", 320, 240, "yuv420p", 320,
         480, content_does_not_fit, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<unsigned char> bytes = clip(format(r.written), r.width, r.height, 3);
        const content_verdict v =
            check_content(source_of(bytes), format(r.given), r.given_width, r.given_height);
        EXPECT_EQ(v.fit, r.fit) << v.why;
        EXPECT_NE(v.why.find(r.why), std::string::npos) << v.why;
        if (r.fit == content_fits) {
            EXPECT_EQ(v.why, "");
        }
    }
    // Nothing to tell from: flat content is not decidable, never "does not fit".
    const std::vector<unsigned char> flat(3 * 320 * 240 * 3 / 2, 90);
    EXPECT_EQ(check_content(source_of(flat), format("yuv420p"), 320, 240).fit,
              content_not_decidable);
}

} // namespace
