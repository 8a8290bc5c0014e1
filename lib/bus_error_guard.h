// Reading mapped bytes safely: a file that shrinks, or a device that fails,
// while it is read through a mapping raises SIGBUS at the first touch of a
// page that is gone. The guard turns that into a failed call.
#ifndef VQMETER_BUS_ERROR_GUARD_H
#define VQMETER_BUS_ERROR_GUARD_H

#include <vqmeter/plane_kernels.h>

#include <cstddef>
#include <cstdint>

namespace vqmeter {

// Runs kernel(first, second, count, sums); false when a page it read could not
// be delivered (SIGBUS), in which case sums holds no meaningful figures.
bool accumulate_guarded(plane_kernel kernel, const unsigned char *first,
                        const unsigned char *second, std::size_t count, plane_sums *sums);

// Reads one byte of every `stride` bytes of [bytes, bytes + count), adding
// them to *sum: with a stride of a page, the first touch of each page; of a
// cache line, every line, as the metric reads them. False when a page could
// not be delivered (SIGBUS).
bool touch_guarded(const unsigned char *bytes, std::size_t count, std::size_t stride,
                   std::uint64_t *sum);

// Runs work(context); false when a page it read could not be delivered
// (SIGBUS), in which case whatever it wrote holds no meaningful figures. Only
// ever on one thread at a time: the fault is turned into a return there.
bool call_guarded(void (*work)(void *), void *context);

} // namespace vqmeter

#endif
