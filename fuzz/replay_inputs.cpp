// Runs a fuzz target's checks without libFuzzer, so that they run with any
// compiler and on any target, under an emulator too: every file of the given
// corpus directories (or the given files), then, with --random N, N inputs
// from a fixed-seed generator. A failed check aborts, as it does under
// libFuzzer; success prints how many inputs ran.
//   replay_inputs [--random N] PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Long enough to reach past every header a target reads and to hold a few
// vectors of the widest variant in each half of the samples.
const std::size_t longest_random_input = 4096;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<std::uint8_t> &input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char **argv) {
    long random_inputs = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
            random_inputs = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> entries;
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    entries.push_back(entry.path());
            std::sort(entries.begin(), entries.end());
            files.insert(files.end(), entries.begin(), entries.end());
        } else {
            files.push_back(path);
        }
    }
    if (files.empty() && random_inputs <= 0) {
        std::fprintf(stderr, "usage: %s [--random N] PATH...\n", argv[0]);
        return 2;
    }

    for (const std::filesystem::path &path : files)
        run(file_bytes(path));

    std::mt19937 rng(20261212);
    std::vector<std::uint8_t> input;
    for (long n = 0; n < random_inputs; ++n) {
        input.resize(rng() % (longest_random_input + 1));
        for (std::uint8_t &byte : input)
            byte = static_cast<std::uint8_t>(rng() & 0xff);
        run(input);
    }
    std::printf("replay: %zu files and %ld generated inputs ran without a finding\n", files.size(),
                random_inputs);
    return 0;
}
