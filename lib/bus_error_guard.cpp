// The SIGBUS handler jumps back into accumulate_guarded, which reports the
// failure; it is armed only while mapped bytes are scored, so a SIGBUS anywhere
// else still ends the process as it always would.
#include "bus_error_guard.h"

#include <csetjmp>
#include <csignal>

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

} // namespace

bool accumulate_guarded(plane_kernel kernel, const unsigned char *first,
                        const unsigned char *second, std::size_t count, plane_sums *sums) {
    install_handler();
    if (sigsetjmp(bus_error_return, 0) != 0) {
        armed = 0;
        return false;
    }
    armed = 1;
    kernel(first, second, count, sums);
    armed = 0;
    return true;
}

bool call_guarded(void (*work)(void *), void *context) {
    install_handler();
    if (sigsetjmp(bus_error_return, 0) != 0) {
        armed = 0;
        return false;
    }
    armed = 1;
    work(context);
    armed = 0;
    return true;
}

} // namespace vqmeter
