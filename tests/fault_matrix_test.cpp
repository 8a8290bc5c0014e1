// Every way a run can go wrong, met as a user meets it: the built executable run
// with a command line, its standard output, standard error and exit status, and
// the report file as it is found afterwards. One row per case.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string usage_text = "\nCalculates PSNR and PPE of two YUV files:\nUsage:\n"
                               " vqmeter width height imgfile1 imgfile2 outfile\n";
const std::string not_found = "Input file not found.\n";
const std::string cannot_create = "Couldn't create output file.\n";
const std::string cannot_read = "Couldn't read input file.\n";
const std::string cannot_write = "Couldn't write output file.\n";
const std::string no_memory = "Memory allocation error.\n";

// The inputs are 4 x 4 frames (Y 16 bytes, U 4, V 4). Every frame of the first
// input is Y 0x10, U 0x00, V 0x00; the second input's frames differ from it by
// 1 (mean squared error 1: 10 log10(65025) = 48.130804 dB), by 255 (0 dB) or not
// at all (infinite PSNR), plane by plane:
//   frame 0: Y 0x11, U 0xff, V 0x00      frame 1: Y 0x10, U 0x01, V 0xff
//   frame 2: Y 0x0f, U 0x00, V 0x01
const std::string line0 = "  0: 48.130804  0.000000       inf  1 255 0\n";
const std::string line1 = "  1:       inf 48.130804  0.000000  0 1 255\n";
const std::string line2 = "  2: 48.130804       inf 48.130804  1 0 1\n";
const std::string trailer = "\n\n";
const std::string three_frames = line0 + line1 + line2 + trailer;
const std::string two_frames = line0 + line1 + trailer;

// The inputs' bytes, as SetUp writes them.
const std::string first_input_bytes = []() {
    std::string frame = std::string(16, '\x10') + std::string(8, '\x00');
    return frame + frame + frame;
}();
const std::string second_input_bytes =
    std::string(16, '\x11') + std::string(4, '\xff') + std::string(4, '\x00') +
    std::string(16, '\x10') + std::string(4, '\x01') + std::string(4, '\xff') +
    std::string(16, '\x0f') + std::string(4, '\x00') + std::string(4, '\x01');

const std::string earlier_report = "a report from an earlier run\n";

// 10,000 frames of each input, for a report far longer than a pipe holds.
const std::string long_first = [] {
    std::string s;
    for (int i = 0; i < 3334; ++i)
        s += first_input_bytes;
    return s;
}();
const std::string long_second = [] {
    std::string s;
    for (int i = 0; i < 3334; ++i)
        s += second_input_bytes;
    return s;
}();

// 10,240 frames of each input (the three frames over and over): 60 pages
// exactly, so that a cut inside the last page leaves it mapped.
const int paged_frames = 10240;
std::string paged(const std::string &three_frames) {
    std::string s;
    for (int f = 0; f < paged_frames; ++f)
        s += three_frames.substr(24 * static_cast<std::size_t>(f % 3), 24);
    return s;
}

// Their report, without its trailer.
const std::string paged_lines = [] {
    std::string s;
    for (long long f = 0; f < paged_frames; ++f) {
        switch (f % 3) {
        case 0:
            s += report_text_line(f, "48.130804", "0.000000", "inf", 1, 255, 0);
            break;
        case 1:
            s += report_text_line(f, "inf", "48.130804", "0.000000", 0, 1, 255);
            break;
        default:
            s += report_text_line(f, "48.130804", "inf", "48.130804", 1, 0, 1);
            break;
        }
    }
    return s;
}();

// A loop device's backing file: the first input's three frames, then zeros up
// to a whole number of sectors.
const std::string loop_image_bytes = first_input_bytes + std::string(4096 - 72, '\0');

