/*
 * Counts the CPUs in this process's affinity mask, else the online processors, else 1, so the
 * result is never below one.
 */
#include "available_cores.h"

#include <sched.h>
#include <unistd.h>

int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
