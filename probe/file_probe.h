// Probing the files a vqmeter run is about to read: what each one holds and
// every reason it would be scored wrongly.
#ifndef VQMETER_PROBE_FILE_PROBE_H
#define VQMETER_PROBE_FILE_PROBE_H

#include "file_access.h"

#include <vqmeter/content_check.h>
#include <vqmeter/pixel_format.h>
#include <vqmeter/y4m_header.h>

#include <cstdint>
#include <string>
#include <vector>

// Sizes beyond this are recognised but vqmeter refuses them.
constexpr int vqmeter_max_dimension = 2048;

// The width and height a run will be given, if the caller knows them.
struct probe_request {
    bool has_geometry = false;
    int width = 0;
    int height = 0;
};

// The given width and height applied to the file as vqmeter would read it.
struct given_geometry {
    int width = 0;
    int height = 0;
    std::uint64_t frame_bytes = 0; // in vqmeter's layout, 8-bit samples
    std::uint64_t frames = 0;      // whole frames
    std::uint64_t left_over = 0;   // bytes after the last whole frame
    vqmeter::content_score score;  // in the format the file holds
};

// A format read at the given size.
struct format_at_size {
    const vqmeter::pixel_format *format = nullptr;
    std::uint64_t frame_bytes = 0;
    std::uint64_t frames = 0;    // whole frames
    std::uint64_t left_over = 0; // bytes after the last whole frame
    vqmeter::content_score score;
    bool supported = false; // the content supports this reading
};

enum geometry_verdict {
    geometry_unknown,       // the file could not be looked at
    geometry_lines_up,      // the given size, or the best candidate, clearly fits
    geometry_misaligned,    // the given size does not fit content that shows it
    geometry_not_decidable, // the content cannot tell
};

struct file_report {
    std::string file;
    file_kind kind = kind_missing;
    std::uint64_t bytes = 0;
    int sample_bits = 8; // of the format the file holds, or what its storage shows

    bool y4m = false;
    bool y4m_valid = false;
    vqmeter::y4m_header y4m_fields;
    std::size_t y4m_frame_header_bytes = 0; // 0 when unknown
    std::uint64_t y4m_frames = 0;

    // The format the file holds, when the content (or its Y4M header) tells;
    // null otherwise.
    const vqmeter::pixel_format *format = nullptr;
    // Formats that read the same bytes the same way (nv21 beside nv12).
    std::vector<const vqmeter::pixel_format *> twins;

    bool has_given = false;
    given_geometry given;
    // The formats whose frames at the given size the file holds whole (and
    // yuv420p, what vqmeter reads, always), the likeliest first.
    std::vector<format_at_size> given_formats;
    // Formats and sizes, the most likely first; with a given size, the best
    // reading at that size is among them.
    std::vector<vqmeter::content_candidate> candidates;
    geometry_verdict verdict = geometry_unknown;

    std::vector<std::string> problems; // each makes the probe fail
    std::vector<std::string> notes;    // said, but no reason to stop a run
};

// At most this many candidates are kept, the given size aside.
constexpr std::size_t candidates_kept = 10;

file_report probe_file(const std::string &path, const probe_request &request);

// For two or more files: a problem for each that holds fewer frames than
// another, since vqmeter scores only as many frames as the shorter holds.
// Each file's frames are counted in its own format, at the given size or else
// at its own clear best size.
void compare_lengths(const probe_request &request, std::vector<file_report> *reports);

#endif
