// vqmeter-probe as a user meets it: what it says about files that are not
// regular files, crafted sequences, its command line and its JSON.
#include "probe_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;

// A frame with structure in every plane, as decoded video has: smooth shading
// plus edges, different along rows and down columns.
std::string synthetic_frame(int width, int height, int bytes_per_sample = 1, int seed = 0) {
    // Two-byte samples are the value times 4, low byte first. Values here stay within 40..210, so
    // the high byte never exceeds 3 (840 >> 8), the range sample_depth reads as 10-bit.
    std::string out;
    auto put = [&](int value) {
        if (bytes_per_sample == 1) {
            out += static_cast<char>(value);
        } else {
            const int wide = value * 4; // the same picture as 10-bit samples
            out += static_cast<char>(wide & 0xff);
            out += static_cast<char>(wide >> 8);
        }
    };
    auto plane = [&](int w, int h, double phase) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The seed shifts the shading sideways, so each frame of a sequence differs from
                // the last.
                const double shade = 60 * std::sin((x + seed) / 9.0 + phase) * std::cos(y / 7.0);
                const int block = ((x / 16 + y / 12) % 2) * 50;
                put(static_cast<int>(100 + shade + block));
            }
    };
    plane(width, height, 0);
    plane(width / 2, height / 2, 1);
    plane(width / 2, height / 2, 2);
    return out;
}

// Frame f is drawn with seed f. A sequence of n frames is n frame sizes long, such as 3 * 38016 =
// 114048 bytes at 176x144.
std::string sequence(int width, int height, int frames, int bytes_per_sample = 1) {
    std::string out;
    for (int f = 0; f < frames; ++f)
        out += synthetic_frame(width, height, bytes_per_sample, f);
    return out;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class ProbeCli : public ::testing::Test {
  protected:
    // Each test gets its own scratch directory holding a three-frame 176x144 clip.
    void SetUp() override {
        dir = make_scratch_dir();
        clip = dir + "/clip.yuv";
        write_file(clip, sequence(176, 144, 3));
    }
    // Errors are ignored so cleanup cannot fail a test that already passed.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir, clip;
};

// Paths that name no regular file: reported, never read, never waited on.
TEST_F(ProbeCli, InputsThatAreNotRegularFiles) {
    // Opening a FIFO with no writer for reading would block, so this row checks the probe rejects
    // it by type without opening it to read.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir + "/link.yuv";
    ASSERT_EQ(symlink(clip.c_str(), link.c_str()), 0);
    const std::string empty = dir + "/empty.yuv";
    write_file(empty, "");
    std::filesystem::create_directory(dir + "/folder");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The read end of an anonymous pipe is named through /dev/fd, and the same descriptor is later
    // given as standard input for /dev/stdin.
    const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_ends[0]);

    struct row {
        std::string name;
        std::string path;
        int stdin_fd;
        int status;
        std::string problem; // on standard error after "vqmeter-probe: PATH: "
    } rows[] = {
        {"named pipe without a writer", fifo, -1, 1,
         "cannot be probed: it is a pipe (FIFO), not a regular file"},
        {"pipe by its /dev/fd path", pipe_path, -1, 1,
         "cannot be probed: it is a pipe (FIFO), not a regular file"},
        {"/dev/stdin on a pipe", "/dev/stdin", pipe_ends[0], 1,
         "cannot be probed: it is a pipe (FIFO), not a regular file"},
        {"/dev/stdin on /dev/null", "/dev/stdin", -1, 1,
         "cannot be probed: it is a character device, not a regular file"},
        {"endless device", "/dev/zero", -1, 1,
         "cannot be probed: it is a character device, not a regular file"},
        {"directory", dir + "/folder", -1, 1,
         "cannot be probed: it is a directory, not a regular file"},
        {"missing file", dir + "/missing.yuv", -1, 1,
         "cannot be opened: No such file or directory"},
        {"empty file", empty, -1, 1, "is empty"},
        {"symbolic link to a sequence", link, -1, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const run_result result = run_probe({"176", "144", r.path}, r.stdin_fd, 20);
        EXPECT_EQ(result.status, r.status) << result.err;
        // An empty expected problem means standard error must stay empty. The symbolic link is
        // followed to the clip and passes.
        if (r.problem.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(result.err, "vqmeter-probe: " + r.path + ": " + r.problem + "\n");
    }
    // Both ends are closed and a fresh pipe made, so the check below starts with exactly three
    // bytes queued.
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // The probe never reads the pipe: what was written to it is still there.
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "abc", 3), 3);
    EXPECT_EQ(run_probe({"/dev/stdin"}, pipe_ends[0], 20).status, 1);
    char back[4] = {};
    // Reading back all three bytes shows the probe consumed nothing from its standard input.
    EXPECT_EQ(read(pipe_ends[0], back, 3), 3);
    EXPECT_STREQ(back, "abc");
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// Missing operands, empty or zero sizes, a size over the limit, an unknown output format and an
// unknown option all exit 2 with empty standard output. --help alone exits 0.
TEST_F(ProbeCli, WrongCommandLinesExitTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"176", "144"},
        {"", "144", clip},
        {"176", "", clip},
        {"176", clip},
        {"0", "144", clip},
        {"176", "0", clip},
        {"99999999", "144", clip},
        {"--format", "xml", clip},
        {"--no-such-option", clip},
    };
    for (const std::vector<std::string> &args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const run_result r = run_probe(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(run_probe({"--help"}).status, 0);
}

TEST_F(ProbeCli, RightSizeIsSilentOnStandardError) {
    const run_result r = run_probe({"176", "144", clip});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, clip + ": 114048 bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "as 176x144: frames of 38016 bytes, 3 whole, 0 bytes left over; "
                                "rows line up"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "no problems\n")) << r.out;
    // -q leaves standard output empty when there are no problems.
    const run_result quiet = run_probe({"-q", "176", "144", clip});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// Each problem on its own fixture, named on standard error.
