// Reading the headers of a YUV4MPEG2 (Y4M) stream: the stream header that
// starts the file and the FRAME header before each frame's samples. The bytes
// come from an untrusted file: every field is checked, numbers for overflow,
// and nothing is read beyond `size`.
#ifndef VQMETER_Y4M_HEADER_H
#define VQMETER_Y4M_HEADER_H

#include <vqmeter/pixel_format.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vqmeter {

// The longest stream or frame header line accepted, its newline included.
constexpr std::size_t y4m_max_header_bytes = 4096;

struct y4m_header {
    int width = 0;  // 1..max_frame_dimension
    int height = 0; // 1..max_frame_dimension
    // The C field's value as written, without its C ("420mpeg2", "mono16");
    // "420jpeg", Y4M's default, when the header has none.
    std::string colour = "420jpeg";
    // The table's format for that colour: yuv420p for 420jpeg, 420mpeg2,
    // 420paldv and 420; yuv422p10le for 422p10; gray16le for mono16. Null for
    // a colour Y4M knows but the table does not (411, 444alpha, the 9- and
    // 14-bit forms): such a header is read, its frames cannot be.
    const pixel_format *format = nullptr;
    // The F field: frames per second as a ratio; 0:0 when absent or unknown.
    std::uint32_t rate_numerator = 0;
    std::uint32_t rate_denominator = 0;
    // The A field: the pixel aspect ratio; 0:0 when absent or unknown.
    std::uint32_t aspect_numerator = 0;
    std::uint32_t aspect_denominator = 0;
    // The I field: 'p' progressive, 't' top field first, 'b' bottom field
    // first, 'm' mixed (each FRAME header says); '?' when absent or unknown.
    char interlacing = '?';
    std::size_t header_bytes = 0;       // the stream header, its newline included
    std::uint64_t frame_data_bytes = 0; // samples of one frame; 0 when `format` is null
};

enum y4m_status {
    y4m_absent,    // no "YUV4MPEG2 " signature: not a Y4M stream
    y4m_ok,        // the header was read into `header`
    y4m_malformed, // the signature, then no valid header; `why` says what is wrong
};

// Reads the stream header at the start of `bytes`. Refused (y4m_malformed):
// no newline within y4m_max_header_bytes, an empty field (two spaces, a space
// before the newline), a missing, zero or too large W or H, a number that is
// not plain digits or does not fit, a ratio of a zero and a non-zero term, an
// I other than p, t, b, m or ?, a colour Y4M does not know, and any of W, H,
// C, F, A, I given twice. Other fields (X and later additions) are skipped.
// `header` and `why` are written only on y4m_ok and y4m_malformed respectively.
y4m_status parse_y4m_header(const unsigned char *bytes, std::size_t size, y4m_header *header,
                            std::string *why);

enum y4m_frame_status {
    y4m_frame_ok,         // `length` is the header's bytes, its newline included
    y4m_frame_incomplete, // a valid start, but `size` ends before its newline
    y4m_frame_bad,        // not a FRAME header (or longer than y4m_max_header_bytes)
};

// Reads the FRAME header at the start of `bytes`: "FRAME", then either a
// newline or fields (such as "Ip", "Xname=value"), each after one space, then
// a newline. A reader skips it and takes the frame's samples after it.
y4m_frame_status parse_y4m_frame_header(const unsigned char *bytes, std::size_t size,
                                        std::size_t *length);

} // namespace vqmeter

#endif
