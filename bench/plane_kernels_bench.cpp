// Throughput of every variant of the metric's kernel on whole luma planes, in
// bytes of both inputs per second: the variants of this build's table (c and the
// x86 ones on x86-64, c and neon on AArch64). Variants this CPU lacks are
// reported as errors rather than left out, so a missing one is noticed.
#include <vqmeter/plane_kernels.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using vqmeter::plane_kernel_variant;
using vqmeter::plane_kernel_variant_at;
using vqmeter::plane_kernel_variant_count;
using vqmeter::plane_sums;

namespace {

struct plane_size {
    const char *name;
    std::size_t width, height;
};

const plane_size plane_sizes[] = {
    {"qcif", 176, 144},
    {"1080p", 1920, 1080},
    {"2048x2048", 2048, 2048},
};

void score_plane(benchmark::State &state, std::size_t variant_index, std::size_t count) {
    const plane_kernel_variant variant = plane_kernel_variant_at(variant_index);
    if (!variant.runnable) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    // A plane and a close copy of it, as an encoder's output would be; the
    // kernels do not branch on the data, so its content hardly matters.
    std::vector<unsigned char> first(count), second(count);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < count; ++i) {
        first[i] = static_cast<unsigned char>(rng() & 0xff);
        second[i] = static_cast<unsigned char>(first[i] ^ (rng() & 3));
    }
    for (auto _ : state) {
        plane_sums sums{0, 0};
        variant.kernel(first.data(), second.data(), count, &sums);
        benchmark::DoNotOptimize(sums);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * count) *
                            static_cast<std::int64_t>(state.iterations()));
}

} // namespace

int main(int argc, char **argv) {
    for (std::size_t v = 0; v < plane_kernel_variant_count(); ++v) {
        for (const plane_size &size : plane_sizes) {
            std::string name =
                std::string("plane_kernel/") + plane_kernel_variant_at(v).name + "/" + size.name;
            benchmark::RegisterBenchmark(name.c_str(), score_plane, v, size.width * size.height);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
