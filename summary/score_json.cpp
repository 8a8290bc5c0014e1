// vqmeter-score's JSON, read as a stream of parser events (nlohmann's SAX
// interface): a run of a million frames is never held as a document.
#include "any_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The stream as the parser's input: the bytes already taken, then the rest
// of the file, in blocks.
struct stream_source {
    std::FILE *stream = nullptr;
    // Holds the prefix bytes first, then each block that fread returns; `at` indexes the next byte
    // to hand out, and `size` counts the valid bytes in the block.
    std::vector<char> block;
    std::size_t at = 0;
    std::size_t size = 0;
    // Set once any fread leaves the stream's error flag set. read_score_json checks it after
    // parsing, because the iterator can only report "no more bytes".
    bool failed = false;

    // Reads a new block only when every valid byte has been handed out. Returns false both at end
    // of file and on a read error, so the parser sees both as the end. A later call simply tries
    // fread again.
    bool refill() {
        if (at < size)
            return true;
        size = std::fread(block.data(), 1, block.size(), stream);
        at = 0;
        failed = failed || std::ferror(stream) != 0;
        return size > 0;
    }
};

// A single-pass input iterator over stream_source. Its copies share one source, so advancing any
// of them advances all, which is enough for a parser that reads each byte once.
struct stream_iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    stream_source *source = nullptr; // null: the end

    reference operator*() const {
        return source->block[source->at];
    }
    stream_iterator &operator++() {
        ++source->at;
        return *this;
    }
    // The end is reached when no byte is buffered and a refill brings none. This check is where
    // the file is actually read.
    bool at_end() const {
        return source == nullptr || !source->refill();
    }
    // Compares only whether each side is at its end. The parser's `it != end` therefore stops
    // exactly when the stream runs dry, and any two live iterators compare equal.
    bool operator==(const stream_iterator &other) const {
        return at_end() == other.at_end();
    }
    bool operator!=(const stream_iterator &other) const {
        return !(*this == other);
    }
};

// "all" is matched only after "ssim_"; PSNR, MSE and PPE keys use the first three names.
const char *const planes[4] = {"y", "u", "v", "all"};
// Each kind gets four bits of the per-frame key set, at kind * 4 + plane: psnr_u is bit 1, ppe_v
// bit 10, ssim_all bit 15, and "frame" (no plane) bit 16.
enum frame_key { key_psnr, key_mse, key_ppe, key_ssim, key_frame, key_other };

// Where a value sits: the keys and array levels from the document's root.
struct score_sax : json::json_sax_t {
    frame_visitor visit = nullptr;
    void *context = nullptr;
    // When false, a second object in "distorted" stops the parse. When true, each object becomes
    // its own report_reading.
    bool several = false;          // more than one distorted sequence allowed
    // For example, a frame's "psnr_y" sits at {"distorted", "[]", "frames", "[]", "psnr_y"}: five
    // entries, which is how scalar() tells a frame's figure from any other value.
    std::vector<std::string> path; // "[]" for an array's element
    std::string last_key;          // the last key read
    std::string tool, pix_fmt;
    // The reference's "peak", used to turn an MSE into a PSNR when a frame gives no PSNR; while it
    // stays NaN, no PSNR is derived.
    double peak = NAN;
    int distorted_arrays = 0;
    // The first reason any handler failed; read_score_json reports it instead of the parser's bare
    // result.
    std::string why;

    // The distorted sequences read to their end, and the one being read.
    std::vector<report_reading> done;
    // Distorted objects started so far, counting the current one, so sequences - 1 is the current
    // index.
    long long sequences = 0;
    // -1 until the sequence gives an integer "frames_scored"; end_sequence then checks it against
    // the frames listed.
    long long frames_scored = -1;
    long long frames = 0; // of this sequence
    std::string file;
    // Zero until the file's first frame ends, which is how end_frame picks the key set every frame
    // must match.
    long long all_frames = 0; // of every sequence

    // The frame being read.
    bool in_frame = false;
    frame_line line;
    double mse[3] = {NAN, NAN, NAN};
    bool psnr_seen[3] = {false, false, false};
    bool frame_seen = false;
    unsigned keys = 0, first_keys = 0; // bit per key seen, and the file's first frame's
    bool any_psnr = false, any_ppe = false, any_ssim = false; // of this sequence
    // Set by any U or V figure of any frame. Without one, read_score_json weighs Y alone, whatever
    // the pixel format.
    bool chroma = false;

