// The executable on generated sequences, against the library's own figures, and
// on the same sequences through FIFOs and pipes.
// Messages, exit statuses and the report's state in every failure are covered
// row by row in fault_matrix_test.cpp.
#include "sequence_gen.h"
#include "test_support.h"

#include <vqmeter/plane_metric.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using vqmeter::compare_plane;
using vqmeter::plane_stats;

namespace {

run_result vqmeter(const std::vector<std::string> &args) {
    return run_program(VQMETER_EXE, args);
}

void write_all_or_exit(int fd, const char *bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote <= 0)
            _exit(1);
        done += static_cast<std::size_t>(wrote);
    }
}

class VqmeterCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        report = dir + "/report.txt";
    }
    std::string dir, report;
};

// The generator's pair, scored by the tool, against the same figures computed
// here frame by frame with the library; swapping the inputs changes nothing.
TEST_F(VqmeterCli, GeneratedPairMatchesPerFrameFigures) {
    const int w = 48, h = 32, frames = 5;
    const std::string ref = dir + "/ref.yuv", dist = dir + "/dist.yuv";
    run_result gen =
        run_program(YUVGEN_EXE, {"--distortion", "blur", "--truncate",
                                 std::to_string(4 * frame_bytes(w, h) + 100), std::to_string(w),
                                 std::to_string(h), std::to_string(frames), ref, dist});
    ASSERT_EQ(gen.status, 0) << gen.err;
    ASSERT_EQ(vqmeter({"48", "32", ref, dist, report}).status, 0);
    std::string expected;
    std::string a = read_file(ref), b = read_file(dist);
    const std::size_t fb = frame_bytes(w, h);
    for (int f = 0; f < 4; ++f) { // the fifth frame was truncated
        const unsigned char *pa = reinterpret_cast<const unsigned char *>(a.data()) + f * fb;
        const unsigned char *pb = reinterpret_cast<const unsigned char *>(b.data()) + f * fb;
        plane_stats s[3];
        compare_plane(pa, pb, w, h, &s[0]);
        compare_plane(pa + w * h, pb + w * h, w / 2, h / 2, &s[1]);
        compare_plane(pa + w * h * 5 / 4, pb + w * h * 5 / 4, w / 2, h / 2, &s[2]);
        char line[128];
        std::snprintf(line, sizeof line, "%3d: %9.6f %9.6f %9.6f  %d %d %d\n", f, s[0].psnr,
                      s[1].psnr, s[2].psnr, s[0].ppe, s[1].ppe, s[2].ppe);
        expected += line;
    }
    expected += "\n\n";
    EXPECT_EQ(read_file(report), expected);
    ASSERT_EQ(vqmeter({"48", "32", dist, ref, report}).status, 0);
    EXPECT_EQ(read_file(report), expected);
}

} // namespace

namespace {

// Generated pairs of several shapes, read from files and from FIFOs, pipes and
// standard input: every way of reading gives the report from files, byte for
// byte. Frames are larger and smaller than a read block and a pipe's buffer,
// and an odd size whose frames never line up with pages.
class VqmeterPaths : public VqmeterCli {
  protected:
    // Writes the pair of `frames` frames of width x height; the second input
    // ends inside the last frame's U plane.
    void make_pair(int width, int height, int frames) {
        std::vector<unsigned char> frame(frame_bytes(width, height)), noisy(frame.size());
        ref_bytes.clear();
        dist_bytes.clear();
        for (int f = 0; f < frames; ++f) {
            generate_frame(width, height, f, frame.data());
            distort_frame(frame.data(), noisy.data(), width, height, f, distortion_noise, 9, 3);
            ref_bytes.append(frame.begin(), frame.end());
            dist_bytes.append(noisy.begin(), noisy.end());
        }
        dist_bytes.resize(dist_bytes.size() - frame.size() / 6 - 1);
        ref = dir + "/ref.yuv";
        dist = dir + "/dist.yuv";
        write_file(ref, ref_bytes);
        write_file(dist, dist_bytes);
    }

    std::string fifo(const std::string &name) const {
        const std::string path = dir + "/" + name;
        mkfifo(path.c_str(), 0600);
        return path;
    }

    std::string ref, dist, ref_bytes, dist_bytes;
};

TEST_F(VqmeterPaths, FifosPipesAndFilesGiveTheSameReport) {
    struct shape {
        int width, height, frames;
    } shapes[] = {{176, 144, 40}, {720, 576, 4}, {5, 3, 300}, {2048, 2048, 2}};
    for (const shape &s : shapes) {
        const std::string w = std::to_string(s.width), h = std::to_string(s.height);
        SCOPED_TRACE(std::to_string(s.width) + "x" + h);
        make_pair(s.width, s.height, s.frames);
        run_result from_files = vqmeter({w, h, ref, dist, report});
        ASSERT_EQ(from_files.status, 0);
        const std::string expected = read_file(report);
        // Sanity: every frame but the cut one has its line.
        ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), s.frames - 1 + 2);