TEST_F(ProbeCli, ProblemsAreNamed) {
    const std::string cut = dir + "/cut.yuv";
    // Two whole frames plus 1000 bytes of the third: 77032 bytes.
    write_file(cut, sequence(176, 144, 3).substr(0, 2 * 38016 + 1000));
    const std::string shorter = dir + "/shorter.yuv";
    write_file(shorter, sequence(176, 144, 2));
    const std::string ten_bit = dir + "/ten.yuv";
    // Three 10-bit frames are 228096 bytes, exactly six 8-bit 176x144 frames, so file length alone
    // cannot reveal the depth.
    write_file(ten_bit, sequence(176, 144, 3, 2));
    const std::string y4m = dir + "/clip.y4m";
    // This header is 58 bytes including its newline, and each "FRAME\n" adds 6, matching the
    // figures expected in the Y4M row.
    std::string y4m_bytes = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
    for (int f = 0; f < 3; ++f)
        y4m_bytes += "FRAME\n" + synthetic_frame(176, 144, 1, f);
    write_file(y4m, y4m_bytes);
    const std::string big = dir + "/big.yuv";
    // One 38016-byte frame, far short of a 3840x2160 frame of 12441600 bytes.
    write_file(big, sequence(176, 144, 1));

    struct row {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> problems; // parts of standard error, in order
    } rows[] = {
        {"truncated",
         {"176", "144", cut},
         {cut + ": is not a whole number of 176x144 frames: 2 frames and 1000 bytes left over"}},
        {"truncated, size not given",
         {cut},
         {cut + ": no size whose frames divide the file fits its content, but 176x144 does",
          "2 whole frames and 1000 bytes left over (truncated?)"}},
        {"different lengths",
         {"176", "144", clip, shorter},
         {shorter + ": different number of frames: 2 frames of 176x144 here, 3 in " + clip +
          "; vqmeter scores only the first 2"}},
        {"different lengths, size not given",
         {shorter, clip},
         {shorter + ": different number of frames: 2 frames of 176x144 here, 3 in " + clip}},
        {"10-bit",
         {"176", "144", ten_bit},
         {ten_bit +
          ": holds yuv420p10le (10-bit 4:2:0, in little-endian 16-bit words, "
          "planar), not the 8-bit planar yuv420p vqmeter reads; score it as it is "
          "with: vqmeter-score -s 176x144 -p yuv420p10le ...; or convert it with: "
          "ffmpeg -f rawvideo -pix_fmt yuv420p10le -s 176x144 -i " +
          ten_bit + " -f rawvideo -pix_fmt yuv420p " + ten_bit + ".yuv420p.yuv"}},
        {"10-bit, size not given",
         {ten_bit},
         {ten_bit + ": holds yuv420p10le (", "vqmeter-score -s 176x144 -p yuv420p10le"}},
        {"Y4M",
         {"176", "144", y4m},
         {y4m +
          ": is a Y4M file (176x144, yuv420p, chroma 420jpeg, 58-byte header, 3 frames, "
          "each after a 6-byte FRAME header), not raw YUV; vqmeter-score reads it as it "
          "is; convert it with: ffmpeg -i " +
          y4m + " -f rawvideo -pix_fmt yuv420p " + y4m + ".yuv"}},
        {"swapped", {"144", "176", clip}, {clip + ": rows do not line up at 144x176"}},
        {"wrong width", {"160", "144", clip}, {clip + ": rows do not line up at 160x144"}},
        {"wrong height",
         {"176", "72", clip},
         {clip + ": rows do not line up at 176x72", "the content fits 176x144"}},
        {"beyond vqmeter",
         {"3840", "2160", big},
         {big + ": 3840x2160 is larger than vqmeter accepts (2048)",
          big + ": is shorter than one 3840x2160 frame (12441600 bytes)"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const run_result result = run_probe(r.args);
        EXPECT_EQ(result.status, 1);
        std::size_t at = 0;
        // Each part is searched for after the end of the previous match, so the parts must appear
        // in the listed order.
        for (const std::string &p : r.problems) {
            const std::size_t found = result.err.find(p, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << p << "\nin:\n" << result.err;
            if (found != std::string::npos)
                at = found + p.size();
        }
        // Standard output lists the same problems.
        EXPECT_TRUE(contains(result.out, "problems:\n")) << result.out;
    }
}

TEST_F(ProbeCli, JsonHoldsEveryFileInArgumentOrder) {
    const std::string shorter = dir + "/shorter.yuv";
    write_file(shorter, sequence(176, 144, 2));
    // The missing file sits between two readable ones to show that every operand keeps its place.
    const run_result r =
        run_probe({"--format", "json", "176", "144", clip, dir + "/missing", shorter});
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 3u);
    const json &first = doc["files"][0];
    EXPECT_EQ(first["file"], clip);
    EXPECT_EQ(first["bytes"], 114048);
    EXPECT_EQ(first["problems"], json::array());
    EXPECT_EQ(first["geometry"], "lines_up");
    EXPECT_EQ(first["given"]["frames"], 3);
    EXPECT_EQ(first["given"]["bytes_left_over"], 0);
    ASSERT_GE(first["candidates"].size(), 1u);
    const json &best = first["candidates"][0];
    EXPECT_EQ(best["width"], 176);
    EXPECT_EQ(best["height"], 144);
    EXPECT_EQ(best["frames"], 3);
    EXPECT_LT(best["score"].get<double>(), 0.5);
    // The given size ranks first, so the top candidate's score is the given size's own score.
    EXPECT_EQ(best["score"], first["given"]["score"]);

    // Nothing could be read from the missing file, so its byte count is null, not zero.
    EXPECT_TRUE(doc["files"][1]["bytes"].is_null());
    EXPECT_EQ(doc["files"][1]["problems"].size(), 1u);
    EXPECT_EQ(doc["files"][2]["problems"].size(), 1u);
    // The total counts the missing file and the two-frame file, one problem each.
    EXPECT_EQ(doc["problems"], 2);

    EXPECT_EQ(best["pix_fmt"], "yuv420p");
    EXPECT_EQ(first["pix_fmt"], "yuv420p");
    const json &formats = first["given"]["formats"];
    ASSERT_GE(formats.size(), 1u);
    EXPECT_EQ(formats[0]["pix_fmt"], "yuv420p");
    EXPECT_EQ(formats[0]["content_fits"], true);
    for (const json &f : formats)
        EXPECT_EQ(f["bytes_left_over"], 0) << f.dump();

    // A given size that fits nothing comes first all the same, scored, with
    // the size that fits among the others.
    const run_result swapped = run_probe({"--format", "json", "144", "176", clip});
    const json swapped_doc = json::parse(swapped.out);
    const json &c = swapped_doc["files"][0]["candidates"];
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0]["width"], 144);
    EXPECT_EQ(c[0]["height"], 176);
    EXPECT_GT(c[0]["score"].get<double>(), 0.75);
    bool listed = false;
    for (const json &one : c)
        listed = listed || (one["width"] == 176 && one["height"] == 144);
    EXPECT_TRUE(listed) << c.dump();
}

