/*
 * Generates deterministic planar 4:2:0 test frames and distorted copies of them: a luma plane of
 * width x height bytes followed by two chroma planes of a quarter of that size each, with sizes
 * given by frame_bytes. generate_frame fills each plane through generate_plane, whose samples come
 * only from integer waves and a hash of position, frame and plane, so equal arguments always give
 * equal bytes. distort_frame either blurs each plane separately with blur_plane, or changes the
 * frame byte by byte with seeded noise or with quantisation.
 */
#include "sequence_gen.h"

#include <algorithm>
#include <vector>

namespace {

// A 32-bit integer hash built from xor-shifts and multiplications; unsigned multiplication wraps
// modulo 2^32, so the result is fully defined for every input.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Rises from 0 to half_period, then falls back, for t >= 0; with half_period 3, t = 0..6 gives 0,
// 1, 2, 3, 2, 1, 0.
int triangle(int t, int half_period) {
    int m = t % (2 * half_period);
    return m < half_period ? m : 2 * half_period - m;
}

unsigned char clamp_sample(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One plane of the reference: smooth waves plus fine texture, all drifting with
// the frame number so that consecutive frames differ like real motion.
void generate_plane(unsigned char *out, std::size_t size, int row_width, int frame, int plane) {
    // A chroma plane of a width-1 frame has row width 1 / 2 = 0; using 1 instead keeps the
    // divisions below defined.
    const int w = row_width > 0 ? row_width : 1;
    // Luma drifts two samples a frame and chroma one, so frames differ in both planes.
    const int dx = frame * (plane == 0 ? 2 : 1);
    const int dy = frame;
    for (std::size_t i = 0; i < size; ++i) {
        int x = static_cast<int>(i % static_cast<std::size_t>(w)) + dx;
        int y = static_cast<int>(i / static_cast<std::size_t>(w)) + dy;
        int wave = plane == 0 ? triangle(x, 37) * 3 + triangle(y + x / 3, 23) * 4
                              : triangle(x + 11 * plane, 19) * 3 + triangle(y, 29) * 2 + 40;
        int texture = static_cast<int>(mix(static_cast<std::uint32_t>(x) * 7919U ^
                                           static_cast<std::uint32_t>(y) * 104729U ^
                                           static_cast<std::uint32_t>(plane)) %
                                       32U);
        // The luma wave reaches at most 37 * 3 + 23 * 4 = 203 and the chroma wave 155. Halved,
        // plus texture up to 31, plus 8, samples stay within 8..140, so the clamp never changes
        // them.
        out[i] = clamp_sample(wave / 2 + texture + 8);
    }
}

void blur_plane(const unsigned char *in, unsigned char *out, std::size_t size, int row_width,
                int passes) {
    // [1 2 1] / 4 along each row; the row ends repeat their edge sample.
    const std::size_t w = static_cast<std::size_t>(row_width > 0 ? row_width : 1);
    // Each pass reads only cur and writes next, then swaps them, so a pass never reads samples it
    // has already blurred.
    std::vector<unsigned char> cur(in, in + size), next(size);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t x = i % w;
            int left = cur[x > 0 ? i - 1 : i];
            // The i + 1 < size test covers a last row shorter than w, which happens when size is
            // not a multiple of the row width.
            int right = cur[x + 1 < w && i + 1 < size ? i + 1 : i];
            // Adding 2 rounds to the nearest value: 10, 10, 11 gives (10 + 20 + 11 + 2) / 4 = 43 /
            // 4 = 10.
            next[i] = static_cast<unsigned char>((left + 2 * cur[i] + right + 2) / 4);
        }
        cur.swap(next);
    }
    std::copy(cur.begin(), cur.end(), out);
}

} // namespace

std::size_t frame_bytes(int width, int height) {
    std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Each chroma plane is luma / 4, rounded down. A 5x3 frame is 15 + 2 * 3 = 21 bytes.
    return luma + 2 * (luma / 4);
}

void generate_frame(int width, int height, int frame, unsigned char *out) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    generate_plane(out, luma, width, frame, 0);
    // With an odd width, luma / 4 need not be a whole number of rows of width / 2, so the last
    // chroma row is short.
    generate_plane(out + luma, luma / 4, width / 2, frame, 1);
    generate_plane(out + luma + luma / 4, luma / 4, width / 2, frame, 2);
}

void distort_frame(const unsigned char *in, unsigned char *out, int width, int height, int frame,
                   distortion kind, int strength, std::uint32_t seed) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t total = frame_bytes(width, height);
    // For blur, strength is the number of passes, and frame and seed are not used.
    if (kind == distortion_blur) {
        blur_plane(in, out, luma, width, strength);
        blur_plane(in + luma, out + luma, luma / 4, width / 2, strength);
        blur_plane(in + luma + luma / 4, out + luma + luma / 4, luma / 4, width / 2, strength);
        return;
    }
    for (std::size_t i = 0; i < total; ++i) {
        int v = in[i];
        if (kind == distortion_noise && strength > 0) {
            // The offset depends on the byte index, the frame and the seed. h % (2 * strength + 1)
            // - strength lies in -strength..strength; strength 9 gives -9..9.
            std::uint32_t h = mix(static_cast<std::uint32_t>(i) ^
                                  mix(static_cast<std::uint32_t>(frame) + seed * 0x9e3779b9U));
            v += static_cast<int>(h % static_cast<std::uint32_t>(2 * strength + 1)) - strength;
        } else if (kind == distortion_quant && strength > 1) {
            // Rounds to the nearest multiple of strength: with strength 8, 13 becomes (13 + 4) / 8
            // * 8 = 16. Strength 1 or less leaves the sample unchanged, and so does any other
            // kind.
            v = (v + strength / 2) / strength * strength;
        }
        // Noise can leave 0..255, and so can quantisation: 255 with strength 8 becomes 256 and is
        // clamped back to 255.
        out[i] = clamp_sample(v);
    }
}