    // True only when the path equals `want` entry for entry; a deeper or shallower position never
    // matches.
    bool at(std::initializer_list<const char *> want) const {
        if (path.size() != want.size())
            return false;
        std::size_t i = 0;
        for (const char *w : want)
            if (path[i++] != w)
                return false;
        return true;
    }
    // Always returns false, so a handler can `return fail(...)` and stop the parser with its
    // reason kept.
    bool fail(const std::string &reason) {
        why = reason;
        return false;
    }
    // A PSNR still NaN after end_frame means the frame gave neither a PSNR nor a usable MSE.
    void start_frame() {
        in_frame = true;
        line = frame_line();
        line.exact = false;
        for (int k = 0; k < 3; ++k) {
            line.psnr[k] = NAN;
            line.ppe[k] = 0;
            mse[k] = NAN;
            psnr_seen[k] = false;
        }
        frame_seen = false;
        keys = 0;
    }
    // A value inside the frame object.
    bool frame_value(bool is_null, double v, bool is_integer) {
        int plane = -1;
        frame_key kind = key_other;
        static const char *const prefixes[4] = {"psnr_", "mse_", "ppe_", "ssim_"};
        // Tries every prefix with every plane name. "psnr_all" matches none and falls through to
        // key_other, where it is ignored.
        for (int k = 0; k < 4; ++k)
            for (int p = 0; p < 4; ++p)
                if ((p < 3 || k == key_ssim) && last_key == std::string(prefixes[k]) + planes[p])
                    kind = static_cast<frame_key>(k), plane = p;
        if (last_key == "frame")
            kind = key_frame;
        if (kind == key_other)
            return true; // a figure this reader does not use
        // For example, "mse_v" is kind 1, plane 2, bit 6; a second "mse_v" in one frame finds that
        // bit set and fails.
        const unsigned bit = 1u << (kind * 4 + (plane < 0 ? 0 : plane));
        if (keys & bit)
            return fail("\"" + last_key + "\" twice in a frame");
        keys |= bit;
        // Only a PSNR may be null, meaning identical planes. A null "frame", MSE, PPE or SSIM
        // stops the parse.
        if (is_null && kind != key_psnr)
            return fail("\"" + last_key + "\" is null");
        switch (kind) {
        case key_frame:
            // Frame numbers must run 0, 1, 2, ... within each sequence. 3.0 passes as an integer,
            // but 2.5 or a skipped number fails.
            if (!is_integer || v != static_cast<double>(frames))
                return fail("frame " + json(v).dump() + " where " + std::to_string(frames) +
                            " was expected");
            frame_seen = true;
            break;
        case key_psnr:
            if (!is_null && !(v >= 0))
                return fail("a negative " + last_key);
            line.psnr[plane] = is_null ? HUGE_VAL : v; // null: identical, infinite
            psnr_seen[plane] = true;
            any_psnr = true;
            break;
        case key_mse:
            if (!(v >= 0))
                return fail("a negative " + last_key);
            mse[plane] = v;
            break;
        case key_ppe:
            if (!is_integer || v < 0 || v > 65535)
                return fail(last_key + " is not a peak error");
            line.ppe[plane] = static_cast<int>(v);
            any_ppe = true;
            break;
        case key_ssim:
            if (!(v >= -1 && v <= 1))
                return fail(last_key + " outside -1..1");
            line.ssim[plane] = v;
            any_ssim = true;
            break;
        default:
            break;
        }
        // "frame" has plane -1 and Y figures plane 0, so only U and V figures set chroma.
        chroma = chroma || plane == 1 || plane == 2;
        return true;
    }
    bool end_frame() {
        in_frame = false;
        if (!frame_seen)
            return fail("a frame without \"frame\"");
        // The first frame of the whole file fixes which figures every later frame carries, across
        // all sequences; an extra or missing key fails.
        if (all_frames == 0)
            first_keys = keys;
        else if (keys != first_keys)
            return fail("frame " + std::to_string(frames) + in_sequence() +
                        " has other figures than frame 0" + (sequences > 1 ? " of the first" : ""));
        for (int k = 0; k < 3; ++k) {
            // A PSNR and an MSE given for one plane must agree: the PSNR is infinite (null)
            // exactly when the MSE is 0.
            if (psnr_seen[k] && !std::isnan(mse[k]) && std::isinf(line.psnr[k]) != (mse[k] == 0))
                return fail(std::string("PSNR and MSE of ") + planes[k] + " disagree in frame " +
                            std::to_string(frames));
            // Only the MSE: its PSNR with the reference's peak.
            if (!psnr_seen[k] && !std::isnan(mse[k]) && std::isfinite(peak)) {
                // For example, peak 255 and MSE 1 give 10 log10(65025) ≈ 48.131 dB; MSE 0 gives
                // infinity, as a null PSNR does.
                line.psnr[k] = mse[k] == 0 ? HUGE_VAL : 10 * std::log10(peak * peak / mse[k]);
                any_psnr = true;
            }
        }
        // These flags are those of the sequence so far, not of this frame alone.
        line.has_psnr = any_psnr;
        line.has_ppe = any_ppe;
        // Frames are numbered from 0 in each sequence; sequence is 0 for the first distorted
        // object.
        line.frame = frames++;
        line.sequence = sequences - 1;
        ++all_frames;
        visit(line, context);
        return true;
    }
    // " of distorted sequence N" (from 1) in a file of several.
    std::string in_sequence() const {
        // Messages about the first sequence never name it.
        return several && sequences > 1 ? " of distorted sequence " + std::to_string(sequences)
                                        : std::string();
    }
    void start_sequence() {
        // Runs at each distorted object's start, so counts, file name and figure flags never carry
        // over from the previous sequence.
        frames_scored = -1;
        frames = 0;
        file.clear();
        any_psnr = any_ppe = any_ssim = false;
    }
    bool end_sequence() {
        // A missing or non-integer frames_scored leaves -1, which skips this check.
        if (frames_scored >= 0 && frames_scored != frames)
            return fail("frames_scored is " + std::to_string(frames_scored) + " but " +
                        std::to_string(frames) + " frames are listed" + in_sequence());
        report_reading r;
        r.frames = frames;
        r.has_psnr = any_psnr;
        r.has_ppe = any_ppe;
        r.has_ssim = any_ssim;
        r.sequence_file = file;
        done.push_back(r);
        return true;
    }
    bool scalar(bool is_null, double v, bool is_integer, bool is_number) {
        // Depth 5 inside a frame is a member's value. Booleans fail there, while null passes on
        // for frame_value to judge.
        if (in_frame && path.size() == 5) {
            if (!is_number && !is_null)
                return fail("\"" + last_key + "\" is not a number");
            return frame_value(is_null, v, is_integer);
        }
        // Outside frames, values are read only at these exact paths; a non-integer frames_scored
        // is ignored.
        if (at({"reference", "peak"}) && is_number)
            peak = v;
        if (at({"distorted", "[]", "frames_scored"}) && is_integer)
            frames_scored = static_cast<long long>(v);

        return true;
    }

