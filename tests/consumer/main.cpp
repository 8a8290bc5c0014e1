// Scores planes and walks two short sequences frame by frame, with figures
// worked out by hand, and checks what the installed library reports, down to
// the text of a report line. Built against an installed prefix through CMake
// (CMakeLists.txt here) and through pkg-config (tests/install/pkg_config_check.sh).
#include <vqmeter/plane_kernels.h>
#include <vqmeter/plane_metric.h>
#include <vqmeter/sequence_walk.h>

#include <cstdio>
#include <cstring>
#include <vector>

// This program's own names, some of them the same as the library's: the
// library keeps all of its names in namespace vqmeter, so none of these clash
// with it (were they global there, this would not compile).
struct plane_stats {
    int checked;
    int failed;
};
enum walk_status { walk_done, walk_failed }; // how the walk through the checks ended

namespace {

plane_stats tally = {0, 0};

void expect_text(const char *what, const char *got, const char *want) {
    ++tally.checked;
    if (std::strcmp(got, want) != 0) {
        std::printf("%s: got \"%s\", want \"%s\"\n", what, got, want);
        ++tally.failed;
    }
}

void expect_number(const char *what, long long got, long long want) {
    ++tally.checked;
    if (got != want) {
        std::printf("%s: got %lld, want %lld\n", what, got, want);
        ++tally.failed;
    }
}

// The per-frame records of walk_sequences over two sequences of 8 x 8 frames:
// frame 0 with every sample 1 off (a sum of squares equal to the samples),
// frame 1 identical. `frames` counts the records.
bool check_frame(void *frames, const vqmeter::frame_record *record) {
    const bool off = record->frame == 0;
    for (int p = 0; p < 3; ++p) {
        const vqmeter::plane_record &plane = record->plane[p];
        expect_number("record samples", plane.samples, p == 0 ? 64 : 16);
        expect_number("record sum of squares", static_cast<long long>(plane.sum_squared),
                      off ? plane.samples : 0);
        expect_number("record ppe", plane.ppe, off ? 1 : 0);
        char text[32];
        std::snprintf(text, sizeof text, "%9.6f", plane.psnr);
        expect_text("record psnr", text, off ? "48.130804" : "      inf");
    }
    expect_number("record frame", record->frame, (*static_cast<int *>(frames))++);
    return true;
}

// Two sequences as temporary files: `first` then `second` after each other.
bool walk_two_frames(const unsigned char *first, const unsigned char *second,
                     std::size_t frame_bytes, int *frames) {
    std::FILE *a = std::tmpfile();
    std::FILE *b = std::tmpfile();
    bool walked = a && b;
    if (walked) {
        std::fwrite(first, 1, frame_bytes, a);
        std::fwrite(first, 1, frame_bytes, a);
        std::fwrite(second, 1, frame_bytes, b);
        std::fwrite(first, 1, frame_bytes, b);
        walked = std::fflush(a) == 0 && std::fflush(b) == 0;
    }
    if (walked) {
        std::vector<unsigned char> buffer1(vqmeter::walk_buffer_size(8, 8));
        std::vector<unsigned char> buffer2(buffer1.size());
        walked = vqmeter::walk_sequences(fileno(a), fileno(b), 8, 8, buffer1.data(), buffer2.data(),
                                         check_frame, frames) == vqmeter::walk_done;
    }
    if (a)
        std::fclose(a);
    if (b)
        std::fclose(b);
    return walked;
}

} // namespace

int main() {
    // Three 16 x 16 planes against one source: every sample 1 up or 1 down
    // (MSE 1, so 10 log10(65025) = 48.130804 dB), a single sample 1 up (MSE
    // 1/256, 24.082400 dB more: 72.213203 dB), and an identical copy (inf).
    const int side = 16;
    const int samples = side * side;
    unsigned char source[samples];
    unsigned char all_off[samples];
    unsigned char one_off[samples];
    for (int i = 0; i < samples; ++i) {
        source[i] = static_cast<unsigned char>(20 + i % 200);
        all_off[i] = static_cast<unsigned char>(i % 2 ? source[i] + 1 : source[i] - 1);
        one_off[i] = source[i];
    }
    one_off[samples / 3] = static_cast<unsigned char>(source[samples / 3] + 1);

    vqmeter::plane_stats planes[3];
    vqmeter::compare_plane(source, all_off, side, side, &planes[0]);
    vqmeter::compare_plane(source, one_off, side, side, &planes[1]);
    vqmeter::compare_plane(source, source, side, side, &planes[2]);
    const char *want_psnr[3] = {"48.130804", "72.213203", "      inf"};
    const int want_ppe[3] = {1, 1, 0};
    for (int p = 0; p < 3; ++p) {
        char text[32];
        std::snprintf(text, sizeof text, "%9.6f", planes[p].psnr);
        expect_text("psnr", text, want_psnr[p]);
        expect_number("ppe", planes[p].ppe, want_ppe[p]);
    }

    // The bare kernel gives the sums behind the first figure.
    vqmeter::plane_sums sums{0, 0};
    vqmeter::accumulate_plane_c(source, all_off, samples, &sums);
    expect_number("sum of squares", static_cast<long long>(sums.sum_squared), samples);
    expect_number("peak", sums.peak, 1);

    // The report line as the tool writes it.
    std::FILE *report = std::tmpfile();
    if (!report) {
        std::printf("no temporary file for the report line\n");
        return 1;
    }
    vqmeter::write_report_line(report, 7, planes);
    std::rewind(report);
    char line[128] = {};
    if (!std::fgets(line, sizeof line, report))
        line[0] = '\0';
    std::fclose(report);
    expect_text("report line", line, "  7: 48.130804 72.213203       inf  1 1 0\n");

    // Two frames of 8 x 8 (96 bytes: Y 64, U and V 16 each), walked frame by frame.
    int frames = 0;
    expect_number("walk done", walk_two_frames(source, all_off, 96, &frames), 1);
    expect_number("records", frames, 2);

    const walk_status checks = tally.failed == 0 ? walk_done : walk_failed;
    if (checks != walk_done)
        return 1;
    std::printf("consumer: the installed vqmeter library gave every expected figure (%d checks)\n",
                tally.checked);
    return 0;
}
