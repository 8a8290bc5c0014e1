#include "input_reader.h"
#include "sequence_gen.h"
#include "test_support.h"

#include <vqmeter/plane_kernels.h>
#include <vqmeter/sequence_walk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using vqmeter::accumulate_plane_c;
using vqmeter::compare_inputs;
using vqmeter::compare_plane;
using vqmeter::compare_sequences;
using vqmeter::consume_input;
using vqmeter::fetch_inputs;
using vqmeter::finish_input;
using vqmeter::frame_record;
using vqmeter::input_fetched_hook;
using vqmeter::input_file_blocks;
using vqmeter::input_file_mapped;
using vqmeter::input_file_unchosen;
using vqmeter::input_method;
using vqmeter::input_reader;
using vqmeter::input_stream;
using vqmeter::plane_record;
using vqmeter::plane_stats;
using vqmeter::plane_sums;
using vqmeter::psnr_from_sum;
using vqmeter::start_input;
using vqmeter::walk_buffer_size;
using vqmeter::walk_done;
using vqmeter::walk_inputs;
using vqmeter::walk_read_failed;
using vqmeter::walk_sequences;
using vqmeter::walk_status;
using vqmeter::walk_stopped;
using vqmeter::walk_write_failed;

namespace {

// One frame in the tool's layout whose Y, U and V planes are each one value.
std::string flat_frame(int width, int height, int y, int u, int v) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return std::string(luma, static_cast<char>(y)) + std::string(luma / 4, static_cast<char>(u)) +
           std::string(luma / 4, static_cast<char>(v));
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

std::string repeat(const std::string &s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

std::FILE *stream_of(const std::string &bytes) {
    std::FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string contents(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        s.append(chunk, got);
    return s;
}

struct walk_outcome {
    walk_status status;
    std::string report;
};

walk_outcome walk(const std::string &first, const std::string &second, int width, int height) {
    std::FILE *a = stream_of(first);
    std::FILE *b = stream_of(second);
    std::FILE *report = std::tmpfile();
    std::vector<unsigned char> buf1(walk_buffer_size(width, height));
    std::vector<unsigned char> buf2(buf1.size());
    walk_status status =
        compare_sequences(fileno(a), fileno(b), report, width, height, buf1.data(), buf2.data());
    walk_outcome out{status, contents(report)};
    std::fclose(a);
    std::fclose(b);
    std::fclose(report);
    return out;
}

// PSNR texts of planes whose samples all differ by 1 and by 255, and of a plane
// of no samples, as the standard conversion renders them on this platform.
const std::string psnr_diff1 = "48.130804";
const std::string psnr_diff255 = " 0.000000";
std::string psnr_empty() {
    char text[32];
    std::snprintf(text, sizeof text, "%9.6f", psnr_from_sum(0, 0));
    return text;
}

TEST(SequenceWalk, CompleteFramesAreNumberedAndEndWithTrailer) {
    // Frame 0: Y 1 apart, U 255 apart, V identical; frame 1: all identical.
    std::string a = flat_frame(4, 2, 10, 0, 7) + flat_frame(4, 2, 3, 3, 3);
    std::string b = flat_frame(4, 2, 11, 255, 7) + flat_frame(4, 2, 3, 3, 3);
    walk_outcome r = walk(a, b, 4, 2);
    EXPECT_EQ(r.status, walk_done);
    EXPECT_EQ(r.report, "  0: " + psnr_diff1 + " " + psnr_diff255 +
                            "       inf  1 255 0\n"
                            "  1:       inf       inf       inf  0 0 0\n"
                            "\n\n");
    // The figures do not depend on which input comes first.
    EXPECT_EQ(walk(b, a, 4, 2).report, r.report);
}

TEST(SequenceWalk, IncompleteFramesGetNoLine) {
    const std::string f = flat_frame(4, 4, 20, 30, 40); // 16 + 4 + 4 bytes
    const std::string g = flat_frame(4, 4, 21, 30, 40);
    const std::string one_line = "  0: " + psnr_diff1 + "       inf       inf  1 0 0\n\n\n";
    const std::string two_lines = "  0: " + psnr_diff1 + "       inf       inf  1 0 0\n" +
                                  "  1: " + psnr_diff1 + "       inf       inf  1 0 0\n\n\n";
    struct Case {
        const char *name;
        std::string first, second;
        std::string report;
    } cases[] = {
        {"both empty", "", "", "\n\n"},
        {"one empty", "", repeat(g, 2), "\n\n"},
        {"2 and 3 frames", repeat(f, 2), repeat(g, 3), two_lines},
        {"last frame ends after its U plane", f + f.substr(0, 20), repeat(g, 2), one_line},
        {"last frame ends inside Y", f + f.substr(0, 5), repeat(g, 2), one_line},
        {"last frame ends inside U", f + f.substr(0, 18), repeat(g, 2), one_line},
        {"last frame ends inside V", repeat(g, 2), f + f.substr(0, 23), one_line},
        {"first frame ends inside Y", f.substr(0, 15), g, "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        walk_outcome r = walk(c.first, c.second, 4, 4);
        EXPECT_EQ(r.status, walk_done);
        EXPECT_EQ(r.report, c.report);
    }
}

// 5 x 3: each chroma plane takes 15 / 4 = 3 bytes, of which the first 2 x 1 are compared.
TEST(SequenceWalk, OddSizeConsumesQuarterFrameButComparesHalvedDimensions) {
    std::string a = std::string(15, 'a') + bytes({0x10, 0x10, 0x10, 0x20, 0x20, 0x20});
    std::string b = std::string(15, 'a') + bytes({0x11, 0x11, 0xff, 0x20, 0x20, 0x00});
    // A second frame checks that the walk stays aligned on 21-byte frames.
    a += std::string(15, '\x00') + std::string(6, '\x00');
    b += std::string(15, '\xff') + std::string(6, '\x00');
    walk_outcome r = walk(a, b, 5, 3);
    EXPECT_EQ(r.report, "  0:       inf " + psnr_diff1 +
                            "       inf  0 1 0\n"
                            "  1: " +
                            psnr_diff255 + "       inf       inf  255 0 0\n\n\n");
}

TEST(SequenceWalk, TinyFrames) {
    // 1 x 3: chroma planes of 0 bytes are never delivered, so no frame is reported.
    EXPECT_EQ(walk(std::string(100, 'x'), std::string(100, 'y'), 1, 3).report, "\n\n");
    // 0 x 0: nothing to read at all.
    EXPECT_EQ(walk(std::string(100, 'x'), std::string(100, 'y'), 0, 0).report, "\n\n");
    // 1 x 4: chroma planes of 1 byte each, but 0 x 2 samples compared.
    std::string a = "\x01\x01\x01\x01"
                    "AB";
    std::string b = "\x02\x02\x02\x02"
                    "CD";
    EXPECT_EQ(walk(a, b, 1, 4).report,
              "  0: " + psnr_diff1 + " " + psnr_empty() + " " + psnr_empty() + "  1 0 0\n\n\n");
}

TEST(SequenceWalk, WideFieldsGrowInsteadOfBeingCut) {
    // 1001 frames of 2 x 2: the last line's number takes four columns.
    std::string a = repeat(flat_frame(2, 2, 0, 0, 0), 1001);
    walk_outcome r = walk(a, a, 2, 2);
    const std::string last = "1000:       inf       inf       inf  0 0 0\n\n\n";
    ASSERT_GE(r.report.size(), last.size());
    EXPECT_EQ(r.report.substr(r.report.size() - last.size()), last);
    EXPECT_NE(r.report.find("\n999: "), std::string::npos);

    // 512 x 512 with one luma sample 1 apart: PSNR above 100 takes ten columns.
    std::string c = flat_frame(512, 512, 0, 0, 0);
    std::string d = c;
    d[1000] = 1;
    EXPECT_EQ(walk(c, d, 512, 512).report, "  0: 102.316203       inf       inf  1 0 0\n\n\n");
}

// The report a plain frame-by-frame reading of two whole byte strings gives.
std::string reference_report(const std::string &first, const std::string &second, int width,
                             int height) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t frame = luma + 2 * (luma / 4);
    std::string report;
    const std::size_t length = std::min(first.size(), second.size());
    for (std::size_t f = 0; luma / 4 > 0 && (f + 1) * frame <= length; ++f) {
        const auto *a = reinterpret_cast<const unsigned char *>(first.data()) + f * frame;
        const auto *b = reinterpret_cast<const unsigned char *>(second.data()) + f * frame;
        plane_stats s[3];
        compare_plane(a, b, width, height, &s[0]);
        compare_plane(a + luma, b + luma, width / 2, height / 2, &s[1]);
        compare_plane(a + luma + luma / 4, b + luma + luma / 4, width / 2, height / 2, &s[2]);
        char line[160];
        std::snprintf(line, sizeof line, "%3zu: %9.6f %9.6f %9.6f  %d %d %d\n", f, s[0].psnr,
                      s[1].psnr, s[2].psnr, s[0].ppe, s[1].ppe, s[2].ppe);
        report += line;
    }
    return report + "\n\n";
}

std::string generated(int width, int height, int frames, distortion kind, int strength) {
    std::vector<unsigned char> ref(frame_bytes(width, height)), out(ref.size());
    std::string s;
    for (int f = 0; f < frames; ++f) {
        generate_frame(width, height, f, ref.data());
        distort_frame(ref.data(), out.data(), width, height, f, kind, strength, 5);
        s.append(reinterpret_cast<const char *>(out.data()), out.size());
    }
    return s;
}

// Frames and planes larger than the walk's read blocks, odd sizes whose compared
// chroma samples stop short of the plane's bytes, and inputs cut at awkward places
// (on and next to block boundaries, inside every plane) all give the report of a
// plain frame-by-frame reading.
TEST(SequenceWalk, LargeAndOddFramesMatchPlainReading) {
    struct Case {
        int width, height, frames;
        std::vector<long long> cuts; // lengths the first input is cut to; -1 keeps it whole
    } cases[] = {
        {720, 576, 3, {-1, 262144, 262143, 622080, 622080 + 414720, 2 * 622080 - 1}},
        {1023, 511, 2, {-1, 784129 + 522753 + 130688 + 100, 784129 + 522753 + 130500}},
        {2048, 2048, 2, {-1, 4194304 + 1048576 + 1048575, 4194304 * 2}},
        {100, 100, 60, {-1, 15000 * 17 + 3, 262144 * 3}},
        {3, 5, 400, {-1, 5000}},
    };
    for (const Case &c : cases) {
        const std::string ref = generated(c.width, c.height, c.frames, distortion_none, 0);
        const std::string noisy = generated(c.width, c.height, c.frames, distortion_noise, 60);
        for (long long cut : c.cuts) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cut at " +
                         std::to_string(cut));
            std::string first = cut < 0 ? noisy : noisy.substr(0, static_cast<std::size_t>(cut));
            const std::string expected = reference_report(first, ref, c.width, c.height);
            walk_outcome r = walk(first, ref, c.width, c.height);
            EXPECT_EQ(r.status, walk_done);
            EXPECT_EQ(r.report, expected);
            EXPECT_EQ(walk(ref, first, c.width, c.height).report, expected);
        }
    }
}

// How the walk over two inputs gets its bytes, chosen by hand: files in blocks
// of `size` bytes, through mapped windows of `size` pages, or as the reader
// chooses by timing both (windows of `size` pages, blocks of a quarter window,
// so that files of a few windows are timed); or pipes fed `size` bytes per
// write by a thread each (input_stream). A budget above 0 has mapped windows
// watched as when mapping was chosen by timing: 1 second per byte is never
// exceeded, 1e-30 always (the file is then read on in blocks).
struct reader_choice {
    input_method method;
    std::size_t size;
    double budget = 0;
};

std::string describe(reader_choice how) {
    const char *names[] = {"chosen, windows of", "blocks of", "windows of", "pipes fed"};
    return std::string(names[how.method]) + " " + std::to_string(how.size) +
           (how.budget > 0 ? ", budget " + std::to_string(how.budget) : "");
}

// The read end of a pipe that a thread fills with `bytes`, `chunk` at a time.
int pipe_fed(const std::string &bytes, std::size_t chunk, std::thread *feeder) {
    // A walk that stops early closes the pipe: the feeder's write then fails
    // with EPIPE instead of the signal ending the test program.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const int write_end = ends[1];
    *feeder = std::thread([&bytes, chunk, write_end]() {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote =
                write(write_end, bytes.data() + done, std::min(chunk, bytes.size() - done));
            if (wrote <= 0)
                break; // the walk stopped reading: the pipe is closed
            done += static_cast<std::size_t>(wrote);
        }
        close(write_end);
    });
    return ends[0];
}