enum report_before { no_report, earlier };
enum report_after {
    absent,      // the watched path does not exist
    untouched,   // it still holds the earlier report
    empty,       // it exists and is empty
    exact,       // it holds exactly the row's report
    lines_only,  // it holds whole lines from the start of paged_lines, no trailer
    directory,   // it is still a directory
    char_device, // it is still a character device
    fifo,        // it is still a FIFO
    unseen       // not a file to look at afterwards (standard input or output)
};
enum row_condition { always, input_unreadable, address_space_limited };

// A FIFO of the row's scratch directory and the bytes a helper writes into it.
using fifo_feed = std::pair<std::string, std::string>;

struct fault_row {
    std::string name;
    // Operands; "@name" stands for the file `name` in the row's scratch directory.
    std::vector<std::string> args;
    report_before before; // the state of "@report" before the run
    std::string out;
    int status; // as the shell sees it: -1 from main is 255
    report_after after;
    std::string report = ""; // the report's contents when `after` is exact
    std::string watched = "@report";
    row_condition condition = always;
    // Set by the helpers below, for rows with pipes, FIFOs and seams.
    std::vector<fifo_feed> feeds = {};           // helpers writing these FIFOs
    const std::string *stdin_bytes = nullptr;    // the tool's standard input, through a pipe
    std::string drain = "";                      // a FIFO a helper reads into "@drained"
    std::size_t drain_limit = std::string::npos; // after this many bytes it stops reading
    std::string program = VQMETER_EXE;
    std::vector<std::string> environment = {}; // settings of the program's seam
};

fault_row fed(fault_row row, std::vector<fifo_feed> feeds) {
    row.feeds = std::move(feeds);
    return row;
}

fault_row on_stdin(fault_row row, const std::string &bytes) {
    row.stdin_bytes = &bytes;
    return row;
}

fault_row drained(fault_row row, const std::string &fifo_name,
                  std::size_t limit = std::string::npos) {
    row.drain = fifo_name;
    row.drain_limit = limit;
    return row;
}

fault_row run_by(fault_row row, const std::string &program,
                 std::vector<std::string> environment = {}) {
    row.program = program;
    row.environment = std::move(environment);
    return row;
}

// Names the row in test output instead of dumping its bytes.
void PrintTo(const fault_row &row, std::ostream *out) {
    *out << row.name;
}

// A run with the two 4 x 4 inputs and the usual report path.
std::vector<std::string> sized(const std::string &width, const std::string &height) {
    return {width, height, "@one3", "@two3", "@report"};
}

std::vector<std::string> inputs(const std::string &first, const std::string &second) {
    return {"4", "4", first, second, "@report"};
}

// One input of the paged pair cut short by the seam of vqmeter_truncating once
// it has delivered bytes, read the way `reader` names ("blocks" or "mapped"),
// cut as `cut` says ("start" or "end-N"; see truncate_while_read.cpp).
fault_row cut_while_read(const std::string &reader, int input, const std::string &cut) {
    std::string place = cut == "start" ? "to_where_it_was_read" : "to_" + cut;
    std::replace(place.begin(), place.end(), '-', '_');
    // The expected lines are paged_lines itself (lines_only), not a copy in
    // each row: every test process makes every row, and GoogleTest copies
    // them, so 24 copies of its 460 kB once took most of the process's start.
    return run_by({reader + (input == 1 ? "_first" : "_second") + "_input_cut_" + place,
                   inputs("@paged1", "@paged2"), earlier, cannot_read, 255, lines_only},
                  VQMETER_TRUNCATING_EXE,
                  {"VQMETER_SEAM_READER=" + reader, "VQMETER_SEAM_INPUT=" + std::to_string(input),
                   "VQMETER_SEAM_CUT=" + cut});
}

