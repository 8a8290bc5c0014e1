#include "file_probe.h"

#include "format_text.h"

#include <algorithm>
#include <cstdio>
#include <memory>

using vqmeter::content_candidate;
using vqmeter::content_score;
using vqmeter::pixel_format;

namespace {

// Bytes read from the start of each file: three 2048 x 1080 frames fit, so a
// probe of any file vqmeter accepts reads little more than its first frames.
constexpr std::size_t prefix_limit = 16u << 20;
// Bytes over which the storage of samples is judged.
constexpr std::size_t storage_limit = 4u << 20;
// How far ahead the best size must be, in alignment, to be called clear.
constexpr double clear_lead = 0.1;
// How far ahead in alignment a reading of the same rows at another height or
// format must be to show that the given rows do not line up (noise-like
// content strays by a sixth between readings of the same rows).
constexpr double plain_lead = 0.25;

const pixel_format &yuv420p() {
    return *vqmeter::find_pixel_format("yuv420p");
}

std::string count_text(std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool same_size(const content_candidate &c, int width, int height) {
    return c.width == width && c.height == height;
}

bool fits(const content_score &s) {
    return s.decided && s.alignment < vqmeter::aligned_score;
}

// Whether `c`, another format at the given width, reads the file in rows of
// the same samples as `format`'s first plane: every plane of it as wide as
// that one (gray, 4:4:4, or nv12's chroma pairs), whatever its height. Such
// a reading differs from the given one only where it places the planes
// otherwise: where the given reading takes rows of luma for chroma, or
// chroma for luma, it reads them at half or twice their width, which shows
// plainly in its alignment. Its cost is no measure against theirs: flat
// chroma read as rows makes its bands look coherent at their edges, and
// fewer, taller frames have fewer bands to stray in noise-like content.
bool reads_the_same_rows(const content_candidate &c, const pixel_format &format, int width) {
    const pixel_format &f = *c.format;
    const bool rows_as_wide = f.components == 1 || f.layout == vqmeter::layout_semi_planar ||
                              (f.chroma_shift_x == 0 && f.chroma_shift_y == 0);
    return &f != &format && c.width == width && rows_as_wide &&
           f.layout != vqmeter::layout_packed && format.layout != vqmeter::layout_packed &&
           f.bytes_per_sample == format.bytes_per_sample && f.big_endian == format.big_endian &&
           f.sample_shift == format.sample_shift;
}

// Whether `c` is at another size than width x height and its first component
// decides.
bool decides_at_other_size(const content_candidate &c, int width, int height) {
    return !same_size(c, width, height) && c.score.decided && c.score.component[0].informative;
}

// The best candidate at another size than the given width x height read as
// `format` that can show the given rows do not line up, if any: its first
// component decides, its rows line up at least as well as the given ones
// (`given`; plainly better for one that reads the same rows), and its
// frames are not too small to judge (a few rows of a few samples line up in
// some reading of noise-like content by chance).
const content_candidate *rival_size(const std::vector<content_candidate> &ranked,
                                    const pixel_format &format, int width, int height,
                                    const content_score &given) {
    for (const content_candidate &c : ranked) {
        const double lead = reads_the_same_rows(c, format, width) ? plain_lead : 0;
        if (decides_at_other_size(c, width, height) &&
            c.score.alignment <= given.alignment - lead && c.width >= vqmeter::least_judged_width &&
            c.height >= vqmeter::least_judged_height)
            return &c;
    }
    return nullptr;
}

// The best candidate at another size than width x height whose first
// component decides, if any.
const content_candidate *best_other_size(const std::vector<content_candidate> &ranked, int width,
                                         int height) {
    for (const content_candidate &c : ranked)
        if (decides_at_other_size(c, width, height))
            return &c;
    return nullptr;
}

bool read_bytes(void *context, std::uint64_t offset, std::size_t length, unsigned char *out) {
    return read_at(*static_cast<const open_file *>(context), offset, length, out);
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
        r->problems.push_back("starts like a Y4M file (YUV4MPEG2 signature) but " + why +
                              "; vqmeter would read it as samples");
        return;
    }
    r->y4m_valid = true;
    const vqmeter::y4m_header &h = r->y4m_fields;
    r->format = h.format;
    if (h.format)
        r->sample_bits = h.format->bit_depth;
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
    content_candidate c;
    c.format = h.format;
    c.width = h.width;
    c.height = h.height;
    c.frames = r->y4m_frames;
    r->candidates.push_back(c);
    std::string text = "is a Y4M file (" + size_text(h.width, h.height) + ", " +
                       (h.format ? std::string(h.format->name) + ", " : std::string()) + "chroma " +
                       h.colour + ", " + std::to_string(h.header_bytes) + "-byte header, " +
                       layout + "), not raw YUV";
    if (h.format && h.format->scored)
        text += "; vqmeter-score reads it as it is";
    text += "; convert it with: ffmpeg -i " + r->file + " -f rawvideo -pix_fmt yuv420p " + r->file +
            ".yuv";
    r->problems.push_back(text);
}

// Whether a file of `bytes` holds whole yuv420p frames of width x height in
// the common layout, whose chroma is rounded up at odd sizes, where vqmeter's
// own layout of them does not.
bool common_layout_whole(std::uint64_t bytes, int width, int height) {
    std::uint64_t frame = 0;
    return (width % 2 != 0 || height % 2 != 0) &&
           vqmeter::frame_bytes(yuv420p(), width, height, &frame) && frame > 0 &&
           bytes % frame == 0;
}

// The problem of a file that holds `format`, not the yuv420p vqmeter reads.
void format_problem(const pixel_format &format, int width, int height, file_report *r) {
    std::string text = "holds " + format_description(format) +
                       ", not the 8-bit planar yuv420p "
                       "vqmeter reads";
    for (const pixel_format *twin : r->twins)
        text += std::string(" (or ") + twin->name + ": " + twin_reason(format) + ")";
    text += "; ";
    if (format.scored)
        text += "score it as it is with: vqmeter-score -s " + size_text(width, height) + " -p " +
                format.name + " ...; or ";
    else
        text += "vqmeter-score does not read " + std::string(format.name) + "; ";
    text += "convert it with: ffmpeg -f rawvideo -pix_fmt " + std::string(format.name) + " -s " +
            size_text(width, height) + " -i " + r->file + " -f rawvideo -pix_fmt yuv420p " +
            r->file + ".yuv420p.yuv";
    r->problems.push_back(text);
}

// Moves yuv420p first when the format ahead of it is not clearly likelier: a
// yuv420p file must never be taken for a format that merely scores alike.
template <typename T, typename Score>
void keep_yuv420p_first(std::vector<T> *ranked, Score score_of) {
    if (ranked->empty() || (*ranked)[0].format == &yuv420p())
        return;
    for (std::size_t i = 1; i < ranked->size(); ++i) {
        const T &c = (*ranked)[i];
        if (c.format != &yuv420p())
            continue;
        if (!vqmeter::clearly_better(score_of((*ranked)[0]), score_of(c)))
            std::rotate(ranked->begin(), ranked->begin() + std::ptrdiff_t(i),
                        ranked->begin() + std::ptrdiff_t(i) + 1);
        return;
    }
}

void check_given(const vqmeter::content_source &source, const vqmeter::sample_storage &storage,
                 const probe_request &request, file_report *r) {
    given_geometry &g = r->given;
    r->has_given = true;
    g.width = request.width;
    g.height = request.height;
    g.frame_bytes = vqmeter_frame_bytes(g.width, g.height);
    g.frames = g.frame_bytes ? r->bytes / g.frame_bytes : 0;
    g.left_over = g.frame_bytes ? r->bytes % g.frame_bytes : r->bytes;
    const std::string size = size_text(g.width, g.height);

    // Every format the storage admits at this size; those whose frames the
    // file holds whole, or all of them for a file cut short.
    std::vector<format_at_size> all;
    std::size_t count = 0;
    const pixel_format *table = vqmeter::pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const pixel_format &f = table[i];
        format_at_size a;
        a.format = &f;
        if ((!vqmeter::storage_admits(storage, f) && &f != &yuv420p()) ||
            !vqmeter::frame_bytes(f, g.width, g.height, &a.frame_bytes))
            continue;
        a.frames = r->bytes / a.frame_bytes;
        a.left_over = r->bytes % a.frame_bytes;
        a.score = vqmeter::score_content(source, f, g.width, g.height);
        all.push_back(a);
    }
    std::vector<format_at_size> whole;
    for (const format_at_size &a : all)
        if (a.left_over == 0 && a.frames > 0 &&
            (vqmeter::storage_admits(storage, *a.format) || a.format == &yuv420p()))
            whole.push_back(a);
    std::vector<format_at_size> readings = whole;
    if (std::none_of(readings.begin(), readings.end(), [&](const format_at_size &a) {
            return vqmeter::storage_admits(storage, *a.format);
        }))
        readings = all;
    auto before = [](const format_at_size &a, const format_at_size &b) {
        content_candidate x, y;
        x.format = a.format;
        x.score = a.score;
        y.format = b.format;
        y.score = b.score;
        return vqmeter::ranks_before(x, y);
    };
    std::stable_sort(readings.begin(), readings.end(), before);
    // Formats the storage rules out go last, yuv420p (shown for what vqmeter
    // reads) among them.
    std::stable_partition(readings.begin(), readings.end(), [&](const format_at_size &a) {
        return vqmeter::storage_admits(storage, *a.format);
    });
    if (vqmeter::storage_admits(storage, yuv420p()))
        keep_yuv420p_first(&readings, [](const format_at_size &a) { return a.score; });