// An operand is exactly the file named, whatever CLI11 makes of brackets and
// commas, after "--" too.
TEST_F(ProbeCli, OperandsNameExactlyTheFileGiven) {
    // Relative names are resolved in the scratch directory, and the old working directory is
    // restored at the end.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    write_file("[clip.yuv]", sequence(176, 144, 3));
    write_file("\x1f[x]", sequence(176, 144, 3));
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"176", "144", "[clip.yuv]"}, 0, ""},
        {{"176x144", "--", "[clip.yuv]"}, 0, ""},
        {{"176", "144", "\x1f[x]"}, 0, ""},
        {{"176", "144", "[clip.yuv,clip.yuv]"},
         1,
         "vqmeter-probe: [clip.yuv,clip.yuv]: cannot be opened: No such file or directory\n"},
        {{"--", "176", "144", "[clip.yuv,clip.yuv]"},
         1,
         "vqmeter-probe: [clip.yuv,clip.yuv]: cannot be opened: No such file or directory\n"},
        {{"176", "144", "[]"},
         1,
         "vqmeter-probe: []: cannot be opened: No such file or directory\n"},
        {{"176", "144", "[clip.yuv"},
         1,
         "vqmeter-probe: [clip.yuv: cannot be opened: No such file or directory\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const run_result result = run_probe(r.args);
        EXPECT_EQ(result.status, r.status) << result.err;
        EXPECT_EQ(result.err, r.err);
        if (r.status == 0) {
            EXPECT_TRUE(contains(result.out, r.args.back() + ": 114048 bytes\n")) << result.out;
        }
    }
    // The JSON keeps the bracketed name exactly as given.
    const run_result j = run_probe({"--format", "json", "[clip.yuv]"});
    EXPECT_EQ(json::parse(j.out)["files"][0]["file"], "[clip.yuv]");
    std::filesystem::current_path(before);
}