const std::vector<fault_row> &fault_rows() {
    static const std::vector<fault_row> rows = {
        // Complete runs.
        {"three_complete_frames", inputs("@one3", "@two3"), earlier, "", 0, exact, three_frames},
        {"inputs_swapped", inputs("@two3", "@one3"), earlier, "", 0, exact, three_frames},
        {"second_input_shorter", inputs("@one3", "@two2"), earlier, "", 0, exact, two_frames},
        {"first_input_shorter", inputs("@one2", "@two3"), earlier, "", 0, exact, two_frames},
        {"both_inputs_empty", inputs("@empty", "@empty"), earlier, "", 0, exact, trailer},
        {"first_input_empty", inputs("@empty", "@two3"), earlier, "", 0, exact, trailer},
        {"second_input_empty", inputs("@one3", "@empty"), earlier, "", 0, exact, trailer},
        // The last frame cut short: it gets no line, and the run still succeeds.
        {"first_cut_inside_y", inputs("@one_cut_y", "@two3"), earlier, "", 0, exact, two_frames},
        {"first_cut_inside_u", inputs("@one_cut_u", "@two3"), earlier, "", 0, exact, two_frames},
        {"first_cut_after_u", inputs("@one_cut_after_u", "@two3"), earlier, "", 0, exact,
         two_frames},
        {"first_cut_inside_v", inputs("@one_cut_v", "@two3"), earlier, "", 0, exact, two_frames},
        {"second_cut_inside_y", inputs("@one3", "@two_cut_y"), earlier, "", 0, exact, two_frames},
        {"second_cut_inside_u", inputs("@one3", "@two_cut_u"), earlier, "", 0, exact, two_frames},
        {"second_cut_inside_v", inputs("@one3", "@two_cut_v"), earlier, "", 0, exact, two_frames},

        // Inputs that cannot be opened or read. Inputs are opened before the
        // report, so an input that cannot be opened leaves the report alone.
        {"first_input_missing", inputs("@missing", "@two3"), earlier, not_found, 255, untouched},
        {"second_input_missing", inputs("@one3", "@missing"), earlier, not_found, 255, untouched},
        {"first_input_unreadable", inputs("@unreadable", "@two3"), earlier, not_found, 255,
         untouched, "", "@report", input_unreadable},
        {"second_input_unreadable", inputs("@one3", "@unreadable"), earlier, not_found, 255,
         untouched, "", "@report", input_unreadable},
        {"first_input_a_directory", inputs("@dir", "@two3"), earlier, cannot_read, 255, empty},
        {"second_input_a_directory", inputs("@one3", "@dir"), earlier, cannot_read, 255, empty},
        // Sizes whose frames have no chroma bytes read no frame, yet an input
        // that cannot be read at all still fails the run.
        {"directories_at_1x1",
         {"1", "1", "@dir", "@dir", "@report"},
         earlier,
         cannot_read,
         255,
         empty},
        {"directories_at_0x0",
         {"0", "0", "@dir", "@dir", "@report"},
         earlier,
         cannot_read,
         255,
         empty},
        {"directories_at_1x3",
         {"1", "3", "@dir", "@one3", "@report"},
         earlier,
         cannot_read,
         255,
         empty},
        {"directories_at_2048x0",
         {"2048", "0", "@one3", "@dir", "@report"},
         earlier,
         cannot_read,
         255,
         empty},
        // A file cut short while the walk reads it through a mapping (staged by
        // the seam of vqmeter_truncating): a read error, never a signal. More
        // such rows, for every reader and every kind of cut, are added below.
        run_by({"first_input_cut_while_mapped", inputs("@one3", "@two3"), earlier, cannot_read, 255,
                empty},
               VQMETER_TRUNCATING_EXE, {"VQMETER_SEAM_READER=mapped"}),

        // Inputs that are not regular files: pipes, FIFOs, devices, links.
        fed({"first_input_a_fifo", inputs("@fifo1", "@two3"), earlier, "", 0, exact, three_frames},
            {{"fifo1", first_input_bytes}}),
        fed({"both_inputs_fifos", inputs("@fifo1", "@fifo2"), earlier, "", 0, exact, three_frames},
            {{"fifo1", first_input_bytes}, {"fifo2", second_input_bytes}}),
        fed({"second_input_a_fifo_cut_inside_u", inputs("@one3", "@fifo2"), earlier, "", 0, exact,
             two_frames},
            {{"fifo2", second_input_bytes.substr(0, 48 + 17)}}),
        on_stdin({"first_input_a_pipe_on_stdin", inputs("/dev/stdin", "@two3"), earlier, "", 0,
                  exact, three_frames},
                 first_input_bytes),
        {"first_input_a_char_device", inputs("/dev/zero", "@zeros3"), earlier, "", 0, exact,
         "  0:       inf       inf       inf  0 0 0\n"
         "  1:       inf       inf       inf  0 0 0\n"
         "  2:       inf       inf       inf  0 0 0\n\n\n"},
        {"first_input_a_symlink", inputs("@link_to_one3", "@two3"), earlier, "", 0, exact,
         three_frames},
        {"first_input_a_loop_device", inputs("@loopdev", "@two3"), earlier, "", 0, exact,
         three_frames},

        // Reports that cannot be created or written.
        {"report_in_missing_directory",
         {"4", "4", "@one3", "@two3", "@nowhere/report"},
         no_report,
         cannot_create,
         255,
         absent,
         "",
         "@nowhere"},
        {"report_a_directory",
         {"4", "4", "@one3", "@two3", "@dir"},
         no_report,
         cannot_create,
         255,
         directory,
         "",
         "@dir"},
        {"report_on_standard_output",
         {"4", "4", "@one3", "@two3", "/dev/stdout"},
         no_report,
         three_frames,
         0,
         unseen,
         "",
         "/dev/stdout"},
        {"report_to_a_char_device",
         {"4", "4", "@one3", "@two3", "/dev/null"},
         no_report,
         "",
         0,
         char_device,
         "",
         "/dev/null"},
        // A FIFO report waits for its reader and delivers the whole report.
        drained({"report_a_fifo_with_a_late_reader",
                 {"4", "4", "@one3", "@two3", "@fifo3"},
                 no_report,
                 "",
                 0,
                 exact,
                 three_frames,
                 "@drained"},
                "fifo3"),
        // A reader that goes away ends the run at once as a failed write.
        drained({"report_a_fifo_whose_reader_quits",
                 {"4", "4", "@long1", "@long2", "@fifo3"},
                 no_report,
                 cannot_write,
                 255,
                 fifo,
                 "",
                 "@fifo3"},
                "fifo3", 100),
        {"report_on_a_full_disk",
         {"4", "4", "@one3", "@two3", "/dev/full"},
         no_report,
         cannot_write,
         255,
         char_device,
         "",
         "/dev/full"},

        // The report named as one of the inputs: emptying it would destroy that
        // input, so the run refuses and the input keeps every byte.
        {"report_is_the_first_input",
         {"4", "4", "@one3", "@two3", "@one3"},
         no_report,
         cannot_create,
         255,
         exact,
         first_input_bytes,
         "@one3"},
        {"report_is_the_second_input_by_another_path",
         {"4", "4", "@one3", "@two3", "@dir/../two3"},
         no_report,
         cannot_create,
         255,
         exact,
         second_input_bytes,
         "@two3"},
        {"report_is_a_symlink_to_the_first_input",
         {"4", "4", "@one3", "@two3", "@link_to_one3"},
         no_report,
         cannot_create,
         255,
         exact,
         first_input_bytes,
         "@one3"},
        fed({"report_is_the_fifo_input",
             {"4", "4", "@fifo1", "@two3", "@fifo1"},
             no_report,
             cannot_create,
             255,
             fifo,
             "",
             "@fifo1"},
            {{"fifo1", first_input_bytes}}),
        on_stdin({"report_is_the_pipe_on_stdin_input",
                  {"4", "4", "/dev/stdin", "@two3", "/dev/stdin"},
                  no_report,
                  cannot_create,
                  255,
                  unseen,
                  "",
                  "/dev/stdin"},
                 first_input_bytes),
        {"report_is_the_char_device_input",
         {"4", "4", "/dev/zero", "@two3", "/dev/zero"},
         no_report,
         cannot_create,
         255,
         char_device,
         "",
         "/dev/zero"},
        {"report_is_the_loop_device_input",
         {"4", "4", "@loopdev", "@two3", "@loopdev"},
         no_report,
         cannot_create,
         255,
         exact,
         loop_image_bytes,
         "@loop_image"},
        // A report path that exists but whose identity cannot be read is refused
        // rather than guessed about.
        {"report_a_symlink_loop",
         {"4", "4", "@one3", "@two3", "@loop_a"},
         no_report,
         cannot_create,
         255,
         absent,
         "",
         "@loop_a"},

        // Memory: the two plane buffers of a 2048 x 2048 frame (a frame plus
        // 256 KiB, 6.25 MiB each) do not fit the address space the test allows.
        // The report was already emptied.
        {"plane_buffers_not_obtained", sized("2048", "2048"), earlier, no_memory, 255, empty, "",
         "@report", address_space_limited},

        // The operand count.
        {"no_operands", {}, no_report, usage_text, 255, absent},
        {"four_operands", {"4", "4", "@one3", "@two3"}, no_report, usage_text, 255, absent},
        {"six_operands",
         {"4", "4", "@one3", "@two3", "@report", "extra"},
         no_report,
         usage_text,
         255,
         absent},

        // The range boundaries of both operands. A value beyond int is out of
        // range; it never wraps into range (4294967312 is not 16, -4294967296
        // not 0, -4294967295 not 1). An out-of-range operand opens nothing.
        {"width_minus_1", sized("-1", "4"), no_report, usage_text, 255, absent},
        {"height_minus_1", sized("4", "-1"), no_report, usage_text, 255, absent},
        {"width_0", sized("0", "4"), earlier, "", 0, exact, trailer},
        {"height_0", sized("4", "0"), earlier, "", 0, exact, trailer},
        // 2048 is accepted; these inputs are too short for one such frame.
        {"width_2048", sized("2048", "4"), earlier, "", 0, exact, trailer},
        {"height_2048", sized("4", "2048"), earlier, "", 0, exact, trailer},
        {"both_2048", sized("2048", "2048"), earlier, "", 0, exact, trailer},
        {"width_2049", sized("2049", "4"), no_report, usage_text, 255, absent},
        {"height_2049", sized("4", "2049"), no_report, usage_text, 255, absent},
        {"width_int_max", sized("2147483647", "4"), no_report, usage_text, 255, absent},
        {"height_int_max", sized("4", "2147483647"), no_report, usage_text, 255, absent},
        {"width_4294967312", sized("4294967312", "4"), no_report, usage_text, 255, absent},
        {"height_4294967312", sized("4", "4294967312"), no_report, usage_text, 255, absent},
        {"width_minus_4294967296", sized("-4294967296", "4"), no_report, usage_text, 255, absent},
        {"height_minus_4294967296", sized("4", "-4294967296"), no_report, usage_text, 255, absent},
        {"width_minus_4294967295", sized("-4294967295", "4"), no_report, usage_text, 255, absent},
        {"height_minus_4294967295", sized("4", "-4294967295"), no_report, usage_text, 255, absent},

        // Blanks, signs and trailing letters, read as atoi reads them.
        {"width_leading_blanks", sized(" \t\n4", "4"), earlier, "", 0, exact, three_frames},
        {"height_leading_blanks", sized("4", " \t\n4"), earlier, "", 0, exact, three_frames},
        {"width_plus_sign", sized("+4", "4"), earlier, "", 0, exact, three_frames},
        {"height_plus_sign", sized("4", "+4"), earlier, "", 0, exact, three_frames},
        {"width_trailing_letters", sized("4px", "4"), earlier, "", 0, exact, three_frames},
        {"height_trailing_letters", sized("4", "4rows"), earlier, "", 0, exact, three_frames},
        {"both_blank_sign_letters", sized(" +4px", "4rows"), earlier, "", 0, exact, three_frames},
        {"width_digits_after_a_blank", sized("4 4", "4"), earlier, "", 0, exact, three_frames},
        {"height_digits_after_a_blank", sized("4", "4 4"), earlier, "", 0, exact, three_frames},
        {"width_minus_zero", sized("-0", "4"), earlier, "", 0, exact, trailer},
        {"height_minus_zero", sized("4", "-0"), earlier, "", 0, exact, trailer},
        {"width_letters_only", sized("abc", "4"), earlier, "", 0, exact, trailer},
        {"height_letters_only", sized("4", "abc"), earlier, "", 0, exact, trailer},
        {"width_empty", sized("", "4"), earlier, "", 0, exact, trailer},
        {"height_empty", sized("4", ""), earlier, "", 0, exact, trailer},
        {"width_two_signs", sized("+-4", "4"), earlier, "", 0, exact, trailer},
        {"height_two_signs", sized("4", "-+4"), earlier, "", 0, exact, trailer},
        {"width_blank_after_sign", sized("- 4", "4"), earlier, "", 0, exact, trailer},
        {"height_blank_after_sign", sized("4", "+ 4"), earlier, "", 0, exact, trailer},
        {"width_hexadecimal", sized("0x4", "4"), earlier, "", 0, exact, trailer},
        {"height_hexadecimal", sized("4", "0x4"), earlier, "", 0, exact, trailer},
        {"width_blank_minus_1", sized(" -1", "4"), no_report, usage_text, 255, absent},
        {"height_blank_minus_1", sized("4", " -1"), no_report, usage_text, 255, absent},
        {"width_plus_2049", sized("+2049", "4"), no_report, usage_text, 255, absent},
        {"height_plus_2049", sized("4", "+2049"), no_report, usage_text, 255, absent},
        {"width_2049_letters", sized("2049px", "4"), no_report, usage_text, 255, absent},
        {"height_2049_letters", sized("4", "2049px"), no_report, usage_text, 255, absent},
    };
    return rows;
}