    // Another format at the given size, or the given size wrong: when
    // yuv420p at another size fits as well as the best reading here, the
    // file is what vqmeter reads and the size is the mistake (stripes and
    // bars line up at many sizes and formats).
    if (!readings.empty() && readings[0].format != &yuv420p()) {
        // yuv420p is weighed here even where the file does not hold its
        // frames whole: the size may be the only mistake.
        const auto is_yuv420p = [](const format_at_size &a) { return a.format == &yuv420p(); };
        const auto in_all = std::find_if(all.begin(), all.end(), is_yuv420p);
        if (in_all != all.end() && std::none_of(readings.begin(), readings.end(), is_yuv420p))
            readings.push_back(*in_all);
        const auto yuv420p_at = std::find_if(readings.begin(), readings.end(), is_yuv420p);
        const auto elsewhere = std::find_if(
            r->candidates.begin(), r->candidates.end(), [&](const content_candidate &c) {
                return c.format == &yuv420p() && !same_size(c, g.width, g.height) &&
                       c.fully_scored && fits(c.score) && c.score.component[0].informative;
            });
        if (yuv420p_at != readings.end() && elsewhere != r->candidates.end() &&
            !vqmeter::clearly_better(readings[0].score, elsewhere->score) &&
            elsewhere->score.alignment <= readings[0].score.alignment)
            std::rotate(readings.begin(), yuv420p_at, yuv420p_at + 1);
    }
    const format_at_size *best = readings.empty() ? nullptr : &readings[0];
    for (format_at_size &a : readings)
        a.supported = vqmeter::storage_admits(storage, *a.format) && fits(a.score) &&
                      !(best && vqmeter::clearly_better(best->score, a.score));
    r->given_formats = readings;
    if (best && vqmeter::storage_admits(storage, *best->format)) {
        r->format = best->format;
        r->twins = vqmeter::indistinguishable_formats(*best->format);
        r->sample_bits = best->format->bit_depth;
        g.score = best->score;
    }

