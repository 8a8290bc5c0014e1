// Words and figures the probe's messages share.
#ifndef VQMETER_PROBE_FORMAT_TEXT_H
#define VQMETER_PROBE_FORMAT_TEXT_H

#include <vqmeter/content_check.h>
#include <vqmeter/pixel_format.h>

#include <cstdint>
#include <string>

// "1280x720".
std::string size_text(int width, int height);

// A score with three decimals.
std::string score_text(double score);

// "nv12 (8-bit 4:2:0, semi-planar: Y, then U and V interleaved)".
std::string format_description(const vqmeter::pixel_format &format);

// Why a format cannot be told from its twin: "the content cannot tell U from V".
std::string twin_reason(const vqmeter::pixel_format &format);

// A frame in vqmeter's own layout: width x height luma bytes and two chroma
// planes of width x height / 4 bytes (rounded down at odd sizes).
std::uint64_t vqmeter_frame_bytes(int width, int height);

#endif
