#include "file_probe.h"

#include "sample_depth.h"

#include <algorithm>
#include <cstdio>

namespace {

// Bytes read from the start of each file: three 2048 x 1080 frames fit, so a
// probe of any file vqmeter accepts reads little more than its first frames.
constexpr std::size_t prefix_limit = 16u << 20;
// Bytes over which the sample depth is judged.
constexpr std::size_t depth_limit = 8u << 20;
// How much better another size must score before the given one is called
// wrong: by this much, or by half its score and at least `least_gain` (a
// width off by a few samples shears smooth pictures only slightly, so its
// score stays low, but the true width's is lower still). And how far ahead
// the best size must be to be called clear.
constexpr double clearly_better = 0.15;
constexpr double least_gain = 0.05;
constexpr double clear_lead = 0.1;

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// "1 frame", "3 frames".
std::string count_text(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string score_text(double score) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", score);
    return buffer;
}

bool same_size(const candidate &c, int width, int height) {
    return c.width == width && c.height == height;
}

// The best candidate other than width x height whose luma decides, if any.
const candidate *best_other(const std::vector<candidate> &ranked, int width, int height) {
    for (const candidate &c : ranked)
        if (!same_size(c, width, height) && c.score.decided && c.score.planes[0].informative)
            return &c;
    return nullptr;
}

bool fits(const geometry_score &s) {
    return s.decided && s.score < aligned_score;
}

void check_y4m(const open_file &file, const unsigned char *prefix, std::size_t prefix_size,
               file_report *r) {
    std::string why;
    const vqmeter::y4m_status status =
        vqmeter::parse_y4m_header(prefix, prefix_size, &r->y4m_fields, &why);
    if (status == vqmeter::y4m_absent)
        return;
    r->y4m = true;
    if (status == vqmeter::y4m_malformed) {
        r->problems.push_back("starts like a Y4M file (YUV4MPEG2 magic) but " + why +
                              "; vqmeter would read it as samples");
        return;
    }
    const vqmeter::y4m_header &h = r->y4m_fields;
    unsigned char line[vqmeter::y4m_max_header_bytes];
    const std::uint64_t at = h.header_bytes;
    const std::size_t length =
        std::size_t(std::min<std::uint64_t>(sizeof line, r->bytes > at ? r->bytes - at : 0));
    std::size_t frame_header = 0;
    if (length > 0 && read_at(file, at, length, line) &&
        vqmeter::parse_y4m_frame_header(line, length, &frame_header) == vqmeter::y4m_frame_ok)
        r->y4m_frame_header_bytes = frame_header;
    std::string layout = "frames of " + std::to_string(h.frame_data_bytes) + " bytes";
    if (r->y4m_frame_header_bytes > 0 && h.frame_data_bytes > 0) {
        const std::uint64_t stride = r->y4m_frame_header_bytes + h.frame_data_bytes;
        r->y4m_frames = (r->bytes - h.header_bytes) / stride;
        layout = std::to_string(r->y4m_frames) + " frames, each after a " +
                 std::to_string(r->y4m_frame_header_bytes) + "-byte FRAME header";
    } else if (r->y4m_frame_header_bytes == 0) {
        layout = "no FRAME header after it";
    }
    candidate c;
    c.width = h.width;
    c.height = h.height;
    c.frames = r->y4m_frames;
    r->candidates.push_back(c);
    r->problems.push_back("is a Y4M file (" + size_text(h.width, h.height) + ", chroma " +
                          h.colour + ", " + std::to_string(h.header_bytes) + "-byte header, " +
                          layout + "), not raw YUV; convert it with: ffmpeg -i " + r->file +
                          " -f rawvideo -pix_fmt yuv420p " + r->file + ".yuv");
}

void check_depth(const unsigned char *prefix, std::size_t prefix_size, const probe_request &request,
                 file_report *r) {
    r->sample_bits = sample_depth(prefix, std::min(prefix_size, depth_limit));
    if (r->sample_bits == 8)
        return;
    const std::string bits = std::to_string(r->sample_bits);
    const std::string size =
        request.has_geometry ? size_text(request.width, request.height) : "WxH";
    r->problems.push_back("looks like " + bits +
                          "-bit samples (little-endian 16-bit words), which vqmeter reads as "
                          "twice as many 8-bit ones; convert it with: ffmpeg -f rawvideo "
                          "-pix_fmt yuv420p" +
                          bits + "le -s " + size + " -i " + r->file + " -pix_fmt yuv420p " +
                          r->file + ".8bit.yuv");
}

void check_given(const sample_source &source, const probe_request &request, int bytes_per_sample,
                 file_report *r) {
    given_geometry &g = r->given;
    r->has_given = true;
    g.width = request.width;
    g.height = request.height;
    g.frame_bytes = frame_bytes(g.width, g.height, 1);
    g.frames = g.frame_bytes ? r->bytes / g.frame_bytes : 0;
    g.left_over = g.frame_bytes ? r->bytes % g.frame_bytes : r->bytes;
    g.score = score_geometry(source, g.width, g.height, bytes_per_sample);
    const std::string size = size_text(g.width, g.height);
    if (g.width > vqmeter_max_dimension || g.height > vqmeter_max_dimension)
        r->problems.push_back(size + " is larger than vqmeter accepts (" +
                              std::to_string(vqmeter_max_dimension) + ")");
    if (g.frames == 0)
        r->problems.push_back("is shorter than one " + size + " frame (" +
                              std::to_string(g.frame_bytes) + " bytes)");
    else if (g.left_over != 0)
        r->problems.push_back("is not a whole number of " + size +
                              " frames: " + count_text(g.frames, "frame", "frames") + " and " +
                              count_text(g.left_over, "byte", "bytes") +
                              " left over (truncated, or not " + size + ")");

    candidate given;
    given.width = g.width;
    given.height = g.height;
    given.frames = r->bytes / frame_bytes(g.width, g.height, bytes_per_sample);
    given.common = false;
    given.score = g.score;
    const candidate *other = best_other(r->candidates, g.width, g.height);
    if (!g.score.decided) {
        r->verdict = geometry_not_decidable;
        r->notes.push_back("geometry not decidable from content: nothing in it shows whether "
                           "rows line up at " +
                           size);
    } else if (g.score.score >= misaligned_score ||
               (other && fits(other->score) &&
                (other->score.score <= g.score.score - clearly_better ||
                 (other->score.score <= g.score.score / 2 &&
                  other->score.score <= g.score.score - least_gain)))) {
        r->verdict = geometry_misaligned;
        std::string text =
            "rows do not line up at " + size + " (score " + score_text(g.score.score) + ")";
        if (other && fits(other->score))
            text += "; the content fits " + size_text(other->width, other->height) + " (score " +
                    score_text(other->score.score) + ")";
        r->problems.push_back(text);
    } else if (fits(g.score)) {
        r->verdict = geometry_lines_up;
    } else {
        r->verdict = geometry_not_decidable;
        r->notes.push_back("geometry not decidable from content: rows line up only weakly at " +
                           size + " (score " + score_text(g.score.score) + ")");
    }
    // The given size stays among the candidates, in its place by score.
    auto same = [&](const candidate &c) { return same_size(c, g.width, g.height); };
    r->candidates.erase(std::remove_if(r->candidates.begin(), r->candidates.end(), same),
                        r->candidates.end());
    r->candidates.push_back(given);
    std::stable_sort(r->candidates.begin(), r->candidates.end(), ranks_before);
}

// Without a given size: is the best candidate clearly ahead, and if nothing
// whose frames divide the file fits, does a common size fit a truncated file?
void judge_ranking(const sample_source &source, int bytes_per_sample, file_report *r) {
    const std::vector<candidate> &ranked = r->candidates;
    if (ranked.empty()) {
        r->verdict = geometry_not_decidable;
    } else {
        const candidate &best = ranked[0];
        const candidate *next = best_other(ranked, best.width, best.height);
        // When only the luma decides (grey content), another height at the
        // same width that the content cannot judge might be the true one.
        const bool height_open = std::any_of(ranked.begin(), ranked.end(), [&](const candidate &c) {
            return c.fully_scored && c.width == best.width && !c.score.decided;
        });
        if (fits(best.score) && best.score.planes[0].informative && !height_open &&
            (!next || next->score.score - best.score.score >= clear_lead)) {
            r->verdict = geometry_lines_up;
            if (best.width > vqmeter_max_dimension || best.height > vqmeter_max_dimension)
                r->problems.push_back(size_text(best.width, best.height) +
                                      " is larger than vqmeter accepts (" +
                                      std::to_string(vqmeter_max_dimension) + ")");
            return;
        }
        r->verdict = geometry_not_decidable;
    }
    // A file cut short divides by no true size; see whether a common one fits.
    const candidate *cut = nullptr;
    std::vector<candidate> common = common_sizes();
    for (candidate &c : common) {
        const std::uint64_t frame = frame_bytes(c.width, c.height, bytes_per_sample);
        if (r->bytes % frame == 0 || r->bytes < frame)
            continue;
        c.frames = r->bytes / frame;
        c.score = score_geometry(source, c.width, c.height, bytes_per_sample);
        if (fits(c.score) && c.score.planes[0].informative &&
            (!cut || c.score.score < cut->score.score))
            cut = &c;
    }
    if (cut) {
        const std::uint64_t frame = frame_bytes(cut->width, cut->height, bytes_per_sample);
        r->problems.push_back(
            "no size whose frames divide the file fits its content, but " +
            size_text(cut->width, cut->height) + " does (score " + score_text(cut->score.score) +
            "): " + count_text(cut->frames, "whole frame", "whole frames") + " and " +
            count_text(r->bytes % frame, "byte", "bytes") + " left over (truncated?)");
        return;
    }
    if (ranked.empty()) {
        r->problems.push_back("no frame size from " + std::to_string(smallest_dimension) + "x" +
                              std::to_string(smallest_dimension) + " to " +
                              std::to_string(largest_dimension) + "x" +
                              std::to_string(largest_dimension) + " divides its " +
                              std::to_string(r->bytes) + " bytes");
        return;
    }
    r->notes.push_back("geometry not decidable from content" +
                       (ranked[0].score.decided
                            ? std::string(": no size stands out (best ") +
                                  size_text(ranked[0].width, ranked[0].height) + ", score " +
                                  score_text(ranked[0].score.score) + ")"
                            : std::string(": it is flat or noise at every size whose frames "
                                          "divide the file")));
}

} // namespace

