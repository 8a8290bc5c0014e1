/*
 * Turns sizes, scores and pixel formats into the phrases that probe messages share, and counts the
 * bytes of one frame in vqmeter's own 8-bit 4:2:0 layout. format_description joins a format's name
 * to a bracketed summary built up from its fields: sampling, then word storage, then layout.
 */
#include "format_text.h"

#include <cstdio>

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string score_text(double score) {
    char buffer[32];
    // Rounds to three decimals, so 0.5 becomes "0.500".
    std::snprintf(buffer, sizeof buffer, "%.3f", score);
    return buffer;
}

std::string format_description(const vqmeter::pixel_format &f) {
    // The checks run in order: one component is gray even if other fields are set, and a set
    // chroma_shift_y gives 4:2:0 whatever chroma_shift_x holds.
    std::string sampling = f.components == 1  ? "gray"
                           : f.rgb            ? "RGB"
                           : f.chroma_shift_y ? "4:2:0"
                           : f.chroma_shift_x ? "4:2:2"
                                              : "4:4:4";
    std::string text =
        std::string(f.name) + " (" + std::to_string(f.bit_depth) + "-bit " + sampling;
    if (f.bytes_per_sample == 2) {
        text += std::string(", in ") + (f.big_endian ? "big" : "little") + "-endian 16-bit words";
        // A positive shift means the bit_depth bits sit at the top of each 16-bit word.
        if (f.sample_shift > 0)
            text += " (their top " + std::to_string(f.bit_depth) + " bits)";
    }
    switch (f.layout) {
    case vqmeter::layout_planar:
        // A gray format has a single plane, so nothing is added for it.
        if (f.components > 1)
            text += ", planar";
        break;
    case vqmeter::layout_semi_planar:
        text += std::string(", semi-planar: Y, then ") + (f.v_first ? "V and U" : "U and V") +
                " interleaved";
        break;
    case vqmeter::layout_packed:
        text += std::string(", packed ") + f.packing;
        break;
    }
    return text + ")";
}

std::string twin_reason(const vqmeter::pixel_format &f) {
    if (f.rgb)
        return "the content cannot tell red from blue";
    if (f.bytes_per_sample == 2)
        return "10-bit samples in the top bits of 16-bit words read as 16-bit samples too";
    return "the content cannot tell U from V";
}

// This counts 8-bit bytes with no sample-size factor. For 1281x721 there are 923601 luma bytes,
// and each chroma plane has 923601 / 4 = 230900 bytes, which gives 1385401 in all.
std::uint64_t vqmeter_frame_bytes(int width, int height) {
    const std::uint64_t luma = std::uint64_t(width) * std::uint64_t(height);
    return luma + 2 * (luma / 4);
}
