// Fuzzes the Y4M header reader on arbitrary bytes, as an untrusted file gives
// them: it must never read past them (AddressSanitizer sees the exact size),
// and what it accepts must be a header it could have read: a newline where it
// says the header ends, sizes in range, and W and H fields that say so.
#include "y4m_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The field that follows " TAG" in the header line, as the reader must have
// taken it; the last one wins.
std::string field(const std::string &line, char tag) {
    std::string value;
    std::size_t at = 0;
    while ((at = line.find(std::string(" ") + tag, at)) != std::string::npos) {
        const std::size_t end = line.find(' ', at + 1);
        value = line.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at += 1;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A copy of exactly `size` bytes, so that any read beyond them is caught.
    std::vector<unsigned char> bytes(data, data + size);
    y4m_header header;
    std::string why;
    const y4m_status status = parse_y4m_header(bytes.data(), bytes.size(), &header, &why);
    const bool magic = size >= 10 && std::memcmp(bytes.data(), "YUV4MPEG2 ", 10) == 0;
    check((status == y4m_absent) == !magic);
    if (status == y4m_malformed)
        check(!why.empty());
    if (status == y4m_ok) {
        check(header.header_bytes >= 11 && header.header_bytes <= size &&
              header.header_bytes <= y4m_max_header_bytes);
        check(bytes[header.header_bytes - 1] == '\n');
        check(std::memchr(bytes.data(), '\n', header.header_bytes - 1) == nullptr);
        check(header.width >= 1 && header.width <= y4m_max_dimension);
        check(header.height >= 1 && header.height <= y4m_max_dimension);
        const std::string line(reinterpret_cast<const char *>(bytes.data()),
                               header.header_bytes - 1);
        // Leading zeros are allowed; the value must be the field's.
        check(std::strtoll(field(line, 'W').c_str(), nullptr, 10) == header.width);
        check(std::strtoll(field(line, 'H').c_str(), nullptr, 10) == header.height);
        check(header.bits == 8 || (header.bits >= 9 && header.bits <= 16));
        // No layout takes more than four planes of 16-bit samples.
        check(header.frame_data_bytes <=
              8ull * std::uint64_t(header.width) * std::uint64_t(header.height));
    }
    // Frame headers too, wherever they start.
    const std::size_t frame = y4m_frame_header_bytes(bytes.data(), bytes.size());
    if (frame > 0) {
        check(frame >= 6 && frame <= size && frame <= y4m_max_header_bytes);
        check(bytes[frame - 1] == '\n');
        check(std::memcmp(bytes.data(), "FRAME", 5) == 0);
    }
    return 0;
}
