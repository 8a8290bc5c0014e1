// What a file's bytes say about how its samples are stored, and which formats
// that rules out.
#include <vqmeter/content_check.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vqmeter {

namespace {

// Words of 10- or 12-bit samples: the high bytes stay within 0..3 or 0..15
// while the low ones range at least this many times wider. 8-bit content has
// the same range at odd and even offsets.
constexpr int low_byte_margin = 4;
// Words widened from 8 bits by repeating the byte (v * 257): every word that
// differs from the one before is two equal bytes, and at least this share of
// the words do (8-bit pictures of flat bars as wide as an even number of
// samples change only at their edges, which are pairs).
constexpr double least_changes = 0.01;
// Low bytes that are the noise below a 16-bit sample's top bits: rougher, at
// one word and at two, than the high bytes by this factor (8-bit content is
// as smooth at odd offsets as at even ones; packed 4:2:2 alternates a smooth
// component with one that repeats every second word).
constexpr double low_roughness = 2.0;
constexpr std::size_t least_rough_words = 1024;
// Even and odd bytes whose values are distributed this unlike (the share of
// bytes that would have to change value to make the two alike) are not one
// plane of 8-bit samples, where a sample and its neighbour are alike and each
// lies at an even offset as often as at an odd one: ffmpeg's 16-bit words of
// 8-bit pictures have low bytes mostly 0, or a few values unrelated to the
// high ones. 8-bit planes of ffmpeg's sources stay below 0.15; 16-bit words
// other than the paired ones above 0.4.
constexpr double unalike_parities = 0.4;
// Low bytes 0 in most words, and in this share of the words more often than
// high ones: ffmpeg's widening of 8-bit samples (a few low bytes of rounding
// at edges) and of pictures converted from RGB (0 for most colours), whose
// high bytes are 0 only where the picture is black. Unlike spreads alone do
// not rule out a plane of 8-bit samples: a small picture repeated (16x16
// frames with fixed noise) spreads its few hundred even and odd samples as
// unlike as 16-bit words do.
constexpr double zero_lead = 0.4;
// Bytes that alternate between two kinds of sample from word to word: unlike
// their neighbours by this factor more than the byte two words on (packed
// 4:2:2's chroma, U then V); bytes that vary by less than least_variation on
// average vary not at all.
constexpr double alternation = 1.3;
constexpr double least_variation = 0.5;
// Words whose low byte follows the high one: at least this share of them
// carry their high byte's commonest low byte (ffmpeg's p016le of its life
// source: 0.76; 8-bit noise in a tiny repeated picture: 0.53).
constexpr double least_followed = 0.65;
// Fewer words than this leave the two distributions too uncertain to compare.
constexpr std::size_t least_parity_words = 2048;
// Fewer words than this are too few to tell 8-bit samples from 16-bit words
// by their look alone (a tiny dark frame has high bytes within 0..3 too).
constexpr std::uint64_t least_judged_words = 256;

// `paired`: every word two equal bytes, which is both 16-bit samples widened
// from 8 bits and an 8-bit picture whose samples come in equal pairs (flat
// bars with edges at even columns): the content decides.
enum storage_kind { eight_bit, le_ten, le_twelve, be_ten, top_ten, sixteen_bit, paired };

storage_kind kind_of(const sample_storage &s) {
    if (s.high_max <= 3 && s.low_max > 3 * low_byte_margin)
        return le_ten;
    if (s.high_max > 3 && s.high_max <= 15 && s.low_max > 15 * low_byte_margin)
        return le_twelve;
    if (s.low_bytes_zero)
        return sixteen_bit;
    if (s.low_max <= 3 && s.high_max > 3 * low_byte_margin)
        return be_ten;
    if (s.low_six_bits_zero)
        return top_ten;
    if (s.bytes_paired)
        return paired;
    return eight_bit;
}

// How many words a 16-bit running count or sum may take before it could
// wrap: a count grows by at most 1 a word, a sum of byte differences by at
// most 255. Kept in 16 bits, the compiler holds 16 or 32 of them in a vector
// register instead of 4 or 8 64-bit ones, and the scan of a few MiB costs a
// fraction of a millisecond.
constexpr std::size_t count_block = 65535;
constexpr std::size_t sum_block = 257;

// What one pass over the words gathers: the largest bytes, the bits set in
// the low bytes, and the words unlike the one before.
struct word_figures {
    unsigned char low_max = 0, high_max = 0;
    unsigned char low_bits = 0;    // every low byte OR-ed
    unsigned char low_changes = 0; // every low byte XOR the first, OR-ed
    std::uint64_t changed = 0;     // words unlike the one before
    std::uint64_t paired = 0;      // of those, words of two equal bytes
};

word_figures gather_words(const unsigned char *bytes, std::size_t words) {
    word_figures f;
    const unsigned char first_low = bytes[0];
    unsigned char low_max = bytes[0], high_max = bytes[1], low_bits = bytes[0], low_changes = 0;
    for (std::size_t start = 1; start < words; start += count_block) {
        const std::size_t end = std::min(words, start + count_block);
        std::uint16_t changed = 0, paired = 0;
        for (std::size_t i = start; i < end; ++i) {
            const unsigned char low = bytes[2 * i], high = bytes[2 * i + 1];
            low_max = std::max(low_max, low);
            high_max = std::max(high_max, high);
            low_bits = static_cast<unsigned char>(low_bits | low);
            low_changes = static_cast<unsigned char>(low_changes | (low ^ first_low));
            const std::uint16_t change =
                std::uint16_t((low != bytes[2 * i - 2]) | (high != bytes[2 * i - 1]));
            changed = std::uint16_t(changed + change);
            paired = std::uint16_t(paired + (change & std::uint16_t(low == high)));
        }
        f.changed += changed;
        f.paired += paired;
    }
    f.low_max = low_max;
    f.high_max = high_max;
    f.low_bits = low_bits;
    f.low_changes = low_changes;
    return f;
}

struct roughness {
    std::uint64_t low1 = 0;  // low bytes against the word before
    std::uint64_t low2 = 0;  // low bytes against the word two before
    std::uint64_t high1 = 0; // high bytes against the word before
    std::uint64_t high2 = 0; // high bytes against the word two before
};

unsigned char byte_distance(unsigned char a, unsigned char b) {
    return static_cast<unsigned char>(a > b ? a - b : b - a);
}

roughness measure_roughness(const unsigned char *bytes, std::size_t words) {
    roughness r;
    for (std::size_t start = 2; start < words; start += sum_block) {
        const std::size_t end = std::min(words, start + sum_block);
        std::uint16_t low1 = 0, low2 = 0, high1 = 0, high2 = 0;
        for (std::size_t i = start; i < end; ++i) {
            low1 = std::uint16_t(low1 + byte_distance(bytes[2 * i], bytes[2 * i - 2]));
            low2 = std::uint16_t(low2 + byte_distance(bytes[2 * i], bytes[2 * i - 4]));
            high1 = std::uint16_t(high1 + byte_distance(bytes[2 * i + 1], bytes[2 * i - 1]));
            high2 = std::uint16_t(high2 + byte_distance(bytes[2 * i + 1], bytes[2 * i - 3]));
        }
        r.low1 += low1;
        r.low2 += low2;
        r.high1 += high1;
        r.high2 += high2;
    }
    return r;
}

// How the values of the even and the odd bytes are spread, from every
// `stride`-th word of the first `words`: a histogram cannot be vectorised, and
// a sample of at most parity_sample words tells the spreads as well.
struct parities {
    std::uint64_t words = 0;     // words sampled
    std::uint64_t apart = 0;     // the sum over byte values of |even count - odd count|
    std::uint64_t low_zero = 0;  // even bytes that are 0
    std::uint64_t high_zero = 0; // odd bytes that are 0
};

constexpr std::size_t parity_sample = std::size_t(1) << 16;

parities compare_parities(const unsigned char *bytes, std::size_t words) {
    parities p;
    const std::size_t stride = std::max<std::size_t>(1, words / parity_sample);
    std::uint32_t even[256] = {}, odd[256] = {};
    for (std::size_t i = 0; i < words; i += stride) {
        ++even[bytes[2 * i]];
        ++odd[bytes[2 * i + 1]];
        ++p.words;
    }
    for (int v = 0; v < 256; ++v)
        p.apart += even[v] > odd[v] ? even[v] - odd[v] : odd[v] - even[v];
    p.low_zero = even[0];
    p.high_zero = odd[0];
    return p;
}

// Whether each high byte comes with one low byte nearly always, over every
// `stride`-th word of the first `words`: the words of a picture of a few
// colours converted to 16 bits, each colour's low byte its fraction. Bytes of
// 8-bit samples side by side pair at random.
bool low_follows_high(const unsigned char *bytes, std::size_t words) {
    const std::size_t stride = std::max<std::size_t>(1, words / parity_sample);
    std::vector<std::uint32_t> pairs(256 * 256);
    std::uint64_t sampled = 0;
    for (std::size_t i = 0; i < words; i += stride, ++sampled)
        ++pairs[std::size_t(bytes[2 * i + 1]) << 8 | bytes[2 * i]];
    std::uint64_t followed = 0; // words whose low byte is their high byte's commonest
    for (std::size_t high = 0; high < 256; ++high)
        followed += *std::max_element(pairs.begin() + std::ptrdiff_t(high << 8),
                                      pairs.begin() + std::ptrdiff_t((high + 1) << 8));
    return double(followed) >= least_followed * double(sampled);
}

} // namespace

