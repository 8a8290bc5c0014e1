#include "plane_buffers.h"

#include <cstdlib>

namespace {

// malloc returns large blocks 16 bytes past a page, and the kernel's copy out of
// the page cache into such a destination costs far more than into an aligned one
// on some machines; a page boundary suits every read and every kernel variant.
constexpr std::size_t buffer_alignment = 4096;

} // namespace

unsigned char *obtain_plane_buffer(std::size_t bytes) {
    // The allocation is never this function's last call, so that no compiler
    // turns it into a jump: the leak checker's suppression needs this function
    // on the allocating stack.
    void *block = nullptr;
    if (posix_memalign(&block, buffer_alignment, bytes) != 0)
        return nullptr;
    return static_cast<unsigned char *>(block);
}

void release_plane_buffer(unsigned char *buffer) {
    std::free(buffer);
}
