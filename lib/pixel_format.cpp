/*
 * Holds the table of known pixel formats and turns a format and frame size into a byte layout:
 * each plane's size, row length and offset, with every plane placed right after the one before it.
 * All products and sums are checked against 64-bit overflow, so a frame too large to describe is
 * rejected rather than wrapped. Lookup scans the table by name; frame_bytes is layout_frame
 * reduced to the frame's total.
 */
#include <vqmeter/pixel_format.h>

#include <cstring>
#include <limits>

namespace vqmeter {

namespace {

// Short names for the table's columns.
constexpr pixel_layout P = layout_planar;
constexpr pixel_layout S = layout_semi_planar;
constexpr pixel_layout K = layout_packed;

// name, components, chroma shift x, y, depth, bytes, shift, big endian,
// layout, V first, packing, RGB, scored, Y4M colour.
constexpr pixel_format table[] = {
    {"yuv420p", 3, 1, 1, 8, 1, 0, false, P, false, nullptr, false, true, "420jpeg"},
    {"yuv422p", 3, 1, 0, 8, 1, 0, false, P, false, nullptr, false, true, "422"},
    {"yuv444p", 3, 0, 0, 8, 1, 0, false, P, false, nullptr, false, true, "444"},
    {"gray", 1, 0, 0, 8, 1, 0, false, P, false, nullptr, false, true, "mono"},
    {"yuv420p10le", 3, 1, 1, 10, 2, 0, false, P, false, nullptr, false, true, "420p10"},
    {"yuv420p12le", 3, 1, 1, 12, 2, 0, false, P, false, nullptr, false, true, "420p12"},
    {"yuv420p16le", 3, 1, 1, 16, 2, 0, false, P, false, nullptr, false, true, "420p16"},
    {"yuv422p10le", 3, 1, 0, 10, 2, 0, false, P, false, nullptr, false, true, "422p10"},
    {"yuv422p12le", 3, 1, 0, 12, 2, 0, false, P, false, nullptr, false, true, "422p12"},
    {"yuv422p16le", 3, 1, 0, 16, 2, 0, false, P, false, nullptr, false, true, "422p16"},
    {"yuv444p10le", 3, 0, 0, 10, 2, 0, false, P, false, nullptr, false, true, "444p10"},
    {"yuv444p12le", 3, 0, 0, 12, 2, 0, false, P, false, nullptr, false, true, "444p12"},
    {"yuv444p16le", 3, 0, 0, 16, 2, 0, false, P, false, nullptr, false, true, "444p16"},
    {"gray10le", 1, 0, 0, 10, 2, 0, false, P, false, nullptr, false, true, "mono10"},
    {"gray12le", 1, 0, 0, 12, 2, 0, false, P, false, nullptr, false, true, "mono12"},
    {"gray16le", 1, 0, 0, 16, 2, 0, false, P, false, nullptr, false, true, "mono16"},
    // Big-endian words: recognised, never scored.
    {"yuv420p10be", 3, 1, 1, 10, 2, 0, true, P, false, nullptr, false, false, nullptr},
    {"nv12", 3, 1, 1, 8, 1, 0, false, S, false, nullptr, false, true, nullptr},
    {"nv21", 3, 1, 1, 8, 1, 0, false, S, true, nullptr, false, true, nullptr},
    // 10 bits at the top of 16-bit words, the low 6 bits zero.
    {"p010le", 3, 1, 1, 10, 2, 6, false, S, false, nullptr, false, true, nullptr},
    {"p016le", 3, 1, 1, 16, 2, 0, false, S, false, nullptr, false, true, nullptr},
    {"yuyv422", 3, 1, 0, 8, 1, 0, false, K, false, "YUYV", false, false, nullptr},
    {"yvyu422", 3, 1, 0, 8, 1, 0, false, K, true, "YVYU", false, false, nullptr},
    {"uyvy422", 3, 1, 0, 8, 1, 0, false, K, false, "UYVY", false, false, nullptr},
    {"rgb24", 3, 0, 0, 8, 1, 0, false, K, false, "RGB", true, false, nullptr},
    {"bgr24", 3, 0, 0, 8, 1, 0, false, K, false, "BGR", true, false, nullptr},
};

constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// a * b, or false when it does not fit.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t *out) {
    // A zero factor always fits; otherwise b may be at most most / a. For a = b = 2^32, most / a
    // is 2^32 - 1, so this fails.
    if (a != 0 && b > most / a)
        return false;
    *out = a * b;
    return true;
}

bool add(std::uint64_t a, std::uint64_t b, std::uint64_t *out) {
    // most - a is the room left above a; any larger b would wrap.
    if (b > most - a)
        return false;
    *out = a + b;
    return true;
}

// Samples of a subsampled dimension: rounded up, as ffmpeg stores odd sizes.
int subsampled(int size, int shift) {
    // Widened to 64 bits so that adding 2^shift - 1 cannot overflow an int. Width 1921 with shift
    // 1 gives (1921 + 1) >> 1 = 961; shift 0 leaves the size unchanged.
    return int((std::int64_t(size) + (std::int64_t(1) << shift) - 1) >> shift);
}

// One plane of `columns` x `rows` whose row holds `row_units` units of
// `unit_bytes` (samples, sample pairs, or packed groups), after `offset`.
bool make_plane(int columns, int rows, std::uint64_t row_units, std::uint64_t unit_bytes,
                std::uint64_t offset, plane_layout *plane) {
    // row_bytes = row_units * unit_bytes, then bytes = row_bytes * rows; false if either product
    // overflows.
    plane->columns = columns;
    plane->rows = rows;
    plane->offset = offset;
    return multiply(row_units, unit_bytes, &plane->row_bytes) &&
           multiply(plane->row_bytes, std::uint64_t(rows), &plane->bytes);
}

} // namespace