// Sets up `in` to read `fd` as `how` says.
void start_as(input_reader *in, int fd, unsigned char *buffer, std::size_t size,
              reader_choice how) {
    start_input(in, fd, buffer, size);
    if (in->method == input_stream)
        return;
    in->method = how.method;
    if (how.method == input_file_blocks) {
        in->block_bytes = how.size;
    } else {
        in->window_bytes = how.size * 4096;
        in->block_bytes = how.size * 1024;
        in->mapping_budget = how.budget;
    }
}

// What on_frame was handed: a copy of every record, in order. Returns false
// (stop) once it holds `stop_after` of them; never when that is 0.
struct record_list {
    std::vector<frame_record> records;
    std::size_t stop_after = 0;
};

bool keep_record(void *context, const frame_record *record) {
    auto *list = static_cast<record_list *>(context);
    list->records.push_back(*record);
    return list->records.size() != list->stop_after;
}

// With `records`, the walk hands its records there (walk_inputs) instead of
// writing the report, and the outcome's report stays empty.
walk_outcome walk_through(const std::string &first, const std::string &second, int width,
                          int height, reader_choice how, record_list *records = nullptr) {
    std::FILE *a = stream_of(first);
    std::FILE *b = stream_of(second);
    std::thread feeders[2];
    const bool pipes = how.method == input_stream;
    const int fd1 = pipes ? pipe_fed(first, how.size, &feeders[0]) : fileno(a);
    const int fd2 = pipes ? pipe_fed(second, how.size, &feeders[1]) : fileno(b);
    std::FILE *report = std::tmpfile();
    const std::size_t size = walk_buffer_size(width, height);
    std::vector<unsigned char> buf1(size), buf2(size);
    input_reader in1, in2;
    start_as(&in1, fd1, buf1.data(), size, how);
    start_as(&in2, fd2, buf2.data(), size, how);
    walk_outcome out{records ? walk_inputs(&in1, &in2, width, height, keep_record, records)
                             : compare_inputs(&in1, &in2, report, width, height),
                     ""};
    finish_input(&in1);
    finish_input(&in2);
    if (pipes) {
        close(fd1);
        close(fd2);
        feeders[0].join();
        feeders[1].join();
    }
    out.report = contents(report);
    std::fclose(a);
    std::fclose(b);
    std::fclose(report);
    return out;
}

