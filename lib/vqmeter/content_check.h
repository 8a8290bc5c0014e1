// Telling from a raw video file's bytes which pixel format and frame size it
// holds, and whether a given pair of them fits. Used by vqmeter-probe to name
// what a file is and by vqmeter-score to refuse a file that is not what it is
// told (a width off by 16, a swapped size, 10-bit samples read as 8-bit, a
// semi-planar or packed file read as planar).
//
// How it is told. At the true size and format a sample and the one below it
// are about as alike as a sample and the one beside it, and both more alike
// than samples that lie far apart. At a wrong width the sample "below" comes
// from elsewhere in the picture; at a wrong format the sample "beside" is
// another component, or the low byte of a word. For each component (Y, U, V;
// R, G, B), over rows spread through bands of the first frames, the mean
// absolute differences between horizontal neighbours (h), vertical neighbours
// (v) and samples a row and half a row apart (s) give two figures: the
// alignment (v - h) / (s - h), near 0 when rows line up and near 1 or more
// when not, and the cost (h + v) / 2s, low only where the reading makes the
// neighbours of every component alike. The storage of the samples (16-bit
// words, their byte order and unused bits) is read from the bytes first and
// rules out formats that cannot hold them.
#ifndef VQMETER_CONTENT_CHECK_H
#define VQMETER_CONTENT_CHECK_H

#include <vqmeter/pixel_format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vqmeter {

// The bytes to judge: the first `prefix_size` bytes of the file in memory, the
// file's whole size, and optionally a way to read bytes beyond the prefix (the
// caller's pread; null when only the prefix can be read). Nothing beyond
// `size` is ever asked for.
struct content_source {
    const unsigned char *prefix = nullptr;
    std::size_t prefix_size = 0;
    std::uint64_t size = 0; // the file's bytes; at least prefix_size
    bool (*read)(void *context, std::uint64_t offset, std::size_t length,
                 unsigned char *out) = nullptr;
    void *context = nullptr;
};

// What the bytes say about how samples are stored, from their 16-bit words.
struct sample_storage {
    std::uint64_t words = 0;
    int high_max = 0;               // the largest odd byte (a little-endian word's high byte)
    int low_max = 0;                // the largest even byte
    bool low_six_bits_zero = false; // every word's low 6 bits are 0, the low bytes not all alike
    bool low_bytes_zero = false;    // every even byte is 0 and the odd ones vary
    bool bytes_paired = false;      // nearly every word is two equal bytes (8 bits widened to 16)
    bool low_bytes_rough = false;   // even bytes much rougher than odd ones: the low bits of 16
    // Even and odd bytes take unlike values: the low and high bytes of 16-bit
    // words, packed 4:2:2's luma and chroma, or a small picture repeated.
    bool parities_unalike = false;
    // Most even bytes are 0 and far fewer odd ones: 8-bit samples widened to
    // 16 bits, never one plane's 8-bit samples.
    bool low_bytes_mostly_zero = false;
    // With unlike parities: low and high bytes both vary, neither alternates
    // from word to word (packed 4:2:2's chroma alternates U and V, or stays
    // one value where the picture is grey), and each high byte mostly
    // comes with one low byte (a few colours converted to 16-bit words).
    bool bytes_steady = false;
};

// Reads the storage from the first `size` bytes (a few MiB are plenty).
sample_storage inspect_storage(const unsigned char *bytes, std::size_t size);

// The bytes of a content_source's prefix that check_content judges the
// storage by: a caller that reads the rest on demand needs no more in memory.
constexpr std::size_t storage_prefix_bytes = std::size_t(4) << 20;

// Whether bytes of that storage can be samples of `format`: a 10-bit format
// needs every high byte at most 3, a big-endian one every first byte; an 8-bit
// format is ruled out by a clear sign of 16-bit words (high bytes within 0..15
// under varied low bytes, zero or repeated low bytes, zero low 6 bits, and but
// for packed 4:2:2, low bytes much rougher than the high ones; for a planar
// format, low bytes mostly 0 where the high ones are not).
bool storage_admits(const sample_storage &storage, const pixel_format &format);

