// The batch's pure parts, each on a table of cases: CSV lines, the manifest's
// checks, the numbers of a row, the rows file, the sidecar, the job log and
// the escaping of names.
#include "csv_line.h"
#include "job_log.h"
#include "manifest.h"
#include "row_meta.h"
#include "row_numbers.h"
#include "row_record.h"
#include "shown_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An empty fields list marks a line that must fail, with problem a piece of its message.
struct csv_case {
    const char *line;
    std::vector<std::string> fields; // empty: a fault
    const char *problem;
};

class CsvLine : public testing::TestWithParam<csv_case> {};

TEST_P(CsvLine, SplitsOrNamesTheFault) {
    const csv_case &c = GetParam();
    std::vector<std::string> fields;
    std::string problem;
    const bool ok = split_csv_line(c.line, &fields, &problem);
    if (c.fields.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    } else {
        EXPECT_TRUE(ok) << problem;
        EXPECT_EQ(fields, c.fields);
    }
}

// Fields are never trimmed, an empty last field is kept, and "" inside quotes is one quote. A
// quote must open and close a field, and faults name the field counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, CsvLine,
    testing::Values(csv_case{"a,b,c", {"a", "b", "c"}, ""}, csv_case{"a,,c", {"a", "", "c"}, ""},
                    csv_case{"a,b,", {"a", "b", ""}, ""}, csv_case{",", {"", ""}, ""},
                    csv_case{"\"x, \"\"y\"\"\",z", {"x, \"y\"", "z"}, ""},
                    csv_case{"\"\",a", {"", "a"}, ""}, csv_case{" a , b ", {" a ", " b "}, ""},
                    csv_case{"\"a", {}, "a quoted field is not closed on its line"},
                    csv_case{"\"a\"b,c", {}, "text after the closing quote of field 1"},
                    csv_case{"x,a\"b", {}, "a quote inside unquoted field 2"}));

// line is that of the first fault expected, or 0 when there must be none.
struct manifest_case {
    const char *name;
    std::string text;
    bool commands_allowed;
    long long line; // of the first fault; 0 when the manifest is good
    const char *fault;
};

class ManifestCheck : public testing::TestWithParam<manifest_case> {};

const std::string header = "label,width,height,reference,distorted\n";
const std::string pair = "176,144,r.yuv,d.yuv";