const pixel_format *pixel_formats(std::size_t *count) {
    *count = sizeof table / sizeof table[0];
    return table;
}

const pixel_format *find_pixel_format(std::string_view name) {
    // First entry whose name matches; nullptr for any unknown name.
    for (const pixel_format &format : table)
        if (name == format.name)
            return &format;
    return nullptr;
}

int sample_peak(const pixel_format &format) {
    // Depth 10 gives 1023, depth 16 gives 65535.
    return int((std::int64_t(1) << format.bit_depth) - 1);
}

bool layout_frame(const pixel_format &format, int width, int height, frame_layout *layout) {
    if (width < 1 || width > max_frame_dimension || height < 1 || height > max_frame_dimension)
        return false;
    frame_layout out = {};
    const std::uint64_t sample = std::uint64_t(format.bytes_per_sample);
    // For 4:2:0 at 1920x1080 this gives 960x540.
    const int chroma_columns = subsampled(width, format.chroma_shift_x);
    const int chroma_rows = subsampled(height, format.chroma_shift_y);
    bool ok = true;
    switch (format.layout) {
    case layout_planar:
        out.planes = format.components;
        // yuv420p at 4x4: Y is 16 bytes at offset 0, U is 2x2 = 4 bytes at 16, V is 4 bytes at 20,
        // so the frame is 24 bytes.
        ok = make_plane(width, height, std::uint64_t(width), sample, 0, &out.plane[0]);
        for (int p = 1; ok && p < out.planes; ++p)
            ok = add(out.plane[p - 1].offset, out.plane[p - 1].bytes, &out.plane[p].offset) &&
                 make_plane(chroma_columns, chroma_rows, std::uint64_t(chroma_columns), sample,
                            out.plane[p].offset, &out.plane[p]);
        break;
    case layout_semi_planar:
        out.planes = 2;
        // Two planes whatever the component count: the chroma row holds chroma_columns interleaved
        // pairs, hence units of 2 * sample. p010le at 4x4: Y is 32 bytes, UV is 2 rows of 8 bytes
        // at offset 32, 48 bytes in all.
        ok = make_plane(width, height, std::uint64_t(width), sample, 0, &out.plane[0]) &&
             make_plane(chroma_columns, chroma_rows, std::uint64_t(chroma_columns), 2 * sample,
                        out.plane[0].bytes, &out.plane[1]);
        break;
    case layout_packed: {
        // A group is the pixels that share chroma: two for 4:2:2 (a row of
        // odd width ends in a whole group), one for RGB.
        const std::uint64_t group_bytes = std::uint64_t(std::strlen(format.packing)) * sample;
        out.planes = 1;
        // yuyv422 at width 5: the packing has 4 letters, so a group is 4 bytes, and 3 groups make
        // a 12-byte row. rgb24 at width 5: 5 groups of 3 bytes, 15 bytes.
        ok = make_plane(width, height, std::uint64_t(subsampled(width, format.chroma_shift_x)),
                        group_bytes, 0, &out.plane[0]);
        break;
    }
    }
    const plane_layout &last = out.plane[out.planes - 1];
    if (!ok || !add(last.offset, last.bytes, &out.bytes))
        return false;
    *layout = out;
    return true;
}

bool frame_bytes(const pixel_format &format, int width, int height, std::uint64_t *bytes) {
    frame_layout layout;
    if (!layout_frame(format, width, height, &layout))
        return false;
    *bytes = layout.bytes;
    return true;
}

} // namespace vqmeter