    if (g.width > vqmeter_max_dimension || g.height > vqmeter_max_dimension)
        r->problems.push_back(size + " is larger than vqmeter accepts (" +
                              std::to_string(vqmeter_max_dimension) + ")");
    const pixel_format *held = r->format ? r->format : &yuv420p();
    if (held == &yuv420p()) {
        if (g.frames == 0)
            r->problems.push_back("is shorter than one " + size + " frame (" +
                                  std::to_string(g.frame_bytes) + " bytes)");
        else if (g.left_over != 0 && common_layout_whole(r->bytes, g.width, g.height))
            r->problems.push_back(
                "holds whole " + size +
                " frames in the common layout of odd sizes (chroma rounded up, as ffmpeg "
                "writes it), which vqmeter reads out of step after the first frame; score it "
                "as it is with: vqmeter-score -s " +
                size + " -p yuv420p ...");
        else if (g.left_over != 0)
            r->problems.push_back("is not a whole number of " + size +
                                  " frames: " + count_text(g.frames, "frame", "frames") + " and " +
                                  count_text(g.left_over, "byte", "bytes") +
                                  " left over (truncated, or not " + size + ")");
    } else {
        const format_at_size &b = *best;
        if (b.frames == 0)
            r->problems.push_back("is shorter than one " + size + " " + held->name + " frame (" +
                                  std::to_string(b.frame_bytes) + " bytes)");
        else if (b.left_over != 0)
            r->problems.push_back("is not a whole number of " + size + " " + held->name +
                                  " frames: " + count_text(b.frames, "frame", "frames") + " and " +
                                  count_text(b.left_over, "byte", "bytes") + " left over");
        format_problem(*held, g.width, g.height, r);
    }