TEST_P(ManifestCheck, FindsTheFirstFaultOnItsLine) {
    const manifest_case &c = GetParam();
    manifest m;
    std::vector<manifest_fault> faults;
    read_manifest(c.text, c.commands_allowed, &m, &faults);
    // gtest evaluates the streamed message only when the expectation fails, that is when faults is
    // not empty, so faults[0] is then in range.
    if (c.line == 0) {
        EXPECT_TRUE(faults.empty()) << faults[0].message;
        return;
    }
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0].line, c.line) << faults[0].message;
    EXPECT_NE(faults[0].message.find(c.fault), std::string::npos) << faults[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ManifestCheck,
    testing::Values(
        manifest_case{"good", header + "a," + pair + "\n", true, 0, ""},
        manifest_case{"bom_crlf_blank", "\xef\xbb\xbf" + header + "\r\n\r\na," + pair + "\r\n",
                      true, 0, ""},
        manifest_case{"header_any_order",
                      "Distorted, WIDTH,height,reference,label\nd,176,144,r,a\n", true, 0, ""},
        manifest_case{"duplicate", header + "a," + pair + "\nb," + pair + "\na," + pair + "\n",
                      true, 4, "the label \"a\" is also on line 2"},
        manifest_case{"label_not_utf8", header + "caf\xe9/x," + pair + "\n", true, 2,
                      "the label \"caf\\xe9/x\" has a /"},
        manifest_case{"label_escape", header + "\x1b[2J/," + pair + "\n", true, 2,
                      "the label \"\\x1b[2J/\""},
        manifest_case{"long_label", header + std::string(241, 'x') + "," + pair + "\n", true, 2,
                      "a label of 241 bytes"},
        manifest_case{"label_240", header + std::string(240, 'x') + "," + pair + "\n", true, 0, ""},
        manifest_case{"missing", "label,width,height,reference\na,1,2,r\n", true, 1,
                      "the header row lacks distorted"},
        manifest_case{"no_header", "\n \n", true, 2, "no header row"},
        manifest_case{"no_rows", header, true, 1, "no rows after the header"},
        manifest_case{"fields", header + "a,176,144,r\n", true, 2,
                      "4 fields, but the header has 5"},
        manifest_case{"long_field",
                      header + "a,176,144,r.yuv,|" + std::string(longest_field, 'x') + "\n", true,
                      2, "the distorted field is 131072 bytes long; at most 131071"},
        manifest_case{"longest_field",
                      header + "a,176,144,r.yuv,|" + std::string(longest_field - 1, 'x') + "\n",
                      true, 0, ""},
        manifest_case{"long_ignored_column",
                      "label,width,height,reference,distorted,note\na," + pair + "," +
                          std::string(200000, 'n') + "\n",
                      true, 0, ""},
        manifest_case{"no_commands", header + "a," + pair + "\nb,176,144,|cat r.yuv,d.yuv\n", false,
                      3, "the reference entry is a command, which --no-commands refuses"},
        manifest_case{"no_commands_file", header + "a,176,144,./|r.yuv,d.yuv\n", false, 0, ""},
        manifest_case{"bitrate",
                      header.substr(0, header.size() - 1) + ",bitrate\na," + pair + ",812.5\nb," +
                          pair + ",\n",
                      true, 0, ""},
        manifest_case{"bitrate_word",
                      header.substr(0, header.size() - 1) + ",bitrate\na," + pair + ",fast\n", true,
                      2, "bitrate 'fast' is not a number of kbit/s"},
        manifest_case{"bitrate_two_points",
                      header.substr(0, header.size() - 1) + ",bitrate\na," + pair + ",1.2.3\n",
                      true, 2, "bitrate '1.2.3'"},
        manifest_case{"fps_ratio",
                      header.substr(0, header.size() - 1) + ",encoded,fps\na," + pair +
                          ",e.mkv,30000/1001\n",
                      true, 0, ""},
        manifest_case{"fps_zero", header.substr(0, header.size() - 1) + ",fps\na," + pair + ",0\n",
                      true, 2, "fps '0' is not a frame rate"},
        manifest_case{"fps_ratio_zero",
                      header.substr(0, header.size() - 1) + ",fps\na," + pair + ",0/1001\n", true,
                      2, "fps '0/1001'"},
        manifest_case{"encoded_no_fps",
                      header.substr(0, header.size() - 1) + ",encoded\na," + pair + ",e.mkv\n",
                      true, 2, "encoded is given without fps"},
        manifest_case{"both",
                      header.substr(0, header.size() - 1) + ",bitrate,encoded,fps\na," + pair +
                          ",100,e.mkv,25\n",
                      true, 2, "both bitrate and encoded are given"},
        manifest_case{"encoded_command",
                      header.substr(0, header.size() - 1) + ",encoded,fps\na," + pair +
                          ",|cat e,25\n",
                      true, 2, "encoded names a file, not a command"},
        manifest_case{"pix_fmt_metrics",
                      header.substr(0, header.size() - 1) + ",pix_fmt,metrics\na," + pair +
                          ", yuv422p10le ,\" PSNR, ssim,psnr\"\nb," + pair + ",,\n",
                      true, 0, ""},
        manifest_case{"pix_fmt_not_scored",
                      header.substr(0, header.size() - 1) + ",pix_fmt\na," + pair + ",yuyv422\n",
                      true, 2, "pix_fmt 'yuyv422' is not a format vqmeter-score reads"},
        manifest_case{"pix_fmt_unknown",
                      header.substr(0, header.size() - 1) + ",pix_fmt\na," + pair + ",yuv420\n",
                      true, 2, "pix_fmt 'yuv420' is not a format vqmeter-score reads"},
        manifest_case{"metrics_unknown",
                      header.substr(0, header.size() - 1) + ",metrics\na," + pair + ",vmaf\n", true,
                      2, "metrics 'vmaf' is not a list of psnr, mse, ppe and ssim"},
        manifest_case{"metrics_empty_item",
                      header.substr(0, header.size() - 1) + ",metrics\na," + pair + ",\"psnr,\"\n",
                      true, 2, "metrics 'psnr,' is not a list"}),
    [](const testing::TestParamInfo<manifest_case> &info) { return info.param.name; });