// Planes straddling blocks and mapped windows at every phase, files read as the
// reader chooses, and pipes written in chunks of all sizes (so that the
// buffer's bytes wrap around its end, also when the input ends) give the
// report of a plain frame-by-frame reading.
TEST(SequenceWalk, EveryReaderMatchesPlainReading) {
    struct Case {
        int width, height, frames;
        long long cut; // the first input's length; -1 keeps it whole
    } cases[] = {
        {176, 144, 30, -1},      {176, 144, 30, 38016 * 7 + 25344 + 100},
        {1023, 511, 2, -1},      {5, 3, 3000, 21 * 2000 + 17},
        {64, 64, 50, 6144 * 20}, {2, 2, 10000, -1},
    };
    for (const Case &c : cases) {
        const std::string ref = generated(c.width, c.height, c.frames, distortion_none, 0);
        std::string noisy = generated(c.width, c.height, c.frames, distortion_noise, 60);
        if (c.cut >= 0)
            noisy.resize(static_cast<std::size_t>(c.cut));
        const std::string expected = reference_report(noisy, ref, c.width, c.height);
        const reader_choice choices[] = {
            {input_file_blocks, 1000},     {input_file_blocks, 4096}, {input_file_blocks, 70001},
            {input_file_blocks, 262144},   {input_file_mapped, 1},    {input_file_mapped, 3},
            {input_file_mapped, 16},       {input_file_mapped, 1024}, {input_file_mapped, 3, 1.0},
            {input_file_mapped, 3, 1e-30}, {input_file_unchosen, 4},  {input_file_unchosen, 16},
            {input_stream, 1000},          {input_stream, 4096},      {input_stream, 70001}};
        for (const reader_choice &how : choices) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                         describe(how));
            walk_outcome r = walk_through(noisy, ref, c.width, c.height, how);
            EXPECT_EQ(r.status, walk_done);
            EXPECT_EQ(r.report, expected);
        }
    }
}