TEST_F(ProbeCli, SizeOperands) {
    const run_result spaced = run_probe({"176", "144", clip});
    // "176x144" as one operand must give the same output as two separate numbers.
    const run_result joined = run_probe({"176x144", clip});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err; // a part of standard error
    } rows[] = {
        {{"-176", "144", clip}, 2, "vqmeter-probe: a negative size: -176\n"},
        {{"176", "-144", clip}, 2, "vqmeter-probe: a negative size: -144\n"},
        {{"-176x144", clip}, 2, "vqmeter-probe: a negative size: -176x144\n"},
        {{"--", "-176", "144", clip}, 2, "vqmeter-probe: a negative size: -176\n"},
        {{"0x144", clip}, 2, "WIDTH and HEIGHT must be whole numbers from 1 to 65536"},
        {{"176x99999999", clip}, 2, "WIDTH and HEIGHT must be whole numbers from 1 to 65536"},
        // Not a size: a file of that name.
        {{"176x", clip}, 1, "vqmeter-probe: 176x: cannot be opened"},
        {{"176x144x2", clip}, 1, "vqmeter-probe: 176x144x2: cannot be opened"},
        {{"176X144", clip}, 1, "vqmeter-probe: 176X144: cannot be opened"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const run_result result = run_probe(r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_NE(result.err.find(r.err), std::string::npos) << result.err;
    }
}

// JSON is Unicode text; a name is any bytes. Bytes that are not UTF-8 are
// written as \xHH and a backslash as two, in the name and in every message.
TEST_F(ProbeCli, NamesThatAreNotUtf8InJson) {
    // The name holds a byte that is not valid UTF-8, which the JSON must write as a \xHH escape.
    const std::string latin = dir + "/caf\xe9.yuv";
    write_file(latin, sequence(176, 144, 3));
    const std::string slash = dir + "/a\\b.yuv";
    write_file(slash, sequence(176, 144, 2));
    const std::string missing = dir + "/gone\xff";
    const run_result r = run_probe({"--format", "json", "176x144", latin, slash, missing});
    EXPECT_EQ(r.status, 1) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["files"][0]["file"], dir + "/caf\\xe9.yuv");
    EXPECT_EQ(doc["files"][1]["file"], dir + "/a\\\\b.yuv");
    EXPECT_EQ(doc["files"][2]["file"], dir + "/gone\\xff");
    EXPECT_EQ(doc["files"][2]["problems"][0], "cannot be opened: No such file or directory");
    ASSERT_EQ(doc["files"][1]["problems"].size(), 1u);
    // The second file's length problem names the first file, so messages escape names too.
    EXPECT_NE(
        doc["files"][1]["problems"][0].get<std::string>().find("3 in " + dir + "/caf\\xe9.yuv"),
        std::string::npos)
        << doc["files"][1]["problems"];
}