// has_column marks the optional columns present, and fields are stored by column index whatever
// the header order; a quoted field keeps its comma.
TEST(Manifest, KeepsTheColumnsItReadsInOrder) {
    manifest m;
    std::vector<manifest_fault> faults;
    read_manifest("clip,distorted,config,label,width,height,reference,bitrate\n"
                  "park,d.yuv,\"x265, medium\",a,176,144,r.yuv,900\n",
                  true, &m, &faults);
    ASSERT_TRUE(faults.empty());
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_TRUE(m.has_column[column_clip] && m.has_column[column_config] &&
                m.has_column[column_bitrate]);
    EXPECT_FALSE(m.has_column[column_encoded] || m.has_column[column_fps]);
    EXPECT_EQ(m.rows[0].field[column_config], "x265, medium");
    EXPECT_EQ(m.rows[0].field[column_reference], "r.yuv");
    EXPECT_EQ(m.rows[0].line, 2);
}

// parse_metrics trims, ignores case and repeats, and writes psnr before ppe before ssim whatever
// the given order; an empty text or another separator is refused.
TEST(Manifest, MetricsReachVqmeterScoreInItsOrder) {
    std::string metrics;
    ASSERT_TRUE(parse_metrics(" SSIM, ppe,psnr ,ppe", &metrics));
    EXPECT_EQ(metrics, "psnr,ppe,ssim");
    EXPECT_FALSE(parse_metrics("", &metrics));
    EXPECT_FALSE(parse_metrics("psnr;ssim", &metrics));
}

// Each text goes through all three parsers, and value is what the decimal and rate parsers must
// give when they accept it.
struct number_case {
    const char *text;
    bool side_ok;
    int side;
    bool decimal_ok;
    bool rate_ok;
    double value; // of the decimal or rate
};

class RowNumbers : public testing::TestWithParam<number_case> {};

TEST_P(RowNumbers, ReadOnlyWhatIsANumber) {
    const number_case &c = GetParam();
    int side = 0;
    EXPECT_EQ(parse_frame_side(c.text, &side), c.side_ok);
    if (c.side_ok) {
        EXPECT_EQ(side, c.side);
    }
    double value = 0;
    EXPECT_EQ(parse_positive_decimal(c.text, &value), c.decimal_ok);
    if (c.decimal_ok) {
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    double rate = 0;
    EXPECT_EQ(parse_frame_rate(c.text, &rate), c.rate_ok);
    if (c.rate_ok) {
        EXPECT_DOUBLE_EQ(rate, c.value);
    }
}

// Blanks around a number are allowed. Sides over 2048 and 0 are refused. A decimal may start or
// end with its point but takes no sign, exponent, hex or inf. Only a rate accepts a ratio, which
// needs a nonzero denominator. 9999999999 passes as both decimal and rate, yet 1234567890/1 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowNumbers,
    testing::Values(
        number_case{"176", true, 176, true, true, 176},
        number_case{" \t2048 ", true, 2048, true, true, 2048},
        number_case{"2049", false, 0, true, true, 2049},
        number_case{"0", false, 0, false, false, 0}, number_case{"-5", false, 0, false, false, 0},
        number_case{"+5", false, 0, false, false, 0}, number_case{"1e3", false, 0, false, false, 0},
        number_case{"29.97", false, 0, true, true, 29.97},
        number_case{".5", false, 0, true, true, 0.5}, number_case{"5.", false, 0, true, true, 5},
        number_case{".", false, 0, false, false, 0},
        number_case{"30000/1001", false, 0, false, true, 30000.0 / 1001.0},
        number_case{"25/0", false, 0, false, false, 0},
        number_case{"1/2/3", false, 0, false, false, 0},
        number_case{"9999999999", false, 0, true, true, 9999999999.0},
        number_case{"1234567890/1", false, 0, false, false, 0},
        number_case{"", false, 0, false, false, 0}, number_case{"0x10", false, 0, false, false, 0},
        number_case{"inf", false, 0, false, false, 0}));