    content_candidate given;
    given.format = held;
    given.width = g.width;
    given.height = g.height;
    std::uint64_t held_bytes = 0;
    given.frames = vqmeter::frame_bytes(*held, g.width, g.height, &held_bytes) && held_bytes
                       ? r->bytes / held_bytes
                       : 0;
    given.score = g.score;
    given.fully_scored = true;
    const content_candidate *other = rival_size(r->candidates, *held, g.width, g.height, g.score);
    // Noise-like content decides no reading, or only weakly, but some signs
    // that the file is not yuv420p need no rows that line up: bytes stored as
    // no plane of 8-bit samples is, or frames that are not of one video
    // (another format's flat plane read as a frame's luma). Undecided, such
    // a file is never "no problems", unless its frames are too small to
    // judge (a tiny picture of noise repeated spreads its even and odd bytes
    // unlike).
    std::string unlike;
    const bool judged = held == &yuv420p() && g.width >= vqmeter::least_judged_width &&
                        g.height >= vqmeter::least_judged_height;
    if (judged && storage.parities_unalike)
        unlike = std::string("its bytes hold ") + vqmeter::storage_description(storage);
    else if (judged && vqmeter::frames_unlike(g.score))
        unlike = "its frames read as yuv420p are unlike in contrast, as another format's "
                 "planes read as frames are";
    const auto undecided = [&](const std::string &why) {
        r->verdict = geometry_not_decidable;
        if (unlike.empty())
            r->notes.push_back("geometry not decidable from content: " + why);
        else
            r->problems.push_back(why + ", and it may not be yuv420p: " + unlike);
    };
    if (!g.score.decided) {
        undecided("nothing in it shows whether rows line up at " + size);
    } else if (g.score.alignment >= vqmeter::misaligned_score ||
               (other && fits(other->score) && vqmeter::clearly_better(other->score, g.score))) {
        r->verdict = geometry_misaligned;
        std::string text =
            "rows do not line up at " + size + " (score " + score_text(g.score.alignment) + ")";
        if (other && fits(other->score))
            text += "; the content fits " + size_text(other->width, other->height) + " " +
                    other->format->name + " (score " + score_text(other->score.alignment) + ")";
        r->problems.push_back(text);
    } else if (fits(g.score)) {
        r->verdict = geometry_lines_up;
    } else {
        undecided("rows line up only weakly at " + size + " (score " +
                  score_text(g.score.alignment) + ")");
    }
    // The best reading at the given size comes first, then the others.
    auto same = [&](const content_candidate &c) {
        return same_size(c, g.width, g.height) && c.format == held;
    };
    r->candidates.erase(std::remove_if(r->candidates.begin(), r->candidates.end(), same),
                        r->candidates.end());
    r->candidates.insert(r->candidates.begin(), given);
}

// The likeliest common size that a file cut short would hold, if one fits.
bool cut_reading(const vqmeter::content_source &source, const vqmeter::sample_storage &storage,
                 content_candidate *cut) {
    for (const content_candidate &c : vqmeter::cut_candidates(source, storage))
        if (c.fully_scored && fits(c.score) && c.score.component[0].informative) {
            *cut = c;
            return true;
        }
    return false;
}

