// The hot loops of the difference metrics (sum of squared differences and peak
// difference) for what the 8-bit plane kernel cannot read: samples stored in
// 16-bit little-endian words, and two chroma planes interleaved sample by
// sample (nv12, nv21, p010le, p016le). Both split a run into the samples at
// even and at odd positions and give each its own figures, which is what the
// interleaved planes need; a planar 16-bit plane adds the two halves together.
// A plain C++ reference plus instruction-set variants that give the same sums
// bit for bit, chosen once per run like the plane kernel's.
#ifndef VQMETER_PAIR_KERNELS_H
#define VQMETER_PAIR_KERNELS_H

#include <vqmeter/plane_kernels.h>

#include <cstddef>
#include <cstdint>

namespace vqmeter {

// The figures of one run split by position. Positions count from the start of
// each call, so a caller that feeds a run in pieces starts every piece on an
// even position if it keeps the halves apart.
struct split_sums {
    plane_sums even; // samples 0, 2, 4, ... (U of nv12 and p010le, V of nv21)
    plane_sums odd;  // samples 1, 3, 5, ...
    // Word kernels only: every word of both runs OR-ed together before the
    // shift, so that the caller can tell words that no sample of the format
    // could be (bits above its depth, or below a p010le sample's 6-bit shift).
    unsigned words_or;
};

// Adds `words` 16-bit little-endian words of each run (at any byte address)
// to `sums`: each sample is its word shifted right by `shift` (0..15; 6 for
// p010le), and the sums are exact for every word value: a squared difference
// is below 2^32 and a 16384 x 16384 plane has 2^28 of them, so each 64-bit sum
// stays below 2^60.
using word_kernel = void (*)(const unsigned char *first, const unsigned char *second,
                             std::size_t words, int shift, split_sums *sums);

// Adds `count` 8-bit samples of each run to `sums` (words_or is left alone).
using byte_pair_kernel = void (*)(const unsigned char *first, const unsigned char *second,
                                  std::size_t count, split_sums *sums);

// The portable references every variant is checked against.
void accumulate_words_c(const unsigned char *first, const unsigned char *second, std::size_t words,
                        int shift, split_sums *sums);
void accumulate_byte_pairs_c(const unsigned char *first, const unsigned char *second,
                             std::size_t count, split_sums *sums);

// Instruction-set variants, each in its own file compiled for its instruction
// set, in the same builds as the plane kernel's. Call them only through the
// table below, which knows whether this CPU can run them.
void accumulate_words_sse2(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums);
void accumulate_byte_pairs_sse2(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums);
void accumulate_words_avx2(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums);
void accumulate_byte_pairs_avx2(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums);
void accumulate_words_avx512bw(const unsigned char *first, const unsigned char *second,
                               std::size_t words, int shift, split_sums *sums);
void accumulate_byte_pairs_avx512bw(const unsigned char *first, const unsigned char *second,
                                    std::size_t count, split_sums *sums);
void accumulate_words_neon(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums);
void accumulate_byte_pairs_neon(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums);

// One instruction-set variant: both kernels for one instruction set.
struct pair_kernel_variant {
    const char *name; // "c", "sse2", "avx2", "avx512bw", "neon"
    word_kernel words;
    byte_pair_kernel byte_pairs;
    bool runnable; // supported by this CPU (always so for "c" and "neon")
};

// The best variant this CPU supports, picked on first use.
pair_kernel_variant active_pair_kernels();

// Every variant of this build, the C reference first, then in rising
// instruction-set order, as plane_kernel_variant_at lists them.
std::size_t pair_kernel_variant_count();
pair_kernel_variant pair_kernel_variant_at(std::size_t index);

} // namespace vqmeter

#endif