// The storage is read on every input vqmeter-score checks, so it must cost
// little next to reading a frame: branch-free loops over bytes that the
// compiler vectorises, every total exact.
sample_storage inspect_storage(const unsigned char *bytes, std::size_t size) {
    sample_storage s;
    const std::size_t words = size / 2;
    s.words = words;
    if (words == 0)
        return s;
    const word_figures f = gather_words(bytes, words);
    s.low_max = f.low_max;
    s.high_max = f.high_max;
    s.low_six_bits_zero = (f.low_bits & 0x3f) == 0 && f.low_changes != 0;
    s.low_bytes_zero = f.low_bits == 0 && f.high_max > 0;
    s.bytes_paired = double(f.changed) >= least_changes * double(words) && f.paired == f.changed;
    // Roughness of the low and high bytes, over at most the first 1 MiB of words.
    const std::size_t rough_words = std::min<std::size_t>(words, std::size_t(1) << 19);
    const roughness r = measure_roughness(bytes, rough_words);
    s.low_bytes_rough = rough_words >= least_rough_words &&
                        double(std::min(r.low1, r.low2)) >
                            low_roughness * double(r.high1) + 2.0 * double(rough_words);
    const auto steady = [&](std::uint64_t one, std::uint64_t two) {
        return double(two) >= least_variation * double(rough_words) &&
               double(one) <= alternation * double(two) + least_variation * double(rough_words);
    };
    const parities p = compare_parities(bytes, rough_words);
    s.parities_unalike =
        p.words >= least_parity_words && double(p.apart) > 2.0 * unalike_parities * double(p.words);
    s.bytes_steady = s.parities_unalike && steady(r.low1, r.low2) && steady(r.high1, r.high2) &&
                     low_follows_high(bytes, rough_words);
    s.low_bytes_mostly_zero =
        s.parities_unalike && 2 * p.low_zero > p.words &&
        double(p.low_zero) > double(p.high_zero) + zero_lead * double(p.words);
    return s;
}

