// Recognising and reading the stream header of a YUV4MPEG2 (Y4M) file, a format
// often mistaken for raw YUV. The bytes come from an untrusted file: every
// field is checked and nothing is read beyond `size`.
#ifndef VQMETER_PROBE_Y4M_HEADER_H
#define VQMETER_PROBE_Y4M_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

// The longest stream or frame header line accepted.
constexpr std::size_t y4m_max_header_bytes = 4096;
// The largest width or height accepted.
constexpr int y4m_max_dimension = 1 << 16;

struct y4m_header {
    int width = 0;
    int height = 0;
    std::string chroma = "420jpeg"; // the C field; Y4M's default when absent
    std::string frame_rate;         // the F field as written ("25:1"), empty if absent
    char interlacing = '?';         // the I field: p, t, b or m; '?' if absent
    std::size_t header_bytes = 0;   // the stream header, its newline included
    // Bytes of samples in a frame for this chroma layout and sample size; 0
    // when the layout is one this parser does not know.
    std::uint64_t frame_data_bytes = 0;
    int bits = 8; // sample depth that the chroma field names
};

enum y4m_status {
    y4m_absent,    // no "YUV4MPEG2 " magic: not a Y4M file
    y4m_ok,        // header read into `header`
    y4m_malformed, // the magic, then something that is not a valid header; `why` says what
};

y4m_status parse_y4m_header(const unsigned char *bytes, std::size_t size, y4m_header *header,
                            std::string *why);

// The length of the frame header ("FRAME", optional fields, newline) that
// starts `bytes`, or 0 when `bytes` does not start with a complete one.
std::size_t y4m_frame_header_bytes(const unsigned char *bytes, std::size_t size);

#endif
