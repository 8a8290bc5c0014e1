#include "plane_buffers.h"

#include <cstdlib>

namespace {

// malloc returns large blocks 16 bytes past a page, and the kernel's copy out of
// the page cache into such a destination costs far more than into an aligned one
// on some machines; a page boundary suits every read and every kernel variant.
constexpr std::size_t buffer_alignment = 4096;

} // namespace

unsigned char *obtain_plane_buffer(std::size_t bytes) {
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded =
        (bytes + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
    if (rounded < bytes || rounded == 0)
        return nullptr;
    return static_cast<unsigned char *>(std::aligned_alloc(buffer_alignment, rounded));
}

void release_plane_buffer(unsigned char *buffer) {
    std::free(buffer);
}