// A file cut short while it is read, by either reader of files, either input,
// and wherever the cut falls in the paged inputs (60 pages): inside the last
// page, where a mapped page reads as zeros past the new end instead of raising
// SIGBUS (end-1, end-100, end-1000, end-4095); on a page boundary, past which
// mapped pages are gone (end-4096); and back to where the bytes just
// delivered begin. Always a read error, never a signal, and never a line
// scored from bytes the file no longer held.
const std::vector<fault_row> &all_fault_rows() {
    static const std::vector<fault_row> rows = [] {
        std::vector<fault_row> all = fault_rows();
        for (const char *reader : {"blocks", "mapped"})
            for (int input : {1, 2})
                for (const char *cut :
                     {"end-1", "end-100", "end-2480", "end-4095", "end-4096", "start"})
                    all.push_back(cut_while_read(reader, input, cut));
        return all;
    }();
    return rows;
}

std::string frame(int y, int u, int v) {
    return std::string(16, static_cast<char>(y)) + std::string(4, static_cast<char>(u)) +
           std::string(4, static_cast<char>(v));
}

bool tool_runs_under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// True when `file` ("@name") is one of the row's operands or the path it watches.
bool names(const fault_row &row, const std::string &file) {
    return row.watched == file ||
           std::find(row.args.begin(), row.args.end(), file) != row.args.end();
}

