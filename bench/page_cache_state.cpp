// page_cache_state: prints the percentage of a page-cached file's bytes that
// the kernel maps with 2 MiB page table entries, which it does only for parts
// held in 2 MiB folios. The bench script checks with it that its "small folio"
// files (written in small pieces, as decoders write) and its "large folio"
// copies (written with dd bs=4M) really are what they are named.
//   page_cache_state FILE
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t window = 4 << 20;

// kB of the mapping starting at `start` that /proc/self/smaps counts as mapped
// by 2 MiB entries.
long pmd_mapped_kib(const void *start) {
    std::FILE *smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps)
        return -1;
    char line[512];
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%lx-", reinterpret_cast<unsigned long>(start));
    bool inside = false;
    long kib = -1;
    while (std::fgets(line, sizeof line, smaps)) {
        if (std::strncmp(line, wanted, std::strlen(wanted)) == 0) {
            inside = true;
            continue;
        }
        if (inside && std::sscanf(line, "FilePmdMapped: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(smaps);
    return kib;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: page_cache_state FILE\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    long long large = 0;
    long long looked = 0;
    for (off_t at = 0; at + static_cast<off_t>(window) <= st.st_size; at += window) {
        void *mapped = mmap(nullptr, window, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, at);
        if (mapped == MAP_FAILED) {
            std::perror("mmap");
            return 2;
        }
        const long kib = pmd_mapped_kib(mapped);
        munmap(mapped, window);
        if (kib < 0) {
            std::fputs("page_cache_state: no FilePmdMapped in /proc/self/smaps\n", stderr);
            return 2;
        }
        large += kib * 1024;
        looked += static_cast<long long>(window);
    }
    std::printf("%.0f\n",
                looked ? 100.0 * static_cast<double>(large) / static_cast<double>(looked) : 0.0);
    return 0;
}