    bool null() override {
        bool ok = scalar(true, 0, false, false);
        pop_key();
        return ok;
    }
    bool boolean(bool) override {
        bool ok = scalar(false, 0, false, false);
        pop_key();
        return ok;
    }
    bool number_integer(number_integer_t v) override {
        bool ok = scalar(false, static_cast<double>(v), true, true);
        pop_key();
        return ok;
    }
    bool number_unsigned(number_unsigned_t v) override {
        bool ok = scalar(false, static_cast<double>(v), true, true);
        pop_key();
        return ok;
    }
    bool number_float(number_float_t v, const string_t &) override {
        // A float without a fraction counts as an integer, so 12.0 serves as a frame number or
        // PPE.
        bool ok = scalar(false, v, v == std::floor(v), true);
        pop_key();
        return ok;
    }
    bool string(string_t &s) override {
        if (at({"tool"}))
            tool = s;
        if (at({"reference", "pix_fmt"}))
            pix_fmt = s;
        if (at({"distorted", "[]", "file"}))
            file = s;
        // fail returns false, so ok is false only for a string given as a frame's figure.
        bool ok = !(in_frame && path.size() == 5) || fail("\"" + last_key + "\" is not a number");
        pop_key();
        return ok;
    }
    bool binary(binary_t &) override {
        return fail("binary data");
    }
    bool start_object(std::size_t) override {
        // Inside a frame, an object can only be a member's value, never a figure.
        if (in_frame)
            return fail("\"" + last_key + "\" is not a number");
        if (at({"distorted", "[]"})) {
            if (++sequences > 1 && !several)
                return fail("a second distorted sequence: give the summary one sequence per file");
            start_sequence();
        }
        if (at({"distorted", "[]", "frames", "[]"}))
            start_frame();
        return true;
    }
    bool key(string_t &k) override {
        last_key = k;
        path.push_back(k);
        return true;
    }
    bool end_object() override {
        bool ok = true;
        // Each member popped its key, so the path is back at this object's own position when it
        // ends. After closing the frame or sequence, pop_key drops the key this object was the
        // value of.
        if (in_frame && at({"distorted", "[]", "frames", "[]"}))
            ok = end_frame();
        else if (at({"distorted", "[]"}))
            ok = end_sequence();
        pop_key();
        return ok;
    }
    bool start_array(std::size_t) override {
        if (in_frame)
            return fail("\"" + last_key + "\" is not a number");
        // Two lists of sequences would read as one.
        if (at({"distorted"}) && ++distorted_arrays > 1 && several)
            return fail("\"distorted\" twice");
        path.push_back("[]");
        return true;
    }
    bool end_array() override {
        // The array's marker goes first, then the key whose value the array was, if any.
        path.pop_back(); // its "[]"
        pop_key();
        return true;
    }
    // Stopping here makes sax_parse return false with `why` set, so the message gives the byte
    // position.
    bool parse_error(std::size_t position, const std::string &, const json::exception &e) override {
        return fail("not JSON at byte " + std::to_string(position) + ": " + e.what());
    }

