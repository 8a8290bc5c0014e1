// How many CPUs this process may run on: the default number of threads.
#ifndef VQMETER_SCORE_AVAILABLE_CORES_H
#define VQMETER_SCORE_AVAILABLE_CORES_H

// The CPUs of this process's affinity mask (taskset, a container's cpuset),
// which may be fewer than the machine has; at least 1.
int available_cores();

#endif
