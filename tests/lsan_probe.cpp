// Leaks on purpose, to show what scripts/lsan-suppressions.txt exempts. With
// "buffers" it leaves behind two plane buffers obtained as the tool obtains
// them, as the tool's failure paths do; with "elsewhere" it leaves 12,345 bytes
// allocated by another function of another file, which must still be reported.
#include "plane_buffers.h"

#include <cstdlib>
#include <cstring>

namespace {

// Written through a volatile so that no compiler can drop the allocations.
unsigned char *volatile last_block;

__attribute__((noinline)) void leak_elsewhere() {
    auto *block = static_cast<unsigned char *>(std::malloc(12345));
    std::memset(block, 1, 12345);
    last_block = block;
}

__attribute__((noinline)) void leave_plane_buffers() {
    last_block = obtain_plane_buffer(300 * 1024);
    last_block = obtain_plane_buffer(300 * 1024);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    if (std::strcmp(argv[1], "buffers") == 0)
        leave_plane_buffers();
    else if (std::strcmp(argv[1], "elsewhere") == 0)
        leak_elsewhere();
    else
        return 2;
    last_block = nullptr; // nothing points to the blocks any more
    return 0;
}
