// What the running x86-64 CPU (and its operating system) can execute, for the
// kernel tables that pick an instruction-set variant at run time.
#ifndef VQMETER_CPU_FEATURES_H
#define VQMETER_CPU_FEATURES_H

namespace vqmeter {

#if defined(VQMETER_X86_KERNELS)
// libgcc's feature probe (which Clang also uses on Linux) reports AVX2 and
// AVX-512 only when XGETBV shows that the operating system saves the wider
// registers, so a CPU feature alone never selects a kernel the OS cannot run.
bool cpu_has_sse2();
bool cpu_has_avx2();
bool cpu_has_avx512bw(); // AVX-512F and AVX-512BW
#endif

} // namespace vqmeter

#endif
