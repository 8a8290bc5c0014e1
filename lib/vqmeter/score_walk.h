// Scoring one reference sequence against one or more distorted ones, frame by
// frame: the walk reads every input once, from start to end and in lockstep
// (the reference once for all of them), scores each frame of each distorted
// sequence against the reference's, and hands the figures of every frame to
// the caller as plain records. Inputs are raw samples or Y4M, in any format of
// pixel_format.h that is `scored`; each may be a file, a pipe, a FIFO or a
// device, and is never seeked.
//
// A run: score_open() the inputs and look at what their starts say,
// score_count_frames() where a regular file's frames can be counted before
// anything is scored, score_walk() with the settings, score_close().
#ifndef VQMETER_SCORE_WALK_H
#define VQMETER_SCORE_WALK_H

#include <vqmeter/content_check.h>
#include <vqmeter/pixel_format.h>
#include <vqmeter/y4m_header.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vqmeter {

// The metrics a run computes, OR-ed together.
enum score_metric : unsigned {
    metric_psnr = 1u << 0,
    metric_mse = 1u << 1,
    metric_ppe = 1u << 2,
    metric_ssim = 1u << 3,
};

// The figures of one plane of one frame of a distorted sequence against the
// same plane of the reference. All are filled whatever the metrics asked,
// except ssim, which needs metric_ssim.
struct plane_score {
    std::uint64_t sum_squared; // sum of squared differences, exact
    std::int64_t samples;      // samples in the plane
    double mse;                // sum_squared / samples
    double psnr;               // 10 log10(peak^2 / mse) dB; +inf when mse is 0
    int ppe;                   // largest absolute difference of two co-located samples
    double ssim;               // mean over the plane's windows; NaN without windows
    std::int64_t ssim_windows; // windows in the plane (see ssim_plane.h)
};

// One frame of one distorted sequence.
struct frame_score {
    std::int64_t frame; // from 0
    int distorted;      // which distorted sequence, from 0
    int planes;         // 1 (gray: Y alone) or 3 (Y, U, V)
    plane_score plane[3];
    // The planes' SSIM weighted by their samples; NaN when a plane's is.
    double ssim_all;
};

// What the start of an input says about it.
struct score_input_info {
    bool regular_file;        // a regular file, of file_bytes bytes when the run began
    std::uint64_t file_bytes; // 0 for anything else
    y4m_status y4m;           // y4m_absent: raw samples
    y4m_header header;        // y4m_ok: the stream header
    std::string y4m_problem;  // y4m_malformed: what is wrong with it
    bool read_failed;         // the start could not be read (a directory, an I/O error)
};

struct score_run;

// Opens a walk over `count` inputs (the reference first, at most
// max_score_inputs), each an open descriptor that stays the caller's, and
// reads the start of each to tell a Y4M stream header from raw samples,
// waiting on every stream at once so that none blocks another. Fills
// info[0..count-1]. Null when memory cannot be had.
score_run *score_open(const int *fds, int count, score_input_info *info);
constexpr int max_score_inputs = 64;

// The frames of a regular-file input at the given format and size (after its
// Y4M stream header, each after its FRAME header): whole frames, and the
// bytes after the last of them (a Y4M file whose FRAME headers stop lining up
// counts up to there). False for an input that is no regular file, or that
// cannot be read.
struct frame_count {
    std::uint64_t frames;
    std::uint64_t bytes_left_over;
};
bool score_count_frames(score_run *run, int input, const pixel_format &format, int width,
                        int height, frame_count *count);

struct score_settings {
    const pixel_format *format; // of every input
    int width;
    int height;
    unsigned metrics; // score_metric bits
    int threads;      // threads that score: 1 scores as the bytes arrive
    // Score the frames every input holds and stop at the first input's end,
    // instead of failing when the inputs hold different numbers of frames.
    bool shortest;
    // Refuse a 16-bit word that no sample of the format can be (bits above its
    // depth: a 10-bit word of 12 or 16-bit video) rather than score it.
    bool check_words;
    // When set, called for every input with its first frames, back to back
    // (at least one, at most three; fewer when the inputs hold fewer), before
    // any frame is scored; false refuses the input, with the reason in *why.
    // The frames' bytes are first_frames.size; of a raw regular file only the
    // start is in memory and the rest is read where it lies, on demand.
    bool (*check_content)(void *context, int input, const content_source &first_frames,
                          std::string *why);
    // Called for every frame, in order, with one record per distorted
    // sequence; false stops the run (an output that cannot be written).
    bool (*on_frame)(void *context, const frame_score *scores, int count);
    void *context;
};

enum score_end {
    score_complete,         // every input ended after the same frame
    score_cut_short,        // `shortest`: an input ended first; the common frames were scored
    score_lengths_differ,   // `input` ended after `frame` frames while another went on
    score_truncated,        // `input` ended inside frame `frame`
    score_read_failed,      // `input` failed to read, or was cut short while it was read
    score_bad_frame_header, // `input`, a Y4M stream, has no FRAME header before frame `frame`
    score_bad_words,        // `check_words`: frame `frame` of distorted `input` (or of the
                            // reference) holds a word no sample of the format can be
    score_content_refused,  // check_content refused `input`, saying `why`
    score_stopped,          // on_frame asked to stop
    score_no_memory,        // buffers could not be had
};

struct score_outcome {
    score_end end = score_complete;
    int input = 0;          // the input the end concerns (0: the reference)
    std::int64_t frame = 0; // the frame it concerns
    std::int64_t frames_scored = 0;
    std::string why;       // score_content_refused: the reason; score_bad_words: the bits
    unsigned bad_bits = 0; // score_bad_words: the bits no sample can have that were seen
};

// Scores frame after frame until the inputs end, one fails, or on_frame says
// stop. The records reach on_frame in frame order, always from the calling
// thread. The figures do not depend on `threads` nor on the CPU.
void score_walk(score_run *run, const score_settings &settings, score_outcome *outcome);

// Releases what the walk holds; the descriptors stay the caller's.
void score_close(score_run *run);

} // namespace vqmeter

#endif