    // After a value (or a whole object or array) ends: the member's key goes,
    // and an array's next element is again "[]".
    void pop_key() {
        // An array element leaves "[]" in place, so the next element sits at the same path.
        if (!path.empty() && path.back() != "[]")
            path.pop_back();
    }
};

} // namespace

read_status read_score_json(std::FILE *stream, const std::string &file, const std::string &prefix,
                            bool several, frame_visitor visit, void *context,
                            std::vector<report_reading> *readings, std::string *message) {
    stream_source source;
    source.stream = stream;
    source.block.assign(prefix.begin(), prefix.end());
    // The prefix fills the block's start and is served first. The block is at least 1 MiB, or
    // larger when the prefix is, and later reads refill all of it.
    source.block.resize(std::max<std::size_t>(prefix.size(), 1 << 20));
    source.size = prefix.size();
    score_sax sax;
    sax.visit = visit;
    sax.context = context;
    sax.several = several;
    // A default iterator is the end. sax_parse pulls bytes lazily through refill, so memory stays
    // at one block however long the file is.
    const bool parsed = json::sax_parse(stream_iterator{&source}, stream_iterator{}, &sax);
    // A read error ends the input early, which the parser sees as cut-off JSON. It is reported as
    // unreadable before any parse reason.
    if (source.failed) {
        *message = file + ": cannot read: " + std::strerror(errno);
        return read_unreadable;
    }
    std::string why = sax.why;
    if (parsed && why.empty()) {
        // Checked only after a clean parse: the tool must name itself, there must be a sequence,
        // and with several sequences each must give its "file".
        if (sax.tool != "vqmeter-score")
            why = "\"tool\" is not \"vqmeter-score\"";
        else if (sax.done.empty())
            why = "no distorted sequence";
        // A sequence of several is named by its file.
        for (std::size_t i = 0; i < sax.done.size() && sax.done.size() > 1 && why.empty(); ++i)
            if (sax.done[i].sequence_file.empty())
                why = "distorted sequence " + std::to_string(i + 1) + " names no \"file\"";
    }
    if (!parsed || !why.empty()) {
        *message = file + ": not a vqmeter-score output (" + (why.empty() ? "not JSON" : why) + ")";
        return read_bad_line;
    }
    // The planes' weights in psnr_avg, by their sample counts.
    const std::string &f = sax.pix_fmt;
    double w[3] = {0, 0, 0};
    // rfind(x, 0) == 0 tests for a prefix. For example, 1920x1080 4:2:0 has 2073600 Y samples and
    // 518400 per chroma plane, hence 4:1:1. An unrecognised format leaves all three weights zero.
    if (f.rfind("gray", 0) == 0 || !sax.chroma)
        w[0] = 1;
    else if (f.find("420") != std::string::npos || f == "nv12" || f == "nv21" ||
             f.rfind("p010", 0) == 0 || f.rfind("p016", 0) == 0)
        w[0] = 4, w[1] = w[2] = 1;
    else if (f.find("422") != std::string::npos)
        w[0] = 2, w[1] = w[2] = 1;
    else if (f.find("444") != std::string::npos)
        w[0] = w[1] = w[2] = 1;
    // Every reading gets the same weights. psnr_decimals 0 marks PSNRs given in full rather than
    // rounded.
    for (report_reading &reading : sax.done) {
        reading.has_trailer = true;
        reading.source = "vqmeter-score json";
        reading.psnr_decimals = 0;
        std::copy(w, w + 3, reading.weights);
    }
    *readings = sax.done;
    return read_ok;
}