// The report line of a record, through printf rather than the tool's own formatter.
std::string printed_line(const frame_record &f) {
    char line[160];
    std::snprintf(line, sizeof line, "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n",
                  static_cast<long long>(f.frame), f.plane[0].psnr, f.plane[1].psnr,
                  f.plane[2].psnr, f.plane[0].ppe, f.plane[1].ppe, f.plane[2].ppe);
    return line;
}

// Every plane of every record against the reference kernel's sums over the
// plane's compared samples, read straight from the two byte strings.
void expect_plain_figures(const std::vector<frame_record> &records, const std::string &first,
                          const std::string &second, int width, int height) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
    const std::size_t offsets[3] = {0, luma, luma + luma / 4};
    const std::size_t compared[3] = {luma, chroma, chroma};
    for (std::size_t f = 0; f < records.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(records[f].frame, static_cast<std::int64_t>(f));
        for (int p = 0; p < 3; ++p) {
            const std::size_t at = f * (luma + 2 * (luma / 4)) + offsets[p];
            plane_sums sums{0, 0};
            accumulate_plane_c(reinterpret_cast<const unsigned char *>(first.data()) + at,
                               reinterpret_cast<const unsigned char *>(second.data()) + at,
                               compared[p], &sums);
            const plane_record &got = records[f].plane[p];
            EXPECT_EQ(got.sum_squared, sums.sum_squared) << "plane " << p;
            EXPECT_EQ(got.samples, static_cast<std::int64_t>(compared[p])) << "plane " << p;
            EXPECT_EQ(got.ppe, sums.peak) << "plane " << p;
            const double psnr = psnr_from_sum(sums.sum_squared, got.samples);
            EXPECT_TRUE(got.psnr == psnr || (std::isnan(got.psnr) && std::isnan(psnr)))
                << "plane " << p << ": " << got.psnr << ", not " << psnr;
        }
    }
}

