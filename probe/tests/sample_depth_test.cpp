// Telling 16-bit words of 10- and 12-bit samples from 8-bit samples.
#include "sample_depth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Little-endian words of `values`.
std::vector<unsigned char> words(const std::vector<int> &values) {
    // Each value becomes two bytes, low byte first; bits above 16 are dropped by the cast of the
    // high byte.
    std::vector<unsigned char> out;
    for (int v : values) {
        out.push_back(static_cast<unsigned char>(v & 0xff));
        out.push_back(static_cast<unsigned char>(v >> 8));
    }
    return out;
}

// Every integer from low to high inclusive: ramp(64, 940) gives 877 values, so words() makes 1754
// bytes of them.
std::vector<int> ramp(int low, int high) {
    std::vector<int> out;
    for (int v = low; v <= high; ++v)
        out.push_back(v);
    return out;
}

// The 10-bit ramps keep every high byte below 4 and the 12-bit one below 16, while the 8-bit ramp
// runs to 65535 and so fills every high byte value; a single word of 4096, the empty buffer and a
// lone byte are all expected to read as 8.
TEST(SampleDepth, Cases) {
    struct row {
        std::string name;
        std::vector<unsigned char> bytes;
        int depth;
    } rows[] = {
        {"10-bit full range", words(ramp(0, 1023)), 10},
        {"10-bit limited range", words(ramp(64, 940)), 10},
        {"10-bit dark but varied", words(ramp(16, 300)), 10},
        {"12-bit", words(ramp(256, 4000)), 12},
        {"8-bit ramp", words(ramp(0, 255 * 256 + 255)), 8},
        {"8-bit mid grey", std::vector<unsigned char>(1000, 128), 8},
        // All-dark 8-bit content has small bytes everywhere; it is not 10-bit.
        {"8-bit black", std::vector<unsigned char>(1000, 0), 8},
        {"8-bit near black", {0, 1, 2, 3, 3, 2, 1, 0, 2, 2}, 8},
        {"a sample above 12 bits", words({100, 200, 4096}), 8},
        {"empty", {}, 8},
        {"one byte", {1}, 8},
    };
    for (const row &r : rows)
        EXPECT_EQ(sample_depth(r.bytes.data(), r.bytes.size()), r.depth) << r.name;
}

} // namespace
