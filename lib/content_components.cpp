#include "content_components.h"

#include <cstring>

namespace vqmeter {

namespace {

// Component letters in the order they are measured.
const char *measured_order(const pixel_format &format) {
    return format.rgb ? "GRB" : "YUV";
}

} // namespace

int component_layouts(const pixel_format &format, const frame_layout &frame,
                      component_layout out[3]) {
    const std::uint64_t sample = std::uint64_t(format.bytes_per_sample);
    switch (format.layout) {
    case layout_planar:
        for (int p = 0; p < frame.planes; ++p) {
            const plane_layout &plane = frame.plane[p];
            out[p] = {plane.offset, plane.row_bytes, sample, plane.columns, plane.rows};
        }
        return frame.planes;
    case layout_semi_planar: {
        const plane_layout &luma = frame.plane[0];
        const plane_layout &chroma = frame.plane[1];
        out[0] = {luma.offset, luma.row_bytes, sample, luma.columns, luma.rows};
        const std::uint64_t u = format.v_first ? sample : 0;
        out[1] = {chroma.offset + u, chroma.row_bytes, 2 * sample, chroma.columns, chroma.rows};
        out[2] = {chroma.offset + sample - u, chroma.row_bytes, 2 * sample, chroma.columns,
                  chroma.rows};
        return 3;
    }
    case layout_packed: {
        // A group holds the pixels that share chroma; each letter of the
        // packing is one sample of it, in storage order.
        const plane_layout &plane = frame.plane[0];
        const std::size_t group = std::strlen(format.packing);
        const int groups =
            (plane.columns + (1 << format.chroma_shift_x) - 1) >> format.chroma_shift_x;
        const char *order = measured_order(format);
        for (int k = 0; k < 3; ++k) {
            const char *first = std::strchr(format.packing, order[k]);
            const std::uint64_t at = std::uint64_t(first - format.packing);
            int count = 0;
            for (std::size_t i = 0; i < group; ++i)
                count += format.packing[i] == order[k];
            if (first == nullptr || count == 0)
                return 0; // a packing without this component: no reading of it
            // Luma has a sample per pixel; chroma one per group.
            const int columns = count > 1 ? plane.columns : groups;
            out[k] = {at * sample, plane.row_bytes, group * sample / std::uint64_t(count), columns,
                      plane.rows};
        }
        return 3;
    }
    }
    return 0;
}

sample_reader reader_for(const pixel_format &format) {
    sample_reader r;
    r.bytes_per_sample = format.bytes_per_sample;
    r.big_endian = format.big_endian;
    r.shift = format.sample_shift;
    r.scale = format.bit_depth > 8 ? 1.0 / double(1 << (format.bit_depth - 8)) : 1.0;
    return r;
}

} // namespace vqmeter