// Whether bytes of that storage cannot be samples of `format` at all, which
// is less than storage_admits asks: a word above the peak of a 10 or 12-bit
// format, or, for an 8-bit format, a clear sign of 16-bit words. A file whose bytes show nothing
// (flat, all zero, 16-bit words whose low bytes follow their high ones) is
// not ruled out: the content decides.
bool storage_rules_out(const sample_storage &storage, const pixel_format &format);

// The sample depth the storage shows: 10 or 12 for little-endian words whose
// high bytes stay within 0..3 or 0..15, 10 for big-endian such words or words
// whose low 6 bits are 0, 16 for other signs of 16-bit words, else 8.
int storage_bit_depth(const sample_storage &storage);

// What the storage looks like, for messages: "10-bit samples in little-endian
// 16-bit words", "16-bit samples", "8-bit samples", ...
const char *storage_description(const sample_storage &storage);

// Mean absolute differences of one component, in 8-bit units.
struct component_measure {
    double horizontal = 0;
    double two_apart = 0; // samples two apart along a row
    double vertical = 0;
    double shifted = 0;
    double temporal = -1; // the same sample in the next frame; -1 for one frame
    double between = 0;   // the next sample in memory, of another component when interleaved
    long long pairs = 0;
    // Neither flat nor noise along its rows: its alignment means something.
    bool informative = false;
    bool flat = true; // neighbours and unrelated samples alike differ too little to tell anything
    // The worst alignment of a band of rows in a frame, -1 when no band was
    // informative.
    double worst_band = -1;
    // The least contrast (mean differences of unrelated samples) of a frame
    // lying between frames of more, over the lesser of theirs: near 1 in a
    // video, low where another plane is read as a frame between two pictures
    // (flat chroma as luma). 1 when no frame lies between two of more
    // contrast, as in a fade from or to black.
    double frame_contrast_ratio = 1;
};

struct content_score {
    int components = 0; // measured: 1 for a quick look, else the format's
    component_measure component[3];
    // Some component was informative: the alignment says whether rows line up.
    bool decided = false;
    // The worst informative component's max(0, (v - h) / (s - h)).
    double alignment = 0;
    // The worst component's cost; what ranks formats and sizes (lower first).
    // Meaningful when some component is not flat (`measured`).
    double cost = 0;
    bool measured = false;
};

// Below aligned_score rows line up; at or above misaligned_score they do not.
constexpr double aligned_score = 0.6;
constexpr double misaligned_score = 0.75;

// Frames of a video keep their contrast from one to the next; a reading in
// which a frame has less than this share of the contrast of frames before and
// after it takes another plane for luma (see component_measure::frame_contrast_ratio).
constexpr double least_frame_contrast = 0.25;

// Frames narrower or lower than this are not judged by their rows (a few
// rows of a few samples line up in some other reading by chance, and their
// bytes are too few to tell how samples are stored).
constexpr int least_judged_width = 48;
constexpr int least_judged_height = 32;

// Whether some component's frames are that unlike, measured or not.
bool frames_unlike(const content_score &score);

// How much is read: a quick look at the first component alone, or the full
// one at every component over the first frames.
enum content_effort { effort_quick, effort_full };

// Scores `format` at width x height over the first frames `source` holds (the
// first frame's rows that exist, if it holds less than a frame). A size the
// table refuses scores as not measured.
content_score score_content(const content_source &source, const pixel_format &format, int width,
                            int height, content_effort effort = effort_full);

// A format and size a file may hold.
struct content_candidate {
    const pixel_format *format = nullptr;
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;  // whole frames in the file
    bool common = false;       // one of the widely used sizes
    bool fully_scored = false; // scored on every component, not only looked at
    content_score score;
};

// Sizes from this to largest_candidate_dimension are considered when a file's
// size is looked for.
constexpr int smallest_candidate_dimension = 32;
constexpr int largest_candidate_dimension = 8192;

