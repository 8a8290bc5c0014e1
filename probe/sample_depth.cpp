#include "sample_depth.h"

#include <algorithm>

namespace {

// The low bytes must reach this far above the high bytes' limit before the
// two are told apart: 8-bit content has the same range at odd and even offsets.
constexpr int low_byte_margin = 4;

} // namespace

int sample_depth(const unsigned char *bytes, std::size_t size) {
    int high_max = 0;
    int low_max = 0;
    // The last byte of an odd-sized buffer belongs to no whole word.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        low_max = std::max<int>(low_max, bytes[i]);
        high_max = std::max<int>(high_max, bytes[i + 1]);
        if (high_max > 15)
            return 8;
    }
    if (high_max <= 3 && low_max > 3 * low_byte_margin)
        return 10;
    if (high_max > 3 && high_max <= 15 && low_max > 15 * low_byte_margin)
        return 12;
    return 8;
}