// The records a walk hands over are the report's lines, figure for figure,
// carry the exact sums behind them, and come whole and in order from every
// reader, inputs cut inside a frame and planes of no samples included.
TEST(SequenceWalk, RecordsAreTheReportsFigures) {
    struct Case {
        int width, height, frames;
        long long cut; // the first input's length; -1 keeps it whole
    } cases[] = {
        {176, 144, 12, 38016 * 7 + 25344 + 100},
        {5, 3, 3000, 21 * 2000 + 17},
        {2, 2, 1000, -1},
        {1, 4, 40, -1}, // chroma of 1 byte, 0 samples
    };
    const reader_choice choices[] = {{input_file_blocks, 1000},
                                     {input_file_mapped, 3},
                                     {input_file_mapped, 3, 1e-30},
                                     {input_file_unchosen, 4},
                                     {input_stream, 4096}};
    for (const Case &c : cases) {
        const std::string ref = generated(c.width, c.height, c.frames, distortion_none, 0);
        const std::string noisy =
            generated(c.width, c.height, c.frames, distortion_noise, 60)
                .substr(0, c.cut < 0 ? std::string::npos : static_cast<std::size_t>(c.cut));
        const std::string expected = reference_report(noisy, ref, c.width, c.height);
        for (const reader_choice &how : choices) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                         describe(how));
            record_list list;
            EXPECT_EQ(walk_through(noisy, ref, c.width, c.height, how, &list).status, walk_done);
            std::string lines;
            for (const frame_record &f : list.records)
                lines += printed_line(f);
            EXPECT_EQ(lines + "\n\n", expected);
            EXPECT_EQ(lines + "\n\n", walk_through(noisy, ref, c.width, c.height, how).report);
            expect_plain_figures(list.records, noisy, ref, c.width, c.height);
        }
    }
}

