// The SIGBUS handler jumps back into the guarded call, which reports the
// failure; it is armed only while mapped bytes are read, so a SIGBUS anywhere
// else still ends the process as it always would.
#include "bus_error_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace vqmeter {

namespace {

sigjmp_buf bus_error_return;
volatile sig_atomic_t armed = 0;

void on_bus_error(int signal_number) {
    if (armed)
        siglongjmp(bus_error_return, 1);
    // Not ours: let the default action end the process.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handler() {
    static bool installed = false;
    if (installed)
        return;
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: the jump leaves the handler without restoring the signal
    // mask (sigsetjmp below saves none, which spares a system call per plane),
    // so SIGBUS must not be blocked while the handler runs.
    action.sa_flags = SA_NODEFER;
    sigaction(SIGBUS, &action, nullptr);
    installed = true;
}

// Runs read_bytes() with the handler armed; false if it raised SIGBUS.
template <typename Reading> bool run_guarded(Reading read_bytes) {
    install_handler();
    if (sigsetjmp(bus_error_return, 0) != 0) {
        armed = 0;
        return false;
    }
    armed = 1;
    read_bytes();
    armed = 0;
    return true;
}

} // namespace

bool accumulate_guarded(plane_kernel kernel, const unsigned char *first,
                        const unsigned char *second, std::size_t count, plane_sums *sums) {
    return run_guarded([&] { kernel(first, second, count, sums); });
}

bool touch_guarded(const unsigned char *bytes, std::size_t count, std::size_t stride,
                   std::uint64_t *sum) {
    return run_guarded([&] {
        const auto address = reinterpret_cast<std::uintptr_t>(bytes);
        std::uint64_t total = 0;
        for (std::size_t at = 0; at < count; at += stride) {
            // Asked for ahead, as the metric's kernels do (kernel_prefetch_distance);
            // a prefetch never faults, past the end of a mapping either.
            __builtin_prefetch(
                reinterpret_cast<const void *>(address + at + kernel_prefetch_distance));
            total += bytes[at];
        }
        *sum += total;
    });
}

bool call_guarded(void (*work)(void *), void *context) {
    return run_guarded([&] { work(context); });
}

} // namespace vqmeter