// The directory and every present column, odd bytes and all, come back intact; an absent column
// decodes as absent with an empty field.
TEST(RowRecord, HoldsAnyBytesAndReadsBack) {
    row_record record;
    record.directory = "/srv/a dir\twith\r odd bytes \xe9";
    const char *values[column_count] = {"caf\xe9, \"x\"", "176",     "144",         "|cat a,b:c,",
                                        "d\\.yuv",        "",        "enc.mkv",     "30000/1001",
                                        "x265 medium",    "10:park", "yuv420p10le", "psnr,ssim"};
    for (int c = 0; c < column_count; ++c) {
        record.field[c] = values[c];
        record.has_column[c] = c != column_bitrate; // an optional column the manifest lacks
    }
    const std::string line = encode_row_record(record);
    ASSERT_EQ(line.back(), '\n');
    row_record back;
    // The decoder takes the line without its newline, hence size() - 1.
    ASSERT_TRUE(decode_row_record(line.data(), line.size() - 1, &back));
    EXPECT_EQ(back.directory, record.directory);
    for (int c = 0; c < column_count; ++c) {
        EXPECT_EQ(back.has_column[c], record.has_column[c]) << column_name(c);
        EXPECT_EQ(back.field[c], record.has_column[c] ? record.field[c] : "") << column_name(c);
    }
}

// Each field is written as its byte length, a colon, its bytes and a comma, with the directory
// first and a newline last; "6:|cat d" is six bytes of command.
TEST(RowRecord, FiveColumnsGiveTheLinesOfEarlierVersions) {
    row_record record;
    record.directory = "/w";
    const char *values[] = {"a", "176", "144", "r.yuv", "|cat d"};
    for (int c = 0; c < required_columns; ++c) {
        record.field[c] = values[c];
        record.has_column[c] = true;
    }
    EXPECT_EQ(encode_row_record(record), "2:/w,1:a,3:176,3:144,5:r.yuv,6:|cat d,\n");
}

// Refused: an empty line, missing required fields, a length that is not a number or runs past the
// line, an unknown optional field, and one given twice.
TEST(RowRecord, RefusesWhatIsNotARow) {
    for (const std::string line : {"", "2:/w,", "2:/w,1:a,3:176,3:144,5:r.yuv,", "x:/w",
                                   "2:/w,1:a,3:176,3:144,5:r.yuv,1:d,5:cl=x,",
                                   "2:/w,1:a,3:176,3:144,5:r.yuv,1:d,6:clip=x,6:clip=y,",
                                   "2:/w,1:a,3:176,3:144,5:r.yuv,1:d,99:x,"}) {
        row_record record;
        EXPECT_FALSE(decode_row_record(line.data(), line.size(), &record)) << line;
    }
}

TEST(RowMeta, BitrateOfAFileIsItsBitsOverItsDuration) {
    // 1,000,000 bytes of 250 frames at 25 fps: 8,000,000 bits in 10 s.
    EXPECT_DOUBLE_EQ(bitrate_of_file(1000000, 250, 25), 800);
    // 30000/1001 fps: 300 frames last 10.01 s.
    EXPECT_NEAR(bitrate_of_file(1251250, 300, 30000.0 / 1001.0), 1000, 1e-9);
    // 125 bytes of one frame at 1 fps are 1000 bits in 1 s, so the result is in kbit/s.
    EXPECT_DOUBLE_EQ(bitrate_of_file(125, 1, 1), 1);
}

// The keys come in a fixed order, with an absent one (clip) written as null. The label is escaped
// as json_name does it: the lone byte \xe9 becomes four characters and the backslash doubles,
// while the ESC byte is left for the JSON encoder.
TEST(RowMeta, IsTheAgreedObjectWithNullsAndEscapedNames) {
    row_meta meta;
    meta.label = "caf\xe9 \\ \x1b";
    meta.has_config = true;
    meta.config = "x265 medium";
    meta.has_fps = true;
    meta.fps = 25;
    meta.has_encoded = true;
    meta.encoded = "enc/a.mkv";
    meta.encoded_bytes = 1000000;
    meta.has_bitrate = true;
    meta.bitrate_kbps = bitrate_of_file(1000000, 250, 25);
    meta.frames = 250;
    const std::string text = format_row_meta(meta);
    EXPECT_EQ(text.back(), '\n');
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "config", "clip", "fps", "bitrate_kbps",
                                              "encoded", "encoded_bytes", "frames"}));
    EXPECT_EQ(j["label"], "caf\\xe9 \\\\ \x1b");
    EXPECT_EQ(j["config"], "x265 medium");
    EXPECT_TRUE(j["clip"].is_null());
    EXPECT_EQ(j["fps"], 25.0);
    EXPECT_EQ(j["bitrate_kbps"], 800.0);
    EXPECT_EQ(j["encoded"], "enc/a.mkv");
    EXPECT_TRUE(j["encoded_bytes"].is_number_integer());
    EXPECT_EQ(j["encoded_bytes"], 1000000);
    EXPECT_TRUE(j["frames"].is_number_integer());
    long long frames = 0;
    // frames must be a whole number in a JSON object; a fraction, -1, a missing key, an array,
    // empty text or cut text all fail.
    EXPECT_TRUE(frames_in_row_meta(text, &frames));
    EXPECT_EQ(frames, 250);
    for (const char *bad : {"", "[]", "{\"frames\":1.5}", "{\"frames\":-1}", "{}", "{\"frames\":"})
        EXPECT_FALSE(frames_in_row_meta(bad, &frames)) << bad;
}