// A probe that cannot do its own work fails with a status of its own, never
// the status of a finding in a file.
TEST_F(ProbeCli, AFailureOfTheProbeIsNotAFinding) {
    // Every write to this device fails, so the probe cannot deliver its output and must exit 3,
    // not the status of a finding.
    const std::string full = output_device(dir, "full");
    if (full.empty())
        GTEST_SKIP() << "no /dev/full to write to";
    const run_result r = run_probe_into(full, {"176x144", clip});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "vqmeter-probe: cannot write to standard output\n");
    const run_result json_run = run_probe_into(full, {"--format", "json", "176x144", clip});
    EXPECT_EQ(json_run.status, 3) << json_run.err;
}

// A flat file has no rows to line up: it says so instead of guessing.
TEST_F(ProbeCli, FlatContentIsNotDecidable) {
    const std::string flat = dir + "/flat.yuv";
    // Three frames of one repeated byte leave nothing for the scorer to decide.
    write_file(flat, std::string(3 * 38016, '\x80'));
    const run_result given = run_probe({"176", "144", flat});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(contains(given.out, "note: geometry not decidable from content")) << given.out;
    const run_result open = run_probe({"--format", "json", flat});
    EXPECT_EQ(open.status, 0) << open.err;
    const json file = json::parse(open.out)["files"][0];
    EXPECT_EQ(file["geometry"], "not_decidable");
    // An undecided score is null in JSON, not a number.
    EXPECT_TRUE(file["candidates"][0]["score"].is_null());
}

// Only the first frames are read: a 10 GiB file that holds no data costs no
// more than a small one.
TEST_F(ProbeCli, HugeSparseFileIsProbedFromItsStart) {
    const std::string huge = dir + "/huge.yuv";
    // A 1920x1080 frame is 3110400 bytes, so 3500 frames make about 10.9 GB.
    const std::uint64_t frame = 1920ull * 1080 * 3 / 2;
    const std::uint64_t size = frame * 3500;
    // An empty file is extended by truncate, so the file has its full length with no data written.
    ASSERT_EQ(truncate((write_file(huge, ""), huge.c_str()), static_cast<off_t>(size)), 0);
    const run_result r = run_probe({"--format", "json", "1920", "1080", huge}, -1, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    const json file = json::parse(r.out)["files"][0];
    EXPECT_EQ(file["bytes"], size);
    EXPECT_EQ(file["given"]["frames"], 3500);
    const run_result open = run_probe({huge}, -1, 30);
    EXPECT_NE(open.status, -2);
}

} // namespace
