// Linked into a copy of the tool (vqmeter_truncating) for the fault matrix: the
// first time a window of an input has been mapped, and before the walk scores
// any of it, the file is cut back to where that window starts, so every page of
// the window is gone when the walk reaches it. This is how a file that shrinks
// while it is read meets the tool, made deterministic.
#include "input_reader.h"

#include <string>
#include <unistd.h>

using vqmeter::input_reader;
using vqmeter::window_mapped_hook;

namespace {

void cut_input(const input_reader *in) {
    static bool cut = false;
    if (cut)
        return;
    cut = true;
    // The tool holds the input read-only; its path in /proc reaches the file.
    const std::string path = "/proc/self/fd/" + std::to_string(in->fd);
    if (truncate(path.c_str(), static_cast<off_t>(in->window_offset)) != 0)
        _exit(99); // the fault could not be staged: no outcome of the tool's to judge
}

const bool armed = (window_mapped_hook = cut_input, true);

} // namespace