bool storage_admits(const sample_storage &s, const pixel_format &format) {
    const storage_kind kind = kind_of(s);
    // Low bytes much rougher than the high ones are the low bits of 16-bit
    // words: in 8-bit planes a byte's neighbours are samples of the same
    // kind, as smooth at odd offsets as at even ones. Packed 4:2:2 can put
    // a detailed luma at even offsets and flat chroma at odd ones.
    // Low bytes mostly 0 where the high ones are not are no plane's 8-bit
    // samples, though they may be packed 4:2:2's luma and chroma or a
    // semi-planar picture's U and V.
    if (format.bytes_per_sample == 1)
        return kind == paired ||
               (kind == eight_bit && (!s.low_bytes_rough || format.layout == layout_packed) &&
                !(s.low_bytes_mostly_zero && format.layout == layout_planar));
    if (format.big_endian)
        return kind == be_ten && format.bit_depth == 10;
    // Words of 16 bits: widened from 8, or with low bits that are noise.
    // Even and odd bytes unlike and neither alternating from word to word
    // are 16-bit words too (ffmpeg's p016le of an RGB source: low bytes the
    // fractions of a few colours, not mostly 0): packed 4:2:2's chroma
    // alternates U and V, or stays one value where the picture is grey.
    const bool sixteen = kind == sixteen_bit || kind == paired ||
                         (kind == eight_bit && (s.low_bytes_rough || s.low_bytes_mostly_zero ||
                                                (s.parities_unalike && s.bytes_steady)));
    if (format.sample_shift > 0) // p010le: 10 bits at the top of the word
        return kind == top_ten || sixteen;
    switch (format.bit_depth) {
    case 10:
        return kind == le_ten;
    case 12:
        return kind == le_twelve;
    default: // p010le's words read as 16-bit samples too
        return sixteen || kind == top_ten;
    }
}

bool storage_rules_out(const sample_storage &s, const pixel_format &format) {
    if (format.bytes_per_sample == 1 || format.big_endian)
        return s.words >= least_judged_words && (!storage_admits(s, format) || s.low_bytes_rough);
    // A word is a sample when no bit is set above the format's top bit (ffmpeg
    // fills p010le's low 6 bits from the sample's own top bits).
    const int top = format.bit_depth + format.sample_shift;
    return top < 16 && s.high_max > ((1 << top) - 1) >> 8;
}

int storage_bit_depth(const sample_storage &s) {
    switch (kind_of(s)) {
    case le_ten:
    case be_ten:
    case top_ten:
        return 10;
    case le_twelve:
        return 12;
    case sixteen_bit:
    case paired:
        return 16;
    case eight_bit:
        break;
    }
    return s.low_bytes_rough ? 16 : 8;
}

const char *storage_description(const sample_storage &s) {
    switch (kind_of(s)) {
    case le_ten:
        return "10-bit samples in little-endian 16-bit words";
    case le_twelve:
        return "12-bit samples in little-endian 16-bit words";
    case be_ten:
        return "10-bit samples in big-endian 16-bit words";
    case top_ten:
        return "10-bit samples in the top bits of 16-bit words";
    case sixteen_bit:
        return "16-bit samples";
    case paired:
        return "16-bit samples widened from 8 bits, or 8-bit samples in equal pairs";
    case eight_bit:
        break;
    }
    if (s.low_bytes_rough)
        return "16-bit samples";
    return s.parities_unalike ? "16-bit samples, or packed 8-bit ones (even and odd bytes unlike)"
                              : "8-bit samples";
}

} // namespace vqmeter
