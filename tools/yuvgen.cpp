// yuvgen: writes a reference sequence and a distorted copy for trying out vqmeter.
#include "sequence_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Prints the option summary to stderr and returns 2, which main passes on as the exit status for
// every argument it rejects.
int usage() {
    std::fputs("usage: yuvgen [--distortion noise|blur|quant] [--strength N] [--seed N]\n"
               "              [--truncate BYTES] WIDTH HEIGHT FRAMES REFERENCE DISTORTED\n"
               "Writes FRAMES frames of a moving, textured 8-bit YUV 4:2:0 reference and a\n"
               "distorted copy (noise by default); --truncate cuts the copy after BYTES bytes.\n",
               stderr);
    return 2;
}

// Succeeds only when strtoll consumes the whole string and the result lies in 0..max; for example
// "12x" stops at 'x' and "-1" parses below zero, so both fail and leave *value untouched.
bool parse_number(const char *text, long long max, long long *value) {
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > max)
        return false;
    *value = v;
    return true;
}

// A zero size counts as success without calling fwrite, so frames past the truncation point write
// nothing and still count as ok.
bool write_all(std::FILE *f, const unsigned char *data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

} // namespace

int main(int argc, char **argv) {
    distortion kind = distortion_noise;
    long long strength = -1;
    long long seed = 1;
    long long truncate_at = -1;
    int i = 1;
    // Options are read in name/value pairs, and parsing stops at the first argument not starting
    // with "--" or when no value follows.
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const char *opt = argv[i];
        const char *arg = argv[i + 1];
        if (std::strcmp(opt, "--distortion") == 0) {
            if (std::strcmp(arg, "noise") == 0)
                kind = distortion_noise;
            else if (std::strcmp(arg, "blur") == 0)
                kind = distortion_blur;
            else if (std::strcmp(arg, "quant") == 0)
                kind = distortion_quant;
            else if (std::strcmp(arg, "none") == 0)
                kind = distortion_none;
            else
                return usage();
        } else if (std::strcmp(opt, "--strength") == 0) {
            if (!parse_number(arg, 255, &strength))
                return usage();
        } else if (std::strcmp(opt, "--seed") == 0) {
            if (!parse_number(arg, 0xffffffffLL, &seed))
                return usage();
        } else if (std::strcmp(opt, "--truncate") == 0) {
            if (!parse_number(arg, 1LL << 50, &truncate_at))
                return usage();
        } else {
            return usage();
        }
    }
    // Exactly five positional arguments must remain after the options: three numbers followed by
    // two output paths.
    long long width = 0, height = 0, frames = 0;
    if (argc - i != 5 || !parse_number(argv[i], 8192, &width) ||
        !parse_number(argv[i + 1], 8192, &height) || !parse_number(argv[i + 2], 1 << 24, &frames))
        return usage();
    // A strength of -1 means no --strength was given, so noise defaults to 3, blur to 1, and quant
    // or none to 16.
    if (strength < 0)
        strength = kind == distortion_noise ? 3 : kind == distortion_blur ? 1 : 16;

    std::FILE *ref = std::fopen(argv[i + 3], "wb");
    std::FILE *dist = std::fopen(argv[i + 4], "wb");
    if (!ref || !dist) {
        std::perror("yuvgen");
        return 1;
    }
    const std::size_t size = frame_bytes(static_cast<int>(width), static_cast<int>(height));
    std::vector<unsigned char> a(size), b(size);
    long long written = 0;
    bool ok = true;
    // Each frame is generated, distorted and written before the next, and the loop ends after the
    // first failed write.
    for (long long f = 0; f < frames && ok; ++f) {
        generate_frame(static_cast<int>(width), static_cast<int>(height), static_cast<int>(f),
                       a.data());
        distort_frame(a.data(), b.data(), static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(f), kind, static_cast<int>(strength),
                      static_cast<std::uint32_t>(seed));
        ok = write_all(ref, a.data(), size);
        // With a frame size of 100 and --truncate 250, frames 0 and 1 keep 100 bytes each, frame 2
        // keeps the remaining 50, and later frames keep 0.
        std::size_t keep = size;
        if (truncate_at >= 0) {
            long long room = truncate_at - written;
            keep = room <= 0
                       ? 0
                       : static_cast<std::size_t>(std::min(room, static_cast<long long>(size)));
        }
        ok = ok && write_all(dist, b.data(), keep);
        written += static_cast<long long>(keep);
    }
    // Failures from either the writes or closing the files exit with status 1.
    if (std::fclose(ref) != 0 || std::fclose(dist) != 0 || !ok) {
        std::perror("yuvgen");
        return 1;
    }
    return 0;
}