        // A FIFO for the first input, the second, or both.
        for (int fifos = 1; fifos <= 3; ++fifos) {
            SCOPED_TRACE("fifos " + std::to_string(fifos));
            const std::string a = fifos & 1 ? fifo("a.fifo") : ref;
            const std::string b = fifos & 2 ? fifo("b.fifo") : dist;
            std::vector<int> feeders;
            if (fifos & 1)
                feeders.push_back(spawn_feeder(a, ref_bytes));
            if (fifos & 2)
                feeders.push_back(spawn_feeder(b, dist_bytes));
            run_setup setup;
            setup.timeout_seconds = 60;
            run_result r = run_program(VQMETER_EXE, {w, h, a, b, report}, setup);
            for (int feeder : feeders)
                stop_helper(feeder, 5);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_file(report), expected);
        }
        // A pipe on standard input, named /dev/stdin.
        run_setup piped;
        piped.stdin_bytes = &dist_bytes;
        run_result r = run_program(VQMETER_EXE, {w, h, ref, "/dev/stdin", report}, piped);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(report), expected);
    }
}

// One producer writes each frame to the first FIFO, then the same frame to the
// second, as a program decoding two streams into two FIFOs does. The tool must
// take the first input's frame while it waits for the second's, never block on
// one while the producer is blocked on the other.
TEST_F(VqmeterPaths, OneProducerAlternatingFramesBetweenTwoFifos) {
    struct shape {
        int width, height, frames;
    } shapes[] = {{176, 144, 60}, {2048, 2048, 4}};
    for (const shape &s : shapes) {
        const std::string w = std::to_string(s.width), h = std::to_string(s.height);
        SCOPED_TRACE(std::to_string(s.width) + "x" + h);
        make_pair(s.width, s.height, s.frames);
        ASSERT_EQ(vqmeter({w, h, ref, dist, report}).status, 0);
        const std::string expected = read_file(report);

        const std::string a = fifo("a.fifo"), b = fifo("b.fifo");
        const std::size_t frame = frame_bytes(s.width, s.height);
        const pid_t producer = fork();
        if (producer == 0) {
            // Opened in the tool's order, so that the two opens meet.
            const int fa = open(a.c_str(), O_WRONLY);
            const int fb = open(b.c_str(), O_WRONLY);
            for (std::size_t at = 0; at < ref_bytes.size(); at += frame) {
                for (const auto &[fd, bytes] : {std::pair{fa, &ref_bytes}, {fb, &dist_bytes}})
                    if (at < bytes->size())
                        write_all_or_exit(fd, bytes->data() + at,
                                          std::min(frame, bytes->size() - at));
            }
            _exit(0);
        }
        run_setup setup;
        setup.timeout_seconds = 60;
        run_result r = run_program(VQMETER_EXE, {w, h, a, b, report}, setup);
        EXPECT_TRUE(stop_helper(producer, 5)) << "the producer did not finish";
        EXPECT_FALSE(r.timed_out) << "deadlock: the tool and its producer wait on each other";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(report), expected);
        unlink(a.c_str());
        unlink(b.c_str());
    }
}

// The report written to standard output, read by a pipeline that keeps one line:
// once the reader is gone the next write fails, and the tool ends at once with
// status 255 (its message goes to the same closed pipe) instead of blocking or
// being killed by SIGPIPE.
TEST_F(VqmeterPaths, ReportToAPipeWhoseReaderQuits) {
    make_pair(64, 64, 3000); // a report of some 130 KiB, more than a pipe holds
    const std::string script = "\"$@\" /dev/stdout | head -n 1; echo \"status ${PIPESTATUS[0]}\"";
    std::vector<std::string> args = {"-c", script, "bash"};
    for (const std::string &word : command_words(VQMETER_EXE))
        args.push_back(word);
    for (const std::string &operand : {std::string("64"), std::string("64"), ref, dist})
        args.push_back(operand);
    run_setup setup;
    setup.timeout_seconds = 30;
    setup.host_program = true;
    run_result r = run_program("/bin/bash", args, setup);
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(vqmeter({"64", "64", ref, dist, report}).status, 0);
    const std::string expected = read_file(report);
    EXPECT_EQ(r.out, expected.substr(0, expected.find('\n') + 1) + "status 255\n");
}

} // namespace