class FaultMatrix : public ::testing::TestWithParam<fault_row> {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        // Every frame of the first input is the same.
        const std::string one_last = frame(0x10, 0x00, 0x00);
        const std::string one2 = one_last + one_last;
        const std::string two2 = frame(0x11, 0xff, 0x00) + frame(0x10, 0x01, 0xff);
        const std::string two_last = frame(0x0f, 0x00, 0x01);
        write_file(at("one3"), one2 + one_last);
        write_file(at("two3"), two2 + two_last);
        write_file(at("one2"), one2);
        write_file(at("two2"), two2);
        // The third frame cut inside each plane: Y is bytes 0..15, U 16..19, V 20..23.
        write_file(at("one_cut_y"), one2 + one_last.substr(0, 9));
        write_file(at("one_cut_u"), one2 + one_last.substr(0, 18));
        write_file(at("one_cut_after_u"), one2 + one_last.substr(0, 20));
        write_file(at("one_cut_v"), one2 + one_last.substr(0, 23));
        write_file(at("two_cut_y"), two2 + two_last.substr(0, 1));
        write_file(at("two_cut_u"), two2 + two_last.substr(0, 17));
        write_file(at("two_cut_v"), two2 + two_last.substr(0, 21));
        write_file(at("empty"), "");
        write_file(at("unreadable"), one2 + one_last);
        chmod(at("unreadable").c_str(), 0);
        std::filesystem::create_directory(at("dir"));
        write_file(at("zeros3"), std::string(72, '\0'));
        // The long inputs (a quarter megabyte each) only for the rows that
        // name them: every test runs SetUp afresh.
        if (names(GetParam(), "@long1") || names(GetParam(), "@long2")) {
            write_file(at("long1"), long_first);
            write_file(at("long2"), long_second);
        }
        if (names(GetParam(), "@paged1") || names(GetParam(), "@paged2")) {
            write_file(at("paged1"), paged(first_input_bytes));
            write_file(at("paged2"), paged(second_input_bytes));
        }
        ASSERT_EQ(symlink("one3", at("link_to_one3").c_str()), 0);
        ASSERT_EQ(symlink("loop_b", at("loop_a").c_str()), 0);
        ASSERT_EQ(symlink("loop_a", at("loop_b").c_str()), 0);
        for (const char *name : {"fifo1", "fifo2", "fifo3"})
            mkfifo(at(name).c_str(), 0600);
    }

    void TearDown() override {
        if (!loop_device.empty()) {
            EXPECT_EQ(std::system(("losetup -d " + loop_device).c_str()), 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string at(const std::string &name) const {
        return dir + "/" + name;
    }

    std::string resolve(const std::string &arg) const {
        if (arg == "@loopdev")
            return loop_device;
        return !arg.empty() && arg[0] == '@' ? at(arg.substr(1)) : arg;
    }

    // Attaches a loop device to a scratch file holding loop_image_bytes; an
    // empty string (with the reason in `why`) where this machine does not let
    // the test create one.
    std::string attach_loop_device(std::string *why) const {
        write_file(at("loop_image"), loop_image_bytes);
        const std::string command = "losetup -f --show " + at("loop_image") + " 2>&1";
        std::FILE *p = popen(command.c_str(), "r");
        if (!p) {
            *why = "cannot run losetup";
            return "";
        }
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        const int status = pclose(p);
        std::string text = got ? line : "";
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (status != 0 || text.rfind("/dev/", 0) != 0) {
            *why = "cannot create a loop device here (needs root and loop support): " + text;
            return "";
        }
        return text;
    }

    // The smallest address-space limit, to 64 KiB, under which the tool still
    // completes a run of the 4 x 4 inputs; 0 when even 1 GiB is not enough.
    std::uint64_t smallest_working_limit() const {
        const std::vector<std::string> args = {"4", "4", at("one3"), at("two3"), at("probe")};
        auto completes = [&](std::uint64_t limit) {
            run_result r = run_program(VQMETER_EXE, args, limit);
            return r.status == 0 && r.out.empty() && read_file(at("probe")) == three_frames;
        };
        std::uint64_t fails = 0;
        std::uint64_t works = std::uint64_t{1} << 30;
        if (!completes(works))
            return 0;
        while (works - fails > 64 * 1024) {
            const std::uint64_t middle = fails + (works - fails) / 2;
            if (completes(middle))
                works = middle;
            else
                fails = middle;
        }
        return works;
    }

    std::string dir;
    std::string loop_device;
};

bool uses_loop_device(const fault_row &row) {
    for (const std::string &arg : row.args)
        if (arg == "@loopdev")
            return true;
    return false;
}

TEST_P(FaultMatrix, Run) {
    const fault_row &row = GetParam();
    std::uint64_t address_space_limit = 0;
    if (row.condition == input_unreadable && access(at("unreadable").c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user (root, as in CI) can read a file of mode 000";
    if (row.condition == address_space_limited) {
        if (tool_runs_under_address_sanitizer())
            GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow "
                            "memory, so no address-space limit can single out the plane buffers";
        if (programs_run_under_emulator())
            GTEST_SKIP() << "the tool runs under an emulator whose own mappings dwarf the plane "
                            "buffers and vary from run to run, so no address-space limit can "
                            "single them out";
        const std::uint64_t needed = smallest_working_limit();
        ASSERT_GT(needed, 0u) << "the tool does not complete a small run within 1 GiB";
        // The small run's two buffers take well under 1 MiB, its mapped windows
        // a page each; the buffers of a 2048 x 2048 frame take 6.25 MiB each.
        // 2 MiB of room above the small run's needs is plenty for the rest of
        // the run, and too little for either buffer.
        address_space_limit = needed + 2 * 1024 * 1024;
    }
    if (uses_loop_device(row)) {
        std::string why;
        loop_device = attach_loop_device(&why);
        if (loop_device.empty())
            GTEST_SKIP() << why;
    }
    if (row.before == earlier)
        write_file(at("report"), earlier_report);

    std::vector<std::string> args;
    for (const std::string &arg : row.args)
        args.push_back(resolve(arg));
    std::vector<int> helpers;
    for (const fifo_feed &feed : row.feeds)
        helpers.push_back(spawn_feeder(at(feed.first), feed.second));
    // The reader comes late, so that the tool meets a FIFO with no reader yet.
    int drainer = -1;
    if (!row.drain.empty())
        drainer = spawn_drainer(at(row.drain), at("drained"), row.drain_limit, 300);
    run_setup setup;
    setup.address_space_limit = address_space_limit;
    setup.stdin_bytes = row.stdin_bytes;
    setup.timeout_seconds = 30;
    setup.environment = row.environment;
    const run_result r = run_program(row.program, args, setup);
    EXPECT_FALSE(r.timed_out) << "the tool hung";
    if (drainer > 0) {
        EXPECT_TRUE(stop_helper(drainer, 10)) << "the report's reader did not finish";
    }
    for (int helper : helpers)
        stop_helper(helper, 2); // a feeder may rightly die of SIGPIPE
    if (!loop_device.empty()) {
        EXPECT_EQ(std::system(("losetup -d " + loop_device).c_str()), 0);
        loop_device.clear();
    }
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, row.status);

    const std::string watched = resolve(row.watched);
    struct stat st;
    const bool exists = stat(watched.c_str(), &st) == 0;
    switch (row.after) {
    case absent:
        EXPECT_FALSE(exists) << watched << " was created";
        break;
    case untouched:
        EXPECT_EQ(read_file(watched), earlier_report);
        break;
    case empty:
        EXPECT_TRUE(exists && S_ISREG(st.st_mode)) << watched;
        EXPECT_EQ(read_file(watched), "");
        break;
    case exact:
        EXPECT_EQ(read_file(watched), row.report);
        break;
    case lines_only: {
        const std::string report = read_file(watched);
        EXPECT_EQ(report, paged_lines.substr(0, report.size()));
        EXPECT_TRUE(report.empty() || report.back() == '\n') << "a line was cut";
        break;
    }
    case directory:
        EXPECT_TRUE(exists && S_ISDIR(st.st_mode)) << watched;
        EXPECT_TRUE(std::filesystem::is_empty(watched)) << watched;
        break;
    case char_device:
        EXPECT_TRUE(exists && S_ISCHR(st.st_mode)) << watched;
        break;
    case fifo:
        EXPECT_TRUE(exists && S_ISFIFO(st.st_mode)) << watched;
        break;
    case unseen:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(all_fault_rows()),
                         [](const ::testing::TestParamInfo<fault_row> &info) {
                             return info.param.name;
                         });

} // namespace
