// Reading a byte range of an open regular file by position, whatever the
// kernel hands back per call: a pread may return fewer bytes than asked, or be
// interrupted by a signal, so one call is never taken for the whole range.
#ifndef VQMETER_READ_AT_H
#define VQMETER_READ_AT_H

#include <cstddef>
#include <cstdint>

namespace vqmeter {

// Reads exactly `length` bytes at `offset` of `fd` into `out`; false on a read
// error or when the file ends first. The file position is left as it was.
bool read_at(int fd, std::uint64_t offset, std::size_t length, unsigned char *out);

} // namespace vqmeter

#endif
