// Frame sizes, the sizes that divide a file, and the alignment score on
// pictures made here.
#include "geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A frame is the luma plane plus two quarter-size chroma planes: at 176x144 that is 25344 + 2 *
// 6336 = 38016 bytes, and 76032 at two bytes per sample.
TEST(Geometry, FrameBytesInVqmeterLayout) {
    EXPECT_EQ(frame_bytes(176, 144, 1), 38016u);
    EXPECT_EQ(frame_bytes(176, 144, 2), 76032u);
    // Odd sizes: each chroma plane is width x height / 4, rounded down.
    EXPECT_EQ(frame_bytes(5, 3, 1), 15u + 2 * 3);
    EXPECT_EQ(frame_bytes(1, 1, 1), 1u);
    // At two bytes per sample a frame is 3 bytes per pixel, so the product is written in 64 bits.
    EXPECT_EQ(frame_bytes(8192, 8192, 2), 8192ull * 8192 * 3);
}

// Ten 1280x720 frames make 13824000 bytes. Every candidate must divide that exactly, and uncommon
// ones must also have an even width and an aspect no wider than 3:1 either way.
TEST(Geometry, DividingCandidates) {
    const std::uint64_t size = 10 * frame_bytes(1280, 720, 1);
    const std::vector<candidate> c = dividing_candidates(size, 1);
    for (const candidate &one : c) {
        EXPECT_EQ(size % frame_bytes(one.width, one.height, 1), 0u);
        EXPECT_EQ(one.frames * frame_bytes(one.width, one.height, 1), size);
        if (!one.common) {
            EXPECT_EQ(one.width % 2, 0);
            EXPECT_LE(one.width, 3 * one.height);
            EXPECT_LE(one.height, 3 * one.width);
        }
    }
    auto has = [&](int w, int h) {
        return std::any_of(c.begin(), c.end(),
                           [&](const candidate &x) { return x.width == w && x.height == h; });
    };
    EXPECT_TRUE(has(1280, 720));
    EXPECT_TRUE(has(720, 1280));
    // 1280x1440 frames are 2764800 bytes, five of which fill the file exactly, so a stacked size
    // is a valid candidate.
    EXPECT_TRUE(has(1280, 1440));
    // 1920x1080 frames are 3110400 bytes, which leaves 4.44 frames, so it must not appear.
    EXPECT_FALSE(has(1920, 1080));
    EXPECT_TRUE(c.front().common); // the common sizes come first
    // Each size once.
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = i + 1; j < c.size(); ++j)
            EXPECT_FALSE(c[i].width == c[j].width && c[i].height == c[j].height);
    EXPECT_TRUE(dividing_candidates(0, 1).empty());
    // One byte more than a single frame leaves no size that divides the file.
    EXPECT_TRUE(dividing_candidates(frame_bytes(1280, 720, 1) + 1, 1).empty());
    // A non-standard size is found by divisibility alone.
    const std::vector<candidate> odd = dividing_candidates(3 * frame_bytes(1000, 562, 1), 1);
    EXPECT_TRUE(std::any_of(odd.begin(), odd.end(), [](const candidate &x) {
        return x.width == 1000 && x.height == 562 && x.frames == 3;
    }));
}

// Two frames of a picture with shading and edges in every plane.
std::vector<unsigned char> picture(int width, int height) {
    // The phase differs per plane and the frame index shifts it further, so no two planes or
    // frames are copies. The 20x14 checker adds sharp edges.
    std::vector<unsigned char> out;
    for (int f = 0; f < 2; ++f) {
        auto plane = [&](int w, int h, double phase) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    out.push_back(static_cast<unsigned char>(
                        110 + 50 * std::sin(x / 11.0 + phase + f) * std::cos(y / 8.0) +
                        ((x / 20 + y / 14) % 2) * 60));
        };
        plane(width, height, 0);
        plane(width / 2, height / 2, 1);
        plane(width / 2, height / 2, 2);
    }
    return out;
}

// The whole buffer is passed as the readable prefix, so the scorer can sample any byte of it.
geometry_score score(const std::vector<unsigned char> &bytes, int width, int height) {
    sample_source source;
    source.size = bytes.size();
    source.prefix = bytes.data();
    source.prefix_size = bytes.size();
    return score_geometry(source, width, height, 1);
}

TEST(Geometry, RowsLineUpOnlyAtTheTrueSize) {
    const std::vector<unsigned char> bytes = picture(320, 240);
    const geometry_score right = score(bytes, 320, 240);
    ASSERT_TRUE(right.decided);
    EXPECT_LT(right.score, aligned_score);
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(right.planes[p].informative) << p;
    struct row {
        int width, height;
    } wrong[] = {{240, 320}, {322, 240}, {318, 240}, {640, 120}, {160, 480}, {320, 160}};
    for (const row &w : wrong) {
        const geometry_score s = score(bytes, w.width, w.height);
        EXPECT_TRUE(s.decided) << w.width << "x" << w.height;
        EXPECT_GT(s.score, right.score + 0.2) << w.width << "x" << w.height;
    }
}

TEST(Geometry, FlatAndNoisyPlanesDecideNothing) {
    // Constant bytes have no structure and pseudo-random bytes have none shared between rows, so
    // neither lets the score decide.
    const std::vector<unsigned char> flat(2 * frame_bytes(320, 240, 1), 77);
    EXPECT_FALSE(score(flat, 320, 240).decided);
    std::vector<unsigned char> noise(flat.size());
    unsigned state = 12345;
    for (unsigned char &b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 23);
    }
    EXPECT_FALSE(score(noise, 320, 240).decided);
    // Too small to measure: fewer pairs than chance allows.
    EXPECT_FALSE(score(picture(16, 16), 16, 16).decided);
}

// Two 352x288 frames make 304128 bytes. Many sizes divide that, and ranking must put the true one
// first with 2 frames.
TEST(Geometry, RankingPutsTheTrueSizeFirst) {
    const std::vector<unsigned char> bytes = picture(352, 288);
    sample_source source;
    source.size = bytes.size();
    source.prefix = bytes.data();
    source.prefix_size = bytes.size();
    std::vector<candidate> c = dividing_candidates(bytes.size(), 1);
    ASSERT_GT(c.size(), 3u);
    rank_candidates(source, 1, &c);
    EXPECT_EQ(c[0].width, 352);
    EXPECT_EQ(c[0].height, 288);
    EXPECT_EQ(c[0].frames, 2u);
}

} // namespace
