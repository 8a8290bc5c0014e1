// The pixel formats of raw video that the tools know, by ffmpeg's names, and
// how a frame of each is laid out in bytes. One table for every tool: what the
// probe recognises and what the scorer reads are the same entries.
#ifndef VQMETER_PIXEL_FORMAT_H
#define VQMETER_PIXEL_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vqmeter {

// The largest width or height the layout functions accept. The arithmetic is
// checked regardless; frames of 16384 x 16384 (vqmeter-score's limit) are well
// inside it.
constexpr int max_frame_dimension = 65536;

enum pixel_layout {
    layout_planar,      // a plane per component: Y, U, V (or Y alone for gray)
    layout_semi_planar, // Y, then one plane of interleaved chroma pairs (nv12: U V U V ...)
    layout_packed,      // one plane, the components interleaved (yuyv422: Y U Y V, rgb24: R G B)
};

struct pixel_format {
    const char *name; // ffmpeg's -pix_fmt name
    int components;   // 1 (gray) or 3 (YUV, RGB)
    // Chroma subsampling as log2 across and down: 4:2:0 is 1, 1; 4:2:2 is 1, 0;
    // 4:4:4, gray and RGB are 0, 0.
    int chroma_shift_x;
    int chroma_shift_y;
    int bit_depth;        // significant bits of a sample; the peak is 2^bit_depth - 1
    int bytes_per_sample; // 1, or 2 for a 16-bit word
    // Where the sample sits in its word: sample = word >> sample_shift. p010le
    // keeps 10 bits at the top of each word (shift 6); yuv420p10le at the bottom.
    int sample_shift;
    bool big_endian; // byte order of 16-bit words; false for 8-bit formats
    pixel_layout layout;
    bool v_first; // V before U: nv21, yvyu422
    // For packed layouts, the components of one group of pixels in storage
    // order: "YUYV" (two pixels), "RGB" (one); nullptr for the other layouts.
    const char *packing;
    bool rgb;    // R, G, B components rather than Y, U, V
    bool scored; // vqmeter-score reads it (planar and semi-planar YUV, gray; little-endian)
    // The Y4M colour tag (the C field, without its C) ffmpeg writes for this
    // format, such as "420jpeg", "422p10", "mono16"; nullptr where Y4M has none.
    const char *y4m_colour;
};

// Every known format, in a fixed order: 8-bit planar first, then deeper planar,
// semi-planar, packed. `count` gets the number of entries.
const pixel_format *pixel_formats(std::size_t *count);

// The format of that ffmpeg name, or nullptr.
const pixel_format *find_pixel_format(std::string_view name);

// 2^bit_depth - 1: 255, 1023, 4095, 65535.
int sample_peak(const pixel_format &format);

// One plane of a frame. Columns and rows count the plane's own pixels (a 4:2:0
// chroma plane of a 5x3 frame has 3 x 2); a semi-planar chroma plane holds a
// pair of samples per column, a packed plane all the components of its pixels.
struct plane_layout {
    int columns;
    int rows;
    std::uint64_t row_bytes; // bytes from one row's start to the next
    std::uint64_t offset;    // from the frame's first byte
    std::uint64_t bytes;     // row_bytes * rows
};

// A frame as ffmpeg writes it to a raw file: planes back to back, rows back to
// back, no padding. Subsampled chroma rounds up at odd sizes (a 5x3 4:2:0 frame
// has 3x2 chroma planes; a 5-pixel yuyv422 row is 3 groups, 12 bytes).
struct frame_layout {
    int planes; // 1 (gray, packed), 2 (semi-planar), 3 (planar YUV)
    plane_layout plane[3];
    std::uint64_t bytes; // the whole frame
};

// Fills `layout` for frames of width x height. False, leaving it untouched,
// when a dimension is outside 1..max_frame_dimension.
bool layout_frame(const pixel_format &format, int width, int height, frame_layout *layout);

// The bytes of one frame; false as layout_frame, and when the product would
// not fit 64 bits (it cannot within the accepted dimensions).
bool frame_bytes(const pixel_format &format, int width, int height, std::uint64_t *bytes);

} // namespace vqmeter

#endif