// Without a given size: is the best candidate clearly ahead, and if nothing
// whose frames divide the file fits, does a common size fit a truncated file?
void judge_ranking(const vqmeter::content_source &source, const vqmeter::sample_storage &storage,
                   file_report *r) {
    std::vector<content_candidate> &ranked = r->candidates;
    if (!ranked.empty()) {
        // yuv420p ahead of a format of its size that merely scores alike.
        std::vector<content_candidate> same;
        for (const content_candidate &c : ranked)
            if (same_size(c, ranked[0].width, ranked[0].height) && c.fully_scored)
                same.push_back(c);
        keep_yuv420p_first(&same, [](const content_candidate &c) { return c.score; });
        if (!same.empty() && same[0].format != ranked[0].format) {
            const auto at =
                std::find_if(ranked.begin(), ranked.end(), [&](const content_candidate &c) {
                    return same_size(c, same[0].width, same[0].height) &&
                           c.format == same[0].format;
                });
            std::rotate(ranked.begin(), at, at + 1);
        }
    }
    const content_candidate *best = ranked.empty() ? nullptr : &ranked[0];
    // A file cut short divides by no true size, and a size that holds it as
    // one frame (three rows of the picture to each of its own) can line up
    // nearly as well: a common size whose rows line up clearly better is
    // the file, cut.
    content_candidate cut;
    bool found = false;
    if (best && best->score.measured && best->frames < 2) {
        found = cut_reading(source, storage, &cut);
        if (found && cut.score.alignment <= best->score.alignment - clear_lead)
            best = nullptr;
    }
    if (best && best->score.measured) {
        r->format = best->format;
        r->twins = vqmeter::indistinguishable_formats(*best->format);
        r->sample_bits = best->format->bit_depth;
        const content_candidate *next = best_other_size(ranked, best->width, best->height);
        // When only the luma decides (grey content), another height at the
        // same width that the content cannot judge might be the true one.
        const bool height_open =
            std::any_of(ranked.begin(), ranked.end(), [&](const content_candidate &c) {
                return c.fully_scored && c.width == best->width && c.format == best->format &&
                       !c.score.decided;
            });
        // yuv420p frames read as gray frames of another height (one and a
        // half times as tall, or a multiple of that, hold them whole) can
        // fit as well; unless that reading costs less, the file is what
        // vqmeter reads.
        const bool yuv420p_ahead = best->format == &yuv420p() && next &&
                                   next->format->components == 1 &&
                                   next->score.cost >= best->score.cost &&
                                   !vqmeter::clearly_better(next->score, best->score);
        if (fits(best->score) && best->score.component[0].informative && !height_open &&
            (!next || yuv420p_ahead ||
             next->score.alignment - best->score.alignment >= clear_lead ||
             vqmeter::clearly_better(best->score, next->score))) {
            r->verdict = geometry_lines_up;
            if (best->width > vqmeter_max_dimension || best->height > vqmeter_max_dimension)
                r->problems.push_back(size_text(best->width, best->height) +
                                      " is larger than vqmeter accepts (" +
                                      std::to_string(vqmeter_max_dimension) + ")");
            if (best->format != &yuv420p())
                format_problem(*best->format, best->width, best->height, r);
            return;
        }
    }
    r->verdict = geometry_not_decidable;
    if (best && best->score.measured && best->format != &yuv420p() && fits(best->score) &&
        best->score.component[0].informative) {
        // The size is not clear, the format is.
        format_problem(*best->format, best->width, best->height, r);
    } else if (!vqmeter::storage_admits(storage, yuv420p())) {
        // Samples the storage shows are not 8-bit are a problem whatever the size.
        r->problems.push_back(std::string("holds ") + vqmeter::storage_description(storage) +
                              ", not the 8-bit samples vqmeter reads; give its size to be told "
                              "its format and the commands that read or convert it");
    }
    // A file cut short divides by no true size; see whether a common one fits.
    if (!found)
        found = cut_reading(source, storage, &cut);
    // Only a file whose own sizes do not fit is taken for one cut short.
    const content_candidate *first = ranked.empty() ? nullptr : &ranked[0];
    if (found && first && first->score.measured && fits(first->score) &&
        cut.score.alignment > first->score.alignment - clear_lead)
        found = false;
    if (found) {
        std::uint64_t frame = 0;
        vqmeter::frame_bytes(*cut.format, cut.width, cut.height, &frame);
        r->problems.push_back(
            "no size whose frames divide the file fits its content, but " +
            size_text(cut.width, cut.height) +
            (cut.format == &yuv420p() ? std::string() : std::string(" ") + cut.format->name) +
            " does (score " + score_text(cut.score.alignment) +
            "): " + count_text(cut.frames, "whole frame", "whole frames") + " and " +
            count_text(r->bytes % frame, "byte", "bytes") + " left over (truncated?)");
        return;
    }
    if (ranked.empty()) {
        r->problems.push_back("no frame size from " +
                              std::to_string(vqmeter::smallest_candidate_dimension) + "x" +
                              std::to_string(vqmeter::smallest_candidate_dimension) + " to " +
                              std::to_string(vqmeter::largest_candidate_dimension) + "x" +
                              std::to_string(vqmeter::largest_candidate_dimension) +
                              " divides its " + std::to_string(r->bytes) + " bytes");
        return;
    }
    // A yuv420p reading that another format's reading fits as well: the
    // file may not be what vqmeter reads, which is never "no problems".
    const content_candidate *rival = nullptr;
    if (ranked[0].format == &yuv420p() && fits(ranked[0].score))
        for (std::size_t i = 1; i < ranked.size() && i < 4 && !rival; ++i)
            if (ranked[i].format != &yuv420p() && ranked[i].fully_scored && fits(ranked[i].score))
                rival = &ranked[i];
    if (rival) {
        r->problems.push_back("the content fits " + size_text(ranked[0].width, ranked[0].height) +
                              " yuv420p (score " + score_text(ranked[0].score.alignment) +
                              ") and " + size_text(rival->width, rival->height) + " " +
                              rival->format->name + " (score " +
                              score_text(rival->score.alignment) +
                              ") alike; give its size to be told which it holds");
        return;
    }
    // Content that lines up at some size but at none clearly is no sign that
    // the file is what vqmeter reads: a problem, never "no problems". Only a
    // file flat or noise at every size, which no size can be told of, passes
    // with a note.
    if (ranked[0].score.decided) {
        r->problems.push_back("no size stands out from its content (best " +
                              size_text(ranked[0].width, ranked[0].height) + " " +
                              ranked[0].format->name + ", score " +
                              score_text(ranked[0].score.alignment) +
                              "); give its size to be told whether it is what vqmeter reads");
        return;
    }
    r->notes.push_back("geometry not decidable from content: it is flat or noise at every size "
                       "whose frames divide the file");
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
    // Not zeroed first: the read fills it.
    const std::size_t prefix_size = std::size_t(std::min<std::uint64_t>(r.bytes, prefix_limit));
    const std::unique_ptr<unsigned char[]> prefix(new unsigned char[prefix_size]);
    if (!read_at(file, 0, prefix_size, prefix.get())) {
        r.problems.push_back("cannot be read");
        close_file(&file);
        return r;
    }
    vqmeter::content_source source;
    source.prefix = prefix.get();
    source.prefix_size = prefix_size;
    source.size = r.bytes;
    source.read = read_bytes;
    source.context = &file;

    check_y4m(file, prefix.get(), prefix_size, &r);
    if (r.y4m) {
        // Its headers break the raw layout; the header says all there is.
        close_file(&file);
        return r;
    }
    const vqmeter::sample_storage storage =
        vqmeter::inspect_storage(prefix.get(), std::min(prefix_size, storage_limit));
    r.sample_bits = vqmeter::storage_bit_depth(storage);
    r.candidates = vqmeter::likely_candidates(source, storage);
    if (request.has_geometry)
        check_given(source, storage, request, &r);
    else
        judge_ranking(source, storage, &r);
    if (r.candidates.size() > candidates_kept)
        r.candidates.resize(candidates_kept);
    close_file(&file);
    return r;
}