file_report probe_file(const std::string &path, const probe_request &request) {
    file_report r;
    r.file = path;
    open_file file = open_for_probe(path);
    r.kind = file.kind;
    if (file.kind == kind_missing) {
        r.problems.push_back("cannot be opened: " + file.reason);
        return r;
    }
    if (file.kind != kind_regular) {
        r.problems.push_back(std::string("cannot be probed: it is ") + kind_name(file.kind) +
                             ", not a regular file");
        return r;
    }
    r.bytes = file.size;
    if (r.bytes == 0) {
        r.problems.push_back("is empty");
        close_file(&file);
        return r;
    }
    std::vector<unsigned char> prefix(std::size_t(std::min<std::uint64_t>(r.bytes, prefix_limit)));
    if (!read_at(file, 0, prefix.size(), prefix.data())) {
        r.problems.push_back("cannot be read");
        close_file(&file);
        return r;
    }
    sample_source source;
    source.file = &file;
    source.size = r.bytes;
    source.prefix = prefix.data();
    source.prefix_size = prefix.size();

    check_y4m(file, prefix.data(), prefix.size(), &r);
    if (r.y4m) {
        // Its headers break the raw layout; the header says all there is.
        close_file(&file);
        return r;
    }
    check_depth(prefix.data(), prefix.size(), request, &r);
    const int bytes_per_sample = r.sample_bits > 8 ? 2 : 1;
    r.candidates = dividing_candidates(r.bytes, bytes_per_sample);
    rank_candidates(source, bytes_per_sample, &r.candidates);
    if (request.has_geometry)
        check_given(source, request, bytes_per_sample, &r);
    else
        judge_ranking(source, bytes_per_sample, &r);
    std::size_t keep = candidates_kept;
    if (r.has_given)
        for (std::size_t i = keep; i < r.candidates.size(); ++i)
            if (same_size(r.candidates[i], r.given.width, r.given.height))
                std::swap(r.candidates[keep - 1], r.candidates[i]);
    if (r.candidates.size() > keep)
        r.candidates.resize(keep);
    close_file(&file);
    return r;
}

void compare_lengths(const probe_request &request, std::vector<file_report> *reports) {
    if (reports->size() < 2)
        return;
    int width = request.width;
    int height = request.height;
    if (!request.has_geometry) {
        const file_report &first = reports->front();
        if (first.verdict != geometry_lines_up || first.candidates.empty())
            return;
        width = first.candidates[0].width;
        height = first.candidates[0].height;
    }
    const std::uint64_t frame = frame_bytes(width, height, 1);
    if (frame == 0)
        return;
    const file_report *longest = nullptr;
    for (const file_report &r : *reports)
        if (r.kind == kind_regular && (!longest || r.bytes / frame > longest->bytes / frame))
            longest = &r;
    if (!longest)
        return;
    const std::uint64_t most = longest->bytes / frame;
    const std::string longest_name = longest->file;
    for (file_report &r : *reports) {
        if (r.kind != kind_regular || r.bytes / frame == most)
            continue;
        const std::uint64_t frames = r.bytes / frame;
        r.problems.push_back(
            "different number of frames: " + count_text(frames, "frame", "frames") + " of " +
            size_text(width, height) + " here, " + std::to_string(most) + " in " + longest_name +
            "; vqmeter scores only the first " + std::to_string(frames));
    }
}