// on_frame returning false ends the walk at once with its own status: no
// further call, whether the frame was the first, inside a batch of records or
// the last of one, and whatever reads the inputs (a pipe's producer then meets
// a closed pipe).
TEST(SequenceWalk, FalseFromOnFrameStopsTheWalk) {
    const std::string tiny = generated(2, 2, 1000, distortion_noise, 60);
    const std::string qcif = generated(176, 144, 8, distortion_noise, 60);
    const std::string qcif_ref = generated(176, 144, 8, distortion_none, 0);
    struct Case {
        const std::string *first, *second;
        int width, height;
        std::size_t stop_after;
    } cases[] = {{&tiny, &tiny, 2, 2, 1},        {&tiny, &tiny, 2, 2, 255},
                 {&tiny, &tiny, 2, 2, 256},      {&tiny, &tiny, 2, 2, 257},
                 {&tiny, &tiny, 2, 2, 1000},     {&qcif, &qcif_ref, 176, 144, 1},
                 {&qcif, &qcif_ref, 176, 144, 8}};
    const reader_choice choices[] = {
        {input_file_blocks, 4096}, {input_file_mapped, 2}, {input_stream, 1000}};
    for (const Case &c : cases)
        for (const reader_choice &how : choices) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         ", stop after " + std::to_string(c.stop_after) + ", " + describe(how));
            record_list list;
            list.stop_after = c.stop_after;
            EXPECT_EQ(walk_through(*c.first, *c.second, c.width, c.height, how, &list).status,
                      walk_stopped);
            ASSERT_EQ(list.records.size(), c.stop_after);
            expect_plain_figures(list.records, *c.first, *c.second, c.width, c.height);
        }

    // The same through the public entry point, on two descriptors.
    std::FILE *a = stream_of(qcif);
    std::FILE *b = stream_of(qcif_ref);
    std::vector<unsigned char> buf1(walk_buffer_size(176, 144)), buf2(buf1.size());
    record_list list;
    list.stop_after = 3;
    EXPECT_EQ(walk_sequences(fileno(a), fileno(b), 176, 144, buf1.data(), buf2.data(), keep_record,
                             &list),
              walk_stopped);
    EXPECT_EQ(list.records.size(), 3u);
    list = record_list();
    std::rewind(a);
    std::rewind(b);
    EXPECT_EQ(walk_sequences(fileno(a), fileno(b), 176, 144, buf1.data(), buf2.data(), keep_record,
                             &list),
              walk_done);
    EXPECT_EQ(list.records.size(), 8u);
    std::fclose(a);
    std::fclose(b);
}

