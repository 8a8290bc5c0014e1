// Fuzzes the Y4M header reader on arbitrary bytes, as an untrusted file gives
// them: it must never read past them (AddressSanitizer sees the exact size),
// and what it accepts must be a header it could have read: a newline where it
// says the header ends, sizes in range, W and H fields that say so, each once,
// and a frame size that is the table's for the format it names.
#include <vqmeter/y4m_header.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

using namespace vqmeter;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The fields of the header line after its signature, split at spaces.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::size_t at = 10;
    while (at <= line.size()) {
        const std::size_t end = line.find(' ', at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A copy of exactly `size` bytes, so that any read beyond them is caught.
    std::vector<unsigned char> bytes(data, data + size);
    y4m_header header;
    std::string why;
    const y4m_status status = parse_y4m_header(bytes.data(), bytes.size(), &header, &why);
    const bool signature = size >= 10 && std::memcmp(bytes.data(), "YUV4MPEG2 ", 10) == 0;
    check((status == y4m_absent) == !signature);
    if (status == y4m_malformed)
        check(!why.empty());
    if (status == y4m_ok) {
        check(header.header_bytes >= 11 && header.header_bytes <= size &&
              header.header_bytes <= y4m_max_header_bytes);
        check(bytes[header.header_bytes - 1] == '\n');
        check(std::memchr(bytes.data(), '\n', header.header_bytes - 1) == nullptr);
        check(header.width >= 1 && header.width <= max_frame_dimension);
        check(header.height >= 1 && header.height <= max_frame_dimension);
        const std::string line(reinterpret_cast<const char *>(bytes.data()),
                               header.header_bytes - 1);
        int widths = 0, heights = 0;
        for (const std::string &field : fields(line)) {
            check(!field.empty());
            // Leading zeros are allowed; the value must be the field's.
            if (field[0] == 'W') {
                ++widths;
                check(std::strtoll(field.c_str() + 1, nullptr, 10) == header.width);
            } else if (field[0] == 'H') {
                ++heights;
                check(std::strtoll(field.c_str() + 1, nullptr, 10) == header.height);
            } else if (field[0] == 'C') {
                check(field.substr(1) == header.colour);
            }
        }
        check(widths == 1 && heights == 1);
        check((header.rate_numerator == 0) == (header.rate_denominator == 0));
        check((header.aspect_numerator == 0) == (header.aspect_denominator == 0));
        std::uint64_t expected = 0;
        if (header.format)
            check(frame_bytes(*header.format, header.width, header.height, &expected));
        check(header.frame_data_bytes == expected);
    }
    // Frame headers too, wherever they start.
    std::size_t frame = 0;
    const y4m_frame_status frame_status =
        parse_y4m_frame_header(bytes.data(), bytes.size(), &frame);
    if (frame_status == y4m_frame_ok) {
        check(frame >= 6 && frame <= size && frame <= y4m_max_header_bytes);
        check(bytes[frame - 1] == '\n');
        check(std::memchr(bytes.data(), '\n', frame - 1) == nullptr);
        check(std::memcmp(bytes.data(), "FRAME", 5) == 0);
    } else if (frame_status == y4m_frame_incomplete) {
        check(size < y4m_max_header_bytes);
        check(size == 0 || std::memchr(bytes.data(), '\n', size) == nullptr);
    }
    return 0;
}
