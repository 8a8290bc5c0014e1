// Throughput of every variant of the kernels vqmeter-score adds: SSIM on whole
// 1080p luma planes of 8-bit and 10-bit samples, and the pair kernels (16-bit
// words, interleaved bytes) on 1080p-sized runs, in bytes of both inputs per
// second. Variants this CPU lacks are reported as errors rather than left out,
// so a missing one is noticed.
#include <vqmeter/pair_kernels.h>
#include <vqmeter/ssim_kernels.h>
#include <vqmeter/ssim_plane.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The 1080p plane every benchmark uses: 1920 x 1080 = 2,073,600 samples per plane.
const int width = 1920;
const int height = 1080;

// A plane and a close copy of it, as an encoder's output would be.
void fill(std::vector<unsigned char> *first, std::vector<unsigned char> *second, bool words) {
    const std::size_t samples = static_cast<std::size_t>(width) * height;
    // Bytes per sample: 10-bit samples are stored as two bytes, low byte first, so a words plane
    // takes 4,147,200 bytes.
    const std::size_t size = words ? 2 : 1;
    first->resize(samples * size);
    second->resize(samples * size);
    // A fixed seed gives every run and every variant the same data.
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < samples; ++i) {
        const unsigned a = words ? rng() % 1024 : rng() % 256;
        // XOR with 0..3 changes only the two low bits, so b stays below 1024 (or 256) like a and
        // differs from it by at most 3.
        const unsigned b = a ^ (rng() & 3);
        (*first)[i * size] = static_cast<unsigned char>(a);
        (*second)[i * size] = static_cast<unsigned char>(b);
        if (words) {
            (*first)[i * size + 1] = static_cast<unsigned char>(a >> 8);
            (*second)[i * size + 1] = static_cast<unsigned char>(b >> 8);
        }
    }
}

void ssim_plane(benchmark::State &state, std::size_t variant_index, bool words) {
    const vqmeter::ssim_kernel_variant variant = vqmeter::ssim_kernel_variant_at(variant_index);
    if (!variant.runnable) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    std::vector<unsigned char> first, second;
    fill(&first, &second, words);
    // The stride is in bytes, so it follows the storage width chosen in fill.
    const std::ptrdiff_t stride = width * (words ? 2 : 1);
    const vqmeter::ssim_constants constants = vqmeter::ssim_constants_for_bits(words ? 10 : 8);
    vqmeter::ssim_accumulator acc;
    for (auto _ : state) {
        // Restarting the accumulator each iteration makes every iteration score the whole plane
        // from the start.
        vqmeter::ssim_start(&acc, width);
        // Bands are 4 rows tall and start 4 rows apart. The 1080 rows give 270 bands that cover
        // every row, whereas a height not divisible by 4 would leave its last rows unscored.
        for (int band = 0; 4 * band + 4 <= height; ++band)
            vqmeter::ssim_add_band(variant, &acc,
                                   {first.data() + 4 * band * stride, stride,
                                    second.data() + 4 * band * stride, stride, words},
                                   constants);
        benchmark::DoNotOptimize(acc.sum);
    }
    // Counts both inputs: 2 x 2,073,600 bytes per iteration for 8-bit, and twice that for 10-bit.
    state.SetBytesProcessed(static_cast<std::int64_t>(first.size() + second.size()) *
                            static_cast<std::int64_t>(state.iterations()));
}

void pair_run(benchmark::State &state, std::size_t variant_index, bool words) {
    const vqmeter::pair_kernel_variant variant = vqmeter::pair_kernel_variant_at(variant_index);
    if (!variant.runnable) {
        state.SkipWithError("not supported by this CPU");
        return;
    }
    std::vector<unsigned char> first, second;
    fill(&first, &second, words);
    for (auto _ : state) {
        // Sums are zeroed each iteration so that every run starts from the same figures.
        vqmeter::split_sums sums{};
        // The word kernel takes a count of 16-bit words (2,073,600) and shift 0. The byte kernel
        // takes the byte count of the 8-bit plane, which is also 2,073,600.
        if (words)
            variant.words(first.data(), second.data(), first.size() / 2, 0, &sums);
        else
            variant.byte_pairs(first.data(), second.data(), first.size(), &sums);
        benchmark::DoNotOptimize(sums);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(first.size() + second.size()) *
                            static_cast<std::int64_t>(state.iterations()));
}

} // namespace

int main(int argc, char **argv) {
    // Each variant gets an 8-bit and a 10-bit SSIM benchmark, including variants this CPU cannot
    // run, which report an error when run.
    for (std::size_t v = 0; v < vqmeter::ssim_kernel_variant_count(); ++v) {
        const std::string name = vqmeter::ssim_kernel_variant_at(v).name;
        benchmark::RegisterBenchmark(("ssim/" + name + "/8bit/1080p").c_str(), ssim_plane, v,
                                     false);
        benchmark::RegisterBenchmark(("ssim/" + name + "/10bit/1080p").c_str(), ssim_plane, v,
                                     true);
    }
    // Each pair variant gets a words run over 10-bit data and a byte_pairs run over 8-bit data.
    for (std::size_t v = 0; v < vqmeter::pair_kernel_variant_count(); ++v) {
        const std::string name = vqmeter::pair_kernel_variant_at(v).name;
        benchmark::RegisterBenchmark(("words/" + name + "/1080p").c_str(), pair_run, v, true);
        benchmark::RegisterBenchmark(("byte_pairs/" + name + "/1080p").c_str(), pair_run, v, false);
    }
    benchmark::Initialize(&argc, argv);
    // Flags the library did not consume make the program exit with 1 instead of running.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