// The readers on their own, without a walk: any number of inputs, each read
// its own way, give every byte of each, in order, however little of them the
// user takes at a time.
TEST(InputReaders, ManyInputsDeliverEveryByte) {
    const std::string bytes = generated(64, 48, 40, distortion_noise, 60); // 184,320 bytes
    // The last: mapped windows whose cost is watched and always too high, so
    // that the file is read on in blocks after two of them.
    const reader_choice ways[] = {{input_file_blocks, 5000},    {input_file_mapped, 2},
                                  {input_stream, 3000},         {input_file_blocks, 262144},
                                  {input_stream, 70001},        {input_file_mapped, 64},
                                  {input_file_mapped, 2, 1e-30}};
    const int count = 7;
    std::FILE *files[count];
    std::thread feeders[count];
    std::vector<unsigned char> buffers[count];
    input_reader readers[count];
    input_reader *inputs[count];
    std::string got[count];
    std::string wanted[count];
    for (int i = 0; i < count; ++i) {
        // Each input a different length, so that they end one by one.
        wanted[i] = bytes.substr(0, bytes.size() - 9999 * static_cast<std::size_t>(i));
        files[i] = stream_of(wanted[i]);
        const int fd = ways[i].method == input_stream
                           ? pipe_fed(wanted[i], ways[i].size, &feeders[i])
                           : fileno(files[i]);
        buffers[i].resize(65536);
        start_as(&readers[i], fd, buffers[i].data(), buffers[i].size(), ways[i]);
        inputs[i] = &readers[i];
    }
    for (int round = 0;; ++round) {
        fetch_inputs(inputs, count);
        bool any = false;
        for (int i = 0; i < count; ++i) {
            ASSERT_FALSE(readers[i].failed) << "input " << i;
            // A few bytes from some, everything ready from others.
            const std::size_t take =
                std::min(readers[i].ready, static_cast<std::size_t>((round + i) % 3 ? 777 : -1));
            got[i].append(reinterpret_cast<const char *>(readers[i].next), take);
            consume_input(&readers[i], take);
            any = any || !readers[i].at_end || readers[i].ready > 0;
        }
        if (!any)
            break;
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("input " + std::to_string(i) + ", " + describe(ways[i]));
        EXPECT_EQ(got[i], wanted[i]);
        EXPECT_EQ(readers[i].method, ways[i].budget > 0 ? input_file_blocks : ways[i].method);
        finish_input(&readers[i]);
        if (ways[i].method == input_stream) {
            close(readers[i].fd);
            feeders[i].join();
        }
        std::fclose(files[i]);
    }
}

// The seam: once an input delivers the byte at `cut_to` (a block read or a
// window mapped), and before the walk uses it, its file is cut back to `cut_to`.
std::int64_t cut_to = 0;
void cut_file_while_read(const input_reader *in) {
    const std::int64_t delivered_from = in->offset - static_cast<std::int64_t>(in->ready);
    if (cut_to < delivered_from || cut_to >= in->offset)
        return;
    ASSERT_EQ(ftruncate(in->fd, cut_to), 0);
    input_fetched_hook = nullptr;
}