struct shown_case {
    const char *text;
    const char *shown;
    const char *json;
};

class ShownText : public testing::TestWithParam<shown_case> {};

TEST_P(ShownText, EscapesWhatATerminalWouldActOn) {
    const shown_case &c = GetParam();
    EXPECT_EQ(shown_text(c.text), c.shown);
    EXPECT_EQ(json_name(c.text), c.json);
}

// Both functions write bytes outside well-formed UTF-8 as \xHH and double backslashes. Only
// shown_text also escapes control bytes, among them ESC, CR, LF, DEL and both bytes of a C1
// character.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShownText,
    testing::Values(shown_case{"plain label", "plain label", "plain label"},
                    shown_case{"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
                    shown_case{"caf\xe9", "caf\\xe9", "caf\\xe9"},
                    shown_case{"red\x1b[31m!", "red\\x1b[31m!", "red\x1b[31m!"},
                    shown_case{"over\rwrite\n", "over\\x0dwrite\\x0a", "over\rwrite\n"},
                    shown_case{"back\\slash", "back\\\\slash", "back\\\\slash"},
                    shown_case{"c1 \xc2\x9b", "c1 \\xc2\\x9b", "c1 \xc2\x9b"},
                    shown_case{"del\x7f", "del\\x7f", "del\x7f"},
                    shown_case{"cut \xe2\x82", "cut \\xe2\\x82", "cut \\xe2\\x82"}));

// Text escaped once is printable, so shown_line keeps its backslashes as they are; a raw control
// byte is still escaped.
TEST(ShownLine, LeavesTextItMadeAlone) {
    const std::string once = shown_text("a\\b\x1b");
    EXPECT_EQ(shown_line(once), once);
    EXPECT_EQ(shown_line("raw\x1b"), "raw\\x1b");
}

const std::string job_header =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

std::string job(int seq, int exit_value, int signal) {
    return std::to_string(seq) + "\t:\t1.0\t     0.1\t0\t0\t" + std::to_string(exit_value) + "\t" +
           std::to_string(signal) + "\tcmd " + std::to_string(seq) + "\n";
}

// outcomes is indexed by seq and sized rows + 1. exit_value comes from a row's last line, while
// succeeded is set if any of its lines succeeded: row 2 succeeds with exit value 1. Seq 9 lies
// past the rows and is skipped, but a line without all the columns fails the whole log.
TEST(JobLog, LastLineOfEachRowAndAnySuccess) {
    const std::string log = job_header + job(2, 0, 0) + job(1, 1, 0) + job(3, 0, 15) +
                            job(1, 0, 0) + job(2, 1, 0) + job(9, 0, 0);
    std::vector<job_outcome> outcomes;
    ASSERT_TRUE(read_job_log(log, 4, &outcomes));
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_TRUE(outcomes[1].ran && outcomes[1].succeeded && outcomes[1].exit_value == 0);
    EXPECT_TRUE(outcomes[2].ran && outcomes[2].succeeded && outcomes[2].exit_value == 1);
    EXPECT_TRUE(outcomes[3].ran && !outcomes[3].succeeded && outcomes[3].signal == 15);
    EXPECT_FALSE(outcomes[4].ran);
    EXPECT_FALSE(read_job_log(job_header + "1\tnot a job line\n", 4, &outcomes));
}

// Only the success lines of rows marked in redo, indexed by seq, are dropped; row 2's failed line
// and all other lines stay as they were.
TEST(JobLog, DropsOnlyTheSuccessesOfRowsToRedo) {
    const std::string log = job_header + job(1, 0, 0) + job(2, 1, 0) + job(2, 0, 0) + job(3, 0, 0);
    const std::vector<bool> redo = {false, false, true, false};
    EXPECT_EQ(job_log_without_successes(log, redo),
              job_header + job(1, 0, 0) + job(2, 1, 0) + job(3, 0, 0));
}

} // namespace