// The widely used frame sizes (1920x1080, 1280x720, 176x144, ...).
const std::vector<content_candidate> &common_frame_sizes();

// Every size whose frames of `format` divide `file_size` exactly: the common
// sizes first, then any size from 32 to 8192 with an aspect ratio from 1:3 to
// 3:1: those of whole chroma blocks (even for 4:2:0), then the others (an odd
// width or height, the chroma rounded up as ffmpeg stores it; for packed 4:2:2
// only the even width, whose bytes an odd one's are).
std::vector<content_candidate> dividing_candidates(std::uint64_t file_size,
                                                   const pixel_format &format);

// Whether `a` is more likely than `b`: measured before not, then lower cost
// (by a margin that keeps exact ties, such as nv12 and nv21, in table order),
// then decided before undecided, then common sizes.
bool ranks_before(const content_candidate &a, const content_candidate &b);

// Scores and sorts candidates, the most likely first: a quick look at all,
// then the full one at the best few overall and of each format, and at every
// common size when `every_common` is set, ranked by it; then at most 64 more
// by the quick look alone (their scores hold only `measured`, `decided` and
// `cost`). The others are dropped.
void rank_candidates(const content_source &source, std::vector<content_candidate> *candidates,
                     bool every_common = true);

// Every format the storage admits, each with the sizes whose frames divide
// the file, ranked together (as rank_candidates does). Of formats the content
// cannot tell apart (see indistinguishable_formats) only the first in the
// table is ranked. A file of bytes all alike is not scored at all.
std::vector<content_candidate> likely_candidates(const content_source &source,
                                                 const sample_storage &storage);

// A file cut short divides by no true frame size: the common sizes of every
// format the storage admits whose frames do not divide the file (and that it
// holds at least one frame of), ranked.
std::vector<content_candidate> cut_candidates(const content_source &source,
                                              const sample_storage &storage);

// Formats whose bytes read the same as `format`'s (nv21 for nv12, yvyu422 for
// yuyv422, bgr24 for rgb24, p016le for p010le): the content cannot tell them
// apart. Empty for the others.
std::vector<const pixel_format *> indistinguishable_formats(const pixel_format &format);

// Whether reading `other` is clearly likelier than reading `given` (the same
// bytes as another format or size): its cost is lower by a margin, or its rows
// line up where the given rows clearly do not (a width off by a few samples
// shears a smooth picture only slightly, so the alignment counts when it is
// half or less).
bool clearly_better(const content_score &other, const content_score &given);

// The verdict on one format and size (vqmeter-score's content check).
enum content_fit {
    content_fits,          // the content supports this reading
    content_does_not_fit,  // it does not; `why` says what fits better
    content_not_decidable, // flat or noise: nothing tells
};

struct content_verdict {
    content_fit fit = content_not_decidable;
    content_score score; // of the given reading
    // When it does not fit: the likeliest other reading, if one is clearly
    // better (format null otherwise).
    content_candidate better;
    // One line for a message, such as "rows do not line up at 1920x1080 (score
    // 1.204); the content fits 1280x720 (score 0.006)" or "the bytes are
    // 10-bit samples in little-endian 16-bit words, not yuv420p".
    std::string why;
};

// Checks that the first frame(s) in `source` fit `format` at width x height:
// the storage does not rule the format out, the rows line up, and no other
// reading of the same bytes is clearly better: the same format at a width off
// by up to 16 or at the size swapped, another format at that size, or a format
// of other sample size at the size that gives frames of the same bytes (10-bit
// read as 8-bit; only when the given rows do not line up well, since 16-bit
// words read as 8-bit pairs look smooth too). Gray at W x 3H, the same rows as
// 4:4:4 at W x H, is no other reading. A frame narrower than 48 or lower than
// 32 is not judged by its rows. `source.size` may be the prefix alone.
content_verdict check_content(const content_source &source, const pixel_format &format, int width,
                              int height);

} // namespace vqmeter

#endif