// A file cut short after some of it was read or mapped and before the walk
// scored it. Mapped pages past the new end are gone (touching them raises
// SIGBUS), and the page holding the new end reads as zeros past it. Either
// way, and in blocks too, the walk reports a read error, the process lives on,
// and every line written was scored from bytes the file held: the report is
// the plain reading's lines up to some frame, without its trailer. Either input
// may be the one cut.
TEST(SequenceWalk, FileCutWhileReadIsAReadError) {
    const std::string a = generated(176, 144, 20, distortion_none, 0);
    const std::string b = generated(176, 144, 20, distortion_noise, 30);
    const std::string full = reference_report(a, b, 176, 144);
    const std::string all_lines = full.substr(0, full.size() - 2);
    const std::int64_t size = 20 * 38016; // 185 pages and 2,560 bytes
    // 196608: the start of a 16 KiB window holding the end of frame 5 past its
    // first page; then inside the last page, on its start, and inside the page
    // before.
    const std::int64_t cuts[] = {196608,      size - 1,    size - 100,  size - 2560,
                                 size - 4095, size - 4096, size - 38016};
    const reader_choice ways[] = {{input_file_mapped, 4},
                                  {input_file_mapped, 4, 1.0},
                                  {input_file_blocks, 16384},
                                  {input_file_blocks, 5000}};
    for (const reader_choice &how : ways)
        for (int cut_input = 0; cut_input < 2; ++cut_input)
            for (std::int64_t cut : cuts) {
                SCOPED_TRACE(describe(how) + ", input " + std::to_string(cut_input + 1) +
                             " cut to " + std::to_string(cut));
                std::FILE *files[2] = {stream_of(a), stream_of(b)};
                std::FILE *report = std::tmpfile();
                const std::size_t buffer_size = walk_buffer_size(176, 144);
                std::vector<unsigned char> buf1(buffer_size), buf2(buffer_size);
                input_reader in[2];
                start_as(&in[0], fileno(files[0]), buf1.data(), buffer_size, how);
                start_as(&in[1], fileno(files[1]), buf2.data(), buffer_size, how);
                // Only the chosen input reaches the cut first: the other reads
                // far larger pieces.
                in[1 - cut_input].window_bytes = 64 * 4096;
                in[1 - cut_input].block_bytes = 65536;
                cut_to = cut;
                input_fetched_hook = cut_file_while_read;
                const walk_status status = compare_inputs(&in[0], &in[1], report, 176, 144);
                const bool staged = input_fetched_hook == nullptr;
                input_fetched_hook = nullptr;
                EXPECT_TRUE(staged) << "the file was never cut";
                EXPECT_EQ(status, walk_read_failed);
                const std::string written = contents(report);
                EXPECT_EQ(written, all_lines.substr(0, written.size()));
                EXPECT_TRUE(written.empty() || written.back() == '\n');
                // Mapped, no line of a frame the cut reached is written.
                if (how.method == input_file_mapped) {
                    EXPECT_LE(std::count(written.begin(), written.end(), '\n'), cut / 38016);
                }
                finish_input(&in[0]);
                finish_input(&in[1]);
                std::fclose(files[0]);
                std::fclose(files[1]);
                std::fclose(report);
            }
}

TEST(SequenceWalk, ReadErrorIsReported) {
    std::string dir = make_scratch_dir();
    std::FILE *as_input = std::fopen(dir.c_str(), "rb"); // a directory opens, but cannot be read
    ASSERT_NE(as_input, nullptr);
    std::FILE *other = stream_of(flat_frame(2, 2, 1, 1, 1));
    std::FILE *report = std::tmpfile();
    std::vector<unsigned char> b1(walk_buffer_size(2, 2)), b2(b1.size());
    EXPECT_EQ(
        compare_sequences(fileno(other), fileno(as_input), report, 2, 2, b1.data(), b2.data()),
        walk_read_failed);
    std::fclose(as_input);
    std::fclose(other);
    std::fclose(report);
}

TEST(SequenceWalk, WriteErrorIsReported) {
    std::FILE *full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "/dev/full is not available";
    std::setvbuf(full, nullptr, _IONBF, 0); // fail at the first write, not at a later flush
    std::FILE *a = stream_of(flat_frame(2, 2, 1, 1, 1));
    std::FILE *b = stream_of(flat_frame(2, 2, 1, 1, 1));
    std::vector<unsigned char> b1(walk_buffer_size(2, 2)), b2(b1.size());
    EXPECT_EQ(compare_sequences(fileno(a), fileno(b), full, 2, 2, b1.data(), b2.data()),
              walk_write_failed);
    std::fclose(a);
    std::fclose(b);
    std::fclose(full);
}

} // namespace
