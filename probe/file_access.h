// The probe's only contact with the operating system: finding out what a path
// names without consuming it, and reading bytes at given offsets.
#ifndef VQMETER_PROBE_FILE_ACCESS_H
#define VQMETER_PROBE_FILE_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <string>

enum file_kind {
    kind_regular,
    kind_missing, // the path cannot be opened or looked up; `reason` says why
    kind_directory,
    kind_fifo,        // a named pipe, or a pipe reached through /dev/stdin or /proc
    kind_char_device, // /dev/zero, a terminal
    kind_block_device,
    kind_socket,
    kind_other
};

struct open_file {
    int descriptor = -1;
    file_kind kind = kind_missing;
    std::uint64_t size = 0; // of a regular file
    std::string reason;     // why the path could not be opened, for kind_missing
};

// Looks at `path` (following symbolic links) and opens it only if it is a
// regular file. A pipe or device is never opened for reading, so it is neither
// consumed nor waited on.
open_file open_for_probe(const std::string &path);

// Reads exactly `length` bytes at `offset` into `out`; false on a read error or
// when the file ends first.
bool read_at(const open_file &file, std::uint64_t offset, std::size_t length, unsigned char *out);

void close_file(open_file *file);

// "a directory", "a pipe (FIFO)", ...: for messages.
const char *kind_name(file_kind kind);

#endif
