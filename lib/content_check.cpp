// Whether a file's first frames fit the format and size it is said to hold.
#include <vqmeter/content_check.h>

#include <algorithm>
#include <cstdio>

namespace vqmeter {

namespace {

// How much lower another reading's cost must be to be called clearly better:
// by cost_gain, or to cost_share of the given one and by least_cost_gain.
constexpr double cost_gain = 0.15;
constexpr double cost_share = 0.6;
constexpr double least_cost_gain = 0.1;
// The alignment rule: lower by this much, or by half and at least least_gain.
constexpr double clearly_aligned = 0.15;
constexpr double least_gain = 0.05;
// Widths off by this many samples or fewer are tried against the given one.
constexpr int width_offsets[] = {1, 2, 4, 8, 16};

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string figure(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

void consider(const content_source &source, const pixel_format &format, int width, int height,
              std::vector<content_candidate> *out) {
    if (width < 1 || height < 1)
        return;
    content_candidate c;
    c.format = &format;
    c.width = width;
    c.height = height;
    c.score = score_content(source, format, width, height);
    c.fully_scored = true;
    if (c.score.measured)
        out->push_back(c);
}

// Whether `other`, a single plane, reads the same rows as `format`'s planes
// stacked: gray at W x 3H is yuv444p at W x H with nothing to tell them apart
// but the planes' edges, where the one plane's rows jump.
bool stacks_the_same_rows(const pixel_format &format, const pixel_format &other) {
    return other.components == 1 && other.layout == layout_planar &&
           format.layout == layout_planar && format.chroma_shift_x == 0 &&
           format.chroma_shift_y == 0 && other.bytes_per_sample == format.bytes_per_sample;
}

// Other readings of the same first frames: this format at nearby widths and
// at the size swapped, and every format the storage admits at the sizes that
// make frames of as many bytes.
std::vector<content_candidate> alternatives(const content_source &source,
                                            const sample_storage &storage,
                                            const pixel_format &format, int width, int height) {
    std::vector<content_candidate> out;
    for (int d : width_offsets) {
        consider(source, format, width - d, height, &out);
        consider(source, format, width + d, height, &out);
    }
    if (width != height)
        consider(source, format, height, width, &out);
    std::uint64_t bytes = 0;
    if (!frame_bytes(format, width, height, &bytes))
        return out;
    std::size_t count = 0;
    const pixel_format *table = pixel_formats(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const pixel_format &other = table[i];
        if (&other == &format || !storage_admits(storage, other) ||
            stacks_the_same_rows(format, other))
            continue;
        std::uint64_t other_bytes = 0;
        if (!frame_bytes(other, width, height, &other_bytes))
            continue;
        if (other_bytes == bytes) {
            consider(source, other, width, height, &out);
            continue;
        }
        // The width or the height scaled by the ratio of the frame sizes.
        const int sizes[][2] = {{int(std::uint64_t(width) * bytes / other_bytes), height},
                                {width, int(std::uint64_t(height) * bytes / other_bytes)}};
        for (const auto &size : sizes) {
            std::uint64_t scaled = 0;
            if (frame_bytes(other, size[0], size[1], &scaled) && scaled == bytes)
                consider(source, other, size[0], size[1], &out);
        }
    }
    return out;
}

// Whether no reading can be clearly better than `given` (see clearly_better):
// every cost and alignment is at least 0, so neither can be lower by the
// least margin the rules ask for.
bool beyond_betterment(const content_score &given) {
    return given.measured && given.decided && given.cost < std::min(cost_gain, least_cost_gain) &&
           given.alignment < std::min(clearly_aligned, least_gain);
}

} // namespace

bool clearly_better(const content_score &other, const content_score &given) {
    if (!other.measured)
        return false;
    if (!given.measured)
        return other.decided && other.alignment < aligned_score;
    if (other.cost <= given.cost - cost_gain ||
        (other.cost <= given.cost * cost_share && other.cost <= given.cost - least_cost_gain))
        return true;
    if (!other.decided || other.alignment >= aligned_score || !given.decided)
        return false;
    return other.alignment <= given.alignment - clearly_aligned ||
           (other.alignment <= given.alignment / 2 &&
            other.alignment <= given.alignment - least_gain);
}

content_verdict check_content(const content_source &source, const pixel_format &format, int width,
                              int height) {
    content_verdict v;
    const sample_storage storage =
        inspect_storage(source.prefix, std::min(source.prefix_size, storage_prefix_bytes));
    const bool ruled_out = storage_rules_out(storage, format);
    v.score = score_content(source, format, width, height);
    // A frame too small to judge passes whatever its content (a few rows of
    // a few samples line up in some other reading by chance).
    if (!ruled_out && (width < least_judged_width || height < least_judged_height)) {
        v.fit = content_not_decidable;
        v.why = "a frame of " + size_text(width, height) + " is too small to judge";
        return v;
    }
    // Rows that line up so well that no other reading can be clearly better
    // need no other reading scored: the verdict is the same, at a twentieth
    // of the cost.
    if (!ruled_out && beyond_betterment(v.score)) {
        v.fit = content_fits;
        return v;
    }
    std::vector<content_candidate> others = alternatives(source, storage, format, width, height);
    // Rows that line up are not overruled on cost alone by a reading of
    // another sample size: 16-bit words whose low bytes follow their high ones
    // read as smooth 8-bit pairs too (yuv444p16le as yuyv422).
    if (v.score.decided && v.score.alignment < aligned_score)
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](const content_candidate &c) {
                                        return c.format->bytes_per_sample !=
                                               format.bytes_per_sample;
                                    }),
                     others.end());
    std::stable_sort(others.begin(), others.end(), ranks_before);
    const content_candidate *best = others.empty() ? nullptr : &others[0];
    const std::string reading = std::string(format.name) + " at " + size_text(width, height);
    const std::string better = best ? std::string(best->format->name) + " at " +
                                          size_text(best->width, best->height) + " (cost " +
                                          figure(best->score.cost) + ")"
                                    : std::string();
    if (ruled_out) {
        v.fit = content_does_not_fit;
        if (format.bytes_per_sample == 2) {
            char high[8];
            std::snprintf(high, sizeof high, "0x%02x", storage.high_max);
            v.why = std::string("its start holds 16-bit words with bits no ") + format.name +
                    " sample has (a high byte of " + high + ")";
        } else {
            v.why = std::string("the bytes hold ") + storage_description(storage) + ", not " +
                    format.name + "'s";
        }
        if (best && best->score.decided && best->score.alignment < aligned_score) {
            v.better = *best;
            v.why += "; the content fits " + better;
        }
        return v;
    }
    const bool misaligned = v.score.decided && v.score.alignment >= misaligned_score;
    if (misaligned || (best && clearly_better(best->score, v.score))) {
        v.fit = content_does_not_fit;
        v.why = v.score.decided ? "rows do not line up at " + reading + " (score " +
                                      figure(v.score.alignment) + ")"
                                : "the content does not fit " + reading;
        if (best && clearly_better(best->score, v.score)) {
            v.better = *best;
            v.why += "; the content fits " + better;
        }
        return v;
    }
    if (v.score.decided && v.score.alignment < aligned_score) {
        v.fit = content_fits;
        return v;
    }
    v.fit = content_not_decidable;
    v.why = v.score.decided ? "rows line up only weakly at " + reading + " (score " +
                                  figure(v.score.alignment) + ")"
                            : "nothing in the content shows whether rows line up at " + reading;
    return v;
}

} // namespace vqmeter