void compare_lengths(const probe_request &request, std::vector<file_report> *reports) {
    if (reports->size() < 2)
        return;
    // Each file's frames in its own format and size, where they are known.
    struct length {
        file_report *report;
        std::uint64_t frames;
        std::string what; // "176x144", "1280x720 nv12", "416x240 Y4M"
    };
    std::vector<length> lengths;
    for (file_report &r : *reports) {
        if (r.kind != kind_regular || r.bytes == 0)
            continue;
        if (r.y4m) {
            if (r.y4m_valid && r.y4m_frames > 0)
                lengths.push_back({&r, r.y4m_frames,
                                   size_text(r.y4m_fields.width, r.y4m_fields.height) + " Y4M"});
            continue;
        }
        const pixel_format *format = r.format ? r.format : &yuv420p();
        int width = request.width, height = request.height;
        if (!request.has_geometry) {
            if (r.verdict != geometry_lines_up || r.candidates.empty())
                continue;
            width = r.candidates[0].width;
            height = r.candidates[0].height;
        }
        std::uint64_t frame = 0;
        if (format == &yuv420p())
            frame = vqmeter_frame_bytes(width, height);
        else if (!vqmeter::frame_bytes(*format, width, height, &frame))
            continue;
        if (frame == 0)
            continue;
        std::string what = size_text(width, height);
        if (format != &yuv420p())
            what += std::string(" ") + format->name;
        lengths.push_back({&r, r.bytes / frame, what});
    }
    const length *longest = nullptr;
    for (const length &l : lengths)
        if (!longest || l.frames > longest->frames)
            longest = &l;
    if (!longest)
        return;
    const std::uint64_t most = longest->frames;
    const std::string longest_name = longest->report->file;
    for (const length &l : lengths) {
        if (l.frames == most)
            continue;
        l.report->problems.push_back(
            "different number of frames: " + count_text(l.frames, "frame", "frames") + " of " +
            l.what + " here, " + std::to_string(most) + " in " + longest_name +
            "; vqmeter scores only the first " + std::to_string(l.frames));
    }
}
