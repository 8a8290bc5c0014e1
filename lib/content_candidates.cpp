// The formats and sizes a file may hold, and their ranking by content.
#include "content_components.h"

#include <vqmeter/content_check.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>

namespace vqmeter {

namespace {

// Pairs of samples the quick look may spend on all candidates together: few
// candidates (a short file) each get more than quick_effort's share, up to
// most_quick_pairs, which steadies the figures of weakly structured content;
// many (a long file has thousands) get fewer frames, down to the first alone,
// so that the work stays bounded.
constexpr long long quick_budget = 6000000;
constexpr int most_quick_pairs = 8192;
constexpr int least_quick_pairs = 1024;
// Candidates that get the full look after the quick one: the best so many of
// all, and of each format.
constexpr std::size_t fully_scored = 24;
constexpr std::size_t fully_scored_per_format = 3;
// Sizes that are not whole chroma blocks (an odd width or height of 4:2:0 or
// 4:2:2) are looked at apart, so that their many readings take no share of
// the others' quick look: the best so many of them get the full one, each
// at a quarter of the quick look's budget.
constexpr std::size_t fully_scored_half_blocks = 6;
constexpr long long half_block_budget_share = 4;
// Candidates kept beyond those, by the quick look alone.
constexpr std::size_t most_kept = 64;
// The priors of sizes (see size_prior), on the scale of the cost.
constexpr double uncommon_size = 0.03;
constexpr double portrait_size = 0.05;
constexpr double tiny_size = 0.05;

// What the quick look at a candidate reads: its first component's layout,
// sample reader and, when it looks at more than the first frame, frame size.
// Candidates that read the same (yuv420p, nv12 and yuv422p share their luma)
// are looked at once.
using quick_key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, int, int, std::uint64_t,
                             int, bool, int, int>;

bool quick_key_of(const pixel_format &format, int width, int height, bool frames_apart,
                  quick_key *key) {
    frame_layout frame;
    if (!layout_frame(format, width, height, &frame))
        return false;
    component_layout components[3];
    component_layouts(format, frame, components);
    const component_layout &first = components[0];
    *key = quick_key(first.offset, first.row_bytes, first.step, first.columns, first.rows,
                     frames_apart ? frame.bytes : 0, format.bytes_per_sample, format.big_endian,
                     format.sample_shift, format.bit_depth);
    return true;
}

// What a size costs before its content is looked at, so that readings the
// content scores alike are told apart by how likely their sizes are: a common
// size nothing, another one a little, more when it is portrait or tiny (three
// frames stacked, or a few rows of a packed picture, read as one).
double size_prior(int width, int height, bool common) {
    if (common)
        return 0;
    return uncommon_size + (height > width ? portrait_size : 0) +
           (width < 64 || height < 64 ? tiny_size : 0);
}

int table_index(const pixel_format *format) {
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    return int(format - table);
}

// The order of readings the content scores exactly alike: the table's, but
// that 16-bit 4:2:0 words are taken for the semi-planar p010le and p016le
// that decoders and capture cards write before the planar formats of the
// same depth (with flat chroma their bytes are the same, and p010le's words
// with the low 6 bits 0 are 16-bit samples too).
int tie_order(const pixel_format *format) {
    std::size_t count = 0;
    pixel_formats(&count);
    const int index = table_index(format), formats = int(count);
    if (format->layout == layout_semi_planar && format->bytes_per_sample == 2)
        return (table_index(find_pixel_format("yuv420p10le")) - 1) * formats + index;
    return index * formats;
}

} // namespace

const std::vector<content_candidate> &common_frame_sizes() {
    static const std::vector<content_candidate> sizes = [] {
        const int table[][2] = {
            {1920, 1080}, {1280, 720},  {3840, 2160}, {2560, 1440}, {4096, 2160}, {2048, 1080},
            {1920, 1088}, {1440, 1080}, {960, 540},   {640, 360},   {854, 480},   {1024, 576},
            {832, 480},   {416, 240},   {1600, 900},  {1366, 768},  {1024, 768},  {800, 600},
            {640, 480},   {320, 240},   {160, 120},   {720, 576},   {720, 480},   {704, 576},
            {704, 480},   {352, 288},   {352, 240},   {176, 144},   {128, 96},    {1280, 1024},
            {2560, 1600}, {1920, 1200}, {1080, 1920}, {720, 1280},  {7680, 4320}, {3840, 2048}};
        std::vector<content_candidate> out;
        for (const auto &size : table) {
            content_candidate c;
            c.width = size[0];
            c.height = size[1];
            c.common = true;
            out.push_back(c);
        }
        return out;
    }();
    return sizes;
}

namespace {

// The divisors of n from `least` to `most`, in increasing order: n's prime
// factors by trial division (a file's size has few beyond small ones), then
// their products.
std::vector<std::uint64_t> divisors_between(std::uint64_t n, std::uint64_t least,
                                            std::uint64_t most) {
    std::vector<std::pair<std::uint64_t, int>> factors;
    std::uint64_t rest = n;
    for (std::uint64_t p = 2; p * p <= rest; p += p == 2 ? 1 : 2) {
        int power = 0;
        while (rest % p == 0) {
            rest /= p;
            ++power;
        }
        if (power > 0)
            factors.push_back({p, power});
    }
    if (rest > 1)
        factors.push_back({rest, 1});
    std::vector<std::uint64_t> all = {1};
    for (const auto &f : factors) {
        const std::size_t before = all.size();
        for (std::size_t i = 0; i < before; ++i) {
            std::uint64_t d = all[i];
            for (int k = 0; k < f.second && d <= most / f.first; ++k) {
                d *= f.first;
                all.push_back(d);
            }
        }
    }
    std::vector<std::uint64_t> out;
    for (std::uint64_t d : all)
        if (d >= least && d <= most)
            out.push_back(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Calls `take(width, height, frames, common)` for every size whose frames of
// `format` divide `file_size` (see dividing_candidates).
template <typename Take>
void for_each_dividing_size(std::uint64_t file_size, const pixel_format &format, Take take) {
    if (file_size == 0)
        return;
    const std::vector<content_candidate> &common = common_frame_sizes();
    for (const content_candidate &c : common) {
        std::uint64_t frame = 0;
        if (frame_bytes(format, c.width, c.height, &frame) && file_size % frame == 0)
            take(c.width, c.height, file_size / frame, true);
    }
    const auto listed = [&](int width, int height) {
        return std::any_of(common.begin(), common.end(), [&](const content_candidate &o) {
            return o.width == width && o.height == height;
        });
    };
    // Whole chroma blocks: a frame is then (width / bw) x (height / bh) blocks
    // of `block` bytes each.
    const int bw = 1 << format.chroma_shift_x;
    const int bh = 1 << format.chroma_shift_y;
    std::uint64_t block = 0;
    if (frame_bytes(format, bw, bh, &block) && file_size % block == 0) {
        const std::uint64_t blocks = file_size / block; // frames x columns x rows of blocks
        for (int columns = (smallest_candidate_dimension + bw - 1) / bw;
             columns <= largest_candidate_dimension / bw; ++columns) {
            if (blocks % std::uint64_t(columns) != 0)
                continue;
            const std::uint64_t rest = blocks / std::uint64_t(columns);
            const int width = columns * bw;
            // Aspect ratio 1:3 to 3:1 bounds the height.
            const int lowest = std::max(smallest_candidate_dimension, (width + 2) / 3);
            const int highest = std::min(largest_candidate_dimension, 3 * width);
            for (int rows = (lowest + bh - 1) / bh; rows * bh <= highest; ++rows) {
                if (rest % std::uint64_t(rows) != 0)
                    continue;
                const int height = rows * bh;
                if (!listed(width, height))
                    take(width, height, rest / std::uint64_t(rows), false);
            }
        }
    }
    if (bw == 1 && bh == 1)
        return; // every size is whole blocks
    // Sizes that are not whole chroma blocks (ffmpeg rounds the chroma up at an
    // odd width or height). At a given width, frames of heights of one parity
    // grow by the same bytes a row: a frame is `step` x height + `offset`, and
    // it must be one of the file's divisors.
    std::uint64_t least = 0, most = 0;
    if (!frame_bytes(format, smallest_candidate_dimension, smallest_candidate_dimension, &least) ||
        !frame_bytes(format, largest_candidate_dimension, largest_candidate_dimension, &most))
        return;
    const std::vector<std::uint64_t> frames = divisors_between(file_size, least, most);
    if (frames.empty())
        return;
    for (int width = smallest_candidate_dimension; width <= largest_candidate_dimension; ++width) {
        // A packed row of odd width ends in a whole group: its bytes are
        // those of the even width above, whose reading differs only in the
        // last sample, so that one alone is named.
        if (format.layout == layout_packed && width % bw != 0)
            continue;
        const int lowest = std::max(smallest_candidate_dimension, (width + 2) / 3);
        const int highest = std::min(largest_candidate_dimension, 3 * width);
        for (int parity = 0; parity < bh; ++parity) {
            // The first two heights of this parity from `lowest`.
            const int first = lowest + ((lowest % bh) != parity ? 1 : 0);
            std::uint64_t low = 0, next = 0, high = 0;
            if (first > highest || !frame_bytes(format, width, first, &low) ||
                !frame_bytes(format, width, first + bh, &next) ||
                !frame_bytes(format, width, highest, &high))
                continue;
            const std::uint64_t step = (next - low) / std::uint64_t(bh);
            const std::uint64_t offset = low - step * std::uint64_t(first);
            for (auto d = std::lower_bound(frames.begin(), frames.end(), low);
                 d != frames.end() && *d <= high; ++d) {
                if ((*d - offset) % step != 0)
                    continue;
                const std::uint64_t height = (*d - offset) / step;
                if (height > std::uint64_t(highest) || int(height) % bh != parity ||
                    (width % bw == 0 && int(height) % bh == 0) || listed(width, int(height)))
                    continue;
                take(width, int(height), file_size / *d, false);
            }
        }
    }
}

// What orders candidates (see ranks_before).
struct rank_key {
    bool measured;
    double cost; // with the size's prior
    bool decided;
    bool common;
    int table; // tie_order
};

bool key_before(const rank_key &a, const rank_key &b) {
    if (a.measured != b.measured)
        return a.measured;
    if (a.measured && a.cost != b.cost)
        return a.cost < b.cost;
    if (a.decided != b.decided)
        return a.decided;
    if (a.common != b.common)
        return a.common;
    return a.table < b.table;
}

rank_key key_of(const content_candidate &c) {
    return {c.score.measured, c.score.cost + size_prior(c.width, c.height, c.common),
            c.score.decided, c.common, tie_order(c.format)};
}

// A candidate as the quick look keeps it, small for the many of a long file:
// its format and size, and the figures of its quick score that rank it.
struct option {
    const pixel_format *format;
    int width;
    int height;
    std::uint64_t frames;
    bool common;
    rank_key key;
};

content_candidate candidate_of(const option &o) {
    content_candidate c;
    c.format = o.format;
    c.width = o.width;
    c.height = o.height;
    c.frames = o.frames;
    c.common = o.common;
    return c;
}

// The readings that options share, and which one each option has.
struct distinct_readings {
    std::vector<std::size_t> first; // an option of each reading
    std::vector<std::size_t> of;    // per option; -1 for none
};

distinct_readings group(const std::vector<option> &options, bool frames_apart) {
    distinct_readings d;
    std::map<quick_key, std::size_t> seen;
    d.of.assign(options.size(), std::size_t(-1));
    for (std::size_t i = 0; i < options.size(); ++i) {
        quick_key key;
        const option &o = options[i];
        if (!quick_key_of(*o.format, o.width, o.height, frames_apart, &key))
            continue;
        const auto found = seen.emplace(key, d.first.size());
        if (found.second)
            d.first.push_back(i);
        d.of[i] = found.first->second;
    }
    return d;
}

// The quick look at every option, once per distinct reading: at the first
// frame alone when there are many, so that the readings of formats with the
// same first component at the same size are one. Sorts them by it.
void quick_look(const content_source &source, std::vector<option> *options,
                long long budget = quick_budget) {
    distinct_readings d = group(*options, false);
    reading_effort quick = quick_effort;
    if (!d.first.empty()) {
        long long share = budget / static_cast<long long>(d.first.size());
        if (share >= 2 * quick_effort.pairs_per_band) {
            d = group(*options, true);
            share = budget / static_cast<long long>(d.first.size());
        }
        quick.frames =
            int(std::clamp<long long>(share / quick_effort.pairs_per_band, 1, quick_effort.frames));
        quick.pairs_per_band =
            int(std::clamp<long long>(share / quick.frames, least_quick_pairs, most_quick_pairs));
    }
    std::vector<content_score> scores;
    scores.reserve(d.first.size());
    for (std::size_t i : d.first) {
        const option &o = (*options)[i];
        scores.push_back(score_reading(source, *o.format, o.width, o.height, quick));
    }
    for (std::size_t i = 0; i < options->size(); ++i) {
        option &o = (*options)[i];
        const bool scored = d.of[i] != std::size_t(-1);
        const content_score &s = scored ? scores[d.of[i]] : content_score();
        o.key = {scored && s.measured,
                 (scored ? s.cost : 0) + size_prior(o.width, o.height, o.common),
                 scored && s.decided, o.common, tie_order(o.format)};
    }
    std::stable_sort(options->begin(), options->end(),
                     [](const option &a, const option &b) { return key_before(a.key, b.key); });
}

// The best of the quick look, the best few of each format, and every common
// size when `every_common` is set (weakly structured content can hide from the
// quick look), scored in full and ranked; then the next most_kept by the quick
// look alone.
std::vector<content_candidate> full_look(const content_source &source,
                                         const std::vector<option> &options, bool every_common,
                                         std::size_t best = fully_scored,
                                         std::size_t per_format = fully_scored_per_format) {
    std::vector<content_candidate> ranked, rest;
    std::map<const pixel_format *, std::size_t> taken;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const content_candidate c = candidate_of(options[i]);
        const bool full = i < best || (every_common && c.common) || taken[c.format] < per_format;
        ++taken[c.format];
        if (full) {
            ranked.push_back(c);
            ranked.back().score = score_reading(source, *c.format, c.width, c.height, full_effort);
            ranked.back().fully_scored = true;
        } else if (rest.size() < most_kept) {
            rest.push_back(c);
            rest.back().score.measured = options[i].key.measured;
            rest.back().score.decided = options[i].key.decided;
            rest.back().score.cost = options[i].key.cost - size_prior(c.width, c.height, c.common);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
    ranked.insert(ranked.end(), rest.begin(), rest.end());
    return ranked;
}

std::vector<option> options_of(const std::vector<content_candidate> &candidates) {
    std::vector<option> out;
    out.reserve(candidates.size());
    for (const content_candidate &c : candidates)
        out.push_back({c.format, c.width, c.height, c.frames, c.common, rank_key()});
    return out;
}

// Bytes all alike (a file of zeros) say nothing at any size.
bool constant_bytes(const content_source &source) {
    return source.prefix_size == 0 ||
           std::all_of(source.prefix, source.prefix + source.prefix_size,
                       [&](unsigned char b) { return b == source.prefix[0]; });
}

// The format a twin of which comes first in the table: its readings are that
// one's, so only the first is ranked.
bool second_twin(const pixel_format &format) {
    for (const pixel_format *twin : indistinguishable_formats(format))
        if (table_index(twin) < table_index(&format) && twin->layout == format.layout &&
            twin->bit_depth == format.bit_depth)
            return true;
    return false;
}

} // namespace

std::vector<content_candidate> dividing_candidates(std::uint64_t file_size,
                                                   const pixel_format &format) {
    std::vector<content_candidate> out;
    for_each_dividing_size(file_size, format,
                           [&](int width, int height, std::uint64_t frames, bool common) {
                               content_candidate c;
                               c.format = &format;
                               c.width = width;
                               c.height = height;
                               c.frames = frames;
                               c.common = common;
                               out.push_back(c);
                           });
    return out;
}

bool ranks_before(const content_candidate &a, const content_candidate &b) {
    return key_before(key_of(a), key_of(b));
}

void rank_candidates(const content_source &source, std::vector<content_candidate> *candidates,
                     bool every_common) {
    std::vector<option> options = options_of(*candidates);
    quick_look(source, &options);
    *candidates = full_look(source, options, every_common);
}

std::vector<content_candidate> likely_candidates(const content_source &source,
                                                 const sample_storage &storage) {
    std::vector<option> options, half_blocks;
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const pixel_format &f = table[i];
        if (!storage_admits(storage, f) || second_twin(f))
            continue;
        for_each_dividing_size(source.size, f,
                               [&](int width, int height, std::uint64_t frames, bool common) {
                                   const bool whole = width % (1 << f.chroma_shift_x) == 0 &&
                                                      height % (1 << f.chroma_shift_y) == 0;
                                   (whole ? options : half_blocks)
                                       .push_back({&f, width, height, frames, common, rank_key()});
                               });
    }
    if (constant_bytes(source)) {
        std::vector<content_candidate> out;
        for (std::size_t i = 0; i < options.size() && i < most_kept; ++i)
            out.push_back(candidate_of(options[i]));
        return out;
    }
    quick_look(source, &options);
    std::vector<content_candidate> ranked = full_look(source, options, true);
    if (half_blocks.empty())
        return ranked;
    // The best of the sizes of half chroma blocks among the fully scored;
    // on a tie the whole blocks' reading stays first.
    quick_look(source, &half_blocks, quick_budget / half_block_budget_share);
    std::vector<content_candidate> more =
        full_look(source, half_blocks, false, fully_scored_half_blocks, 0);
    const auto full_end = [](std::vector<content_candidate> &c) {
        return std::find_if(c.begin(), c.end(),
                            [](const content_candidate &x) { return !x.fully_scored; });
    };
    std::vector<content_candidate> out;
    out.reserve(ranked.size() + fully_scored_half_blocks);
    std::merge(ranked.begin(), full_end(ranked), more.begin(), full_end(more),
               std::back_inserter(out), ranks_before);
    out.insert(out.end(), full_end(ranked), ranked.end());
    return out;
}

std::vector<content_candidate> cut_candidates(const content_source &source,
                                              const sample_storage &storage) {
    std::vector<content_candidate> all;
    if (constant_bytes(source))
        return all;
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!storage_admits(storage, table[i]))
            continue;
        for (content_candidate c : common_frame_sizes()) {
            std::uint64_t frame = 0;
            if (!frame_bytes(table[i], c.width, c.height, &frame) || source.size % frame == 0 ||
                source.size < frame)
                continue;
            c.format = &table[i];
            c.frames = source.size / frame;
            all.push_back(c);
        }
    }
    rank_candidates(source, &all, false);
    return all;
}

std::vector<const pixel_format *> indistinguishable_formats(const pixel_format &format) {
    const char *const pairs[][2] = {
        {"nv12", "nv21"}, {"yuyv422", "yvyu422"}, {"rgb24", "bgr24"}, {"p010le", "p016le"}};
    std::vector<const pixel_format *> out;
    for (const auto &pair : pairs)
        for (int k = 0; k < 2; ++k)
            if (std::string_view(format.name) == pair[k])
                out.push_back(find_pixel_format(pair[1 - k]));
    return out;
}

} // namespace vqmeter
