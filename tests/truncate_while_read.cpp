// Linked into a copy of the tool (vqmeter_truncating) for the fault matrix: the
// first time an input file has delivered bytes (a block read or a window
// mapped), and before the walk uses any of them, the file is cut short. This
// is how a file that shrinks while it is read meets the tool, made
// deterministic. Set through the environment:
//   VQMETER_SEAM_READER  "blocks" or "mapped": how every input file is read
//                        (otherwise as the tool chooses)
//   VQMETER_SEAM_INPUT   which input is cut: 1 (the default) or 2
//   VQMETER_SEAM_CUT     "start": back to where the bytes just delivered begin
//                        (the default); "end-N": to N bytes short of its size
#include "input_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vqmeter::input_reader;

namespace {

[[noreturn]] void cannot_stage() {
    _exit(99); // the fault could not be staged: no outcome of the tool's to judge
}

const char *setting(const char *name, const char *otherwise) {
    const char *value = std::getenv(name);
    return value ? value : otherwise;
}

// Where the file is cut: `delivered_from` is the file offset of the first byte
// just delivered.
off_t cut_point(int fd, std::int64_t delivered_from) {
    const char *cut = setting("VQMETER_SEAM_CUT", "start");
    if (std::strcmp(cut, "start") == 0)
        return static_cast<off_t>(delivered_from);
    struct stat st;
    if (std::strncmp(cut, "end-", 4) != 0 || fstat(fd, &st) != 0)
        cannot_stage();
    const long long short_by = std::atoll(cut + 4);
    if (short_by <= 0 || short_by > st.st_size)
        cannot_stage();
    return static_cast<off_t>(st.st_size - short_by);
}

void cut_input(const input_reader *in) {
    // Inputs are told apart by the order in which they first deliver bytes,
    // which is the order of the command line.
    static int first_fd = -1;
    static bool cut = false;
    if (cut)
        return;
    if (first_fd < 0)
        first_fd = in->fd;
    const int input = in->fd == first_fd ? 1 : 2;
    if (input != std::atoi(setting("VQMETER_SEAM_INPUT", "1")))
        return;
    cut = true;
    const std::int64_t delivered_from = in->offset - static_cast<std::int64_t>(in->ready);
    // The tool holds the input read-only; its path in /proc reaches the file.
    const std::string path = "/proc/self/fd/" + std::to_string(in->fd);
    if (truncate(path.c_str(), cut_point(in->fd, delivered_from)) != 0)
        cannot_stage();
}

vqmeter::input_method forced_method() {
    const char *reader = setting("VQMETER_SEAM_READER", "");
    if (std::strcmp(reader, "blocks") == 0)
        return vqmeter::input_file_blocks;
    if (std::strcmp(reader, "mapped") == 0)
        return vqmeter::input_file_mapped;
    if (*reader != '\0')
        cannot_stage();
    return vqmeter::input_file_unchosen;
}

const bool armed =
    (vqmeter::input_fetched_hook = cut_input, vqmeter::forced_file_method = forced_method(), true);

} // namespace
