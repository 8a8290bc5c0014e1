/*
 * Wraps the library's frame walk for one scoring run. frame_counts_agree counts the frames of each
 * input the library can count before anything is scored, and rejects a partial frame or, unless
 * shortest, unequal counts. walk_settings fills the walk's settings so that its callbacks lead
 * back through a walk_hooks to the run's geometry and the caller's frame handler. walk_problem
 * turns an unfinished walk's outcome into a one-line message that names the input through shown.
 */
#include "walk_steps.h"

#include "content_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Pluralises the count for messages: 1 gives "1 frame", while 0 and 2 give "0 frames" and "2
// frames".
std::string frames_text(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

// Content-check callback: it ignores the input index, judges the first frames at the run's format
// and size, and passes why on to content_passes.
bool check_frames(void *context, int, const vqmeter::content_source &first_frames,
                  std::string *why) {
    const run_geometry &g = static_cast<const walk_hooks *>(context)->geometry;
    return content_passes(*g.format, g.width, g.height, first_frames, why);
}

// Forwards each batch of records to the caller's handler with the caller's own context, and
// returns that handler's answer to the walk unchanged.
bool hand_on_frame(void *context, const vqmeter::frame_score *records, int count) {
    const auto *hooks = static_cast<const walk_hooks *>(context);
    return hooks->on_frame(hooks->frame_context, records, count);
}

} // namespace

bool frame_counts_agree(vqmeter::score_run *walk, const std::vector<std::string> &files,
                        const std::vector<vqmeter::score_input_info> &info,
                        const run_geometry &geometry, bool shortest, std::int64_t *reference_frames,
                        std::string *message) {
    std::uint64_t frame_bytes = 0;
    vqmeter::frame_bytes(*geometry.format, geometry.width, geometry.height, &frame_bytes);
    // Index of the first input whose frames could be counted, or -1 until one is; later counts are
    // compared with this one rather than the reference's, because the reference itself may not be
    // countable.
    int counted = -1;
    std::uint64_t counted_frames = 0;
    for (std::size_t i = 0; i < info.size(); ++i) {
        vqmeter::frame_count count{};
        // Inputs the library cannot count are skipped here, neither checked for leftover bytes nor
        // compared.
        if (!vqmeter::score_count_frames(walk, static_cast<int>(i), *geometry.format,
                                         geometry.width, geometry.height, &count))
            continue;
        const std::string name = shown(files[i]);
        const std::string frame_text = std::to_string(geometry.width) + "x" +
                                       std::to_string(geometry.height) + " " +
                                       geometry.format->name;
        // Leftover bytes fail at once even with shortest; a Y4M input gets a message about frames
        // falling out of step, a raw one the arithmetic of its size.
        if (count.bytes_left_over != 0) {
            std::string problem = name;
            if (info[i].y4m == vqmeter::y4m_ok) {
                problem += ": its Y4M frames stop lining up after ";
                problem += frames_text(count.frames) + " of " + frame_text + ", ";
                problem += std::to_string(count.bytes_left_over);
                problem += " bytes before its end (a frame cut short, or frames of another size)";
            } else {
                problem += ": " + std::to_string(info[i].file_bytes);
                problem += " bytes are not a whole number of " + frame_text + " frames (";
                problem += std::to_string(frame_bytes) + " bytes each): ";
                problem += frames_text(count.frames) + " and ";
                problem += std::to_string(count.bytes_left_over) + " bytes left over";
            }
            *message = problem;
            return false;
        }
        // *reference_frames is set only when input 0 was counted; otherwise it keeps the caller's
        // value.
        if (i == 0)
            *reference_frames = static_cast<std::int64_t>(count.frames);
        // Example: counts 10, 10 and 12 without shortest fail on the third input, whose message
        // says the first holds 10.
        if (counted < 0) {
            counted = static_cast<int>(i);
            counted_frames = count.frames;
        } else if (count.frames != counted_frames && !shortest) {
            *message = name + ": holds " + frames_text(count.frames) + ", " +
                       shown(files[static_cast<std::size_t>(counted)]) + " holds " +
                       std::to_string(counted_frames) +
                       " (--shortest scores the frames all of them hold)";
            return false;
        }
    }
    return true;
}

vqmeter::score_settings walk_settings(walk_hooks *hooks, unsigned metrics, int threads,
                                      bool shortest, bool content_check) {
    vqmeter::score_settings settings{};
    settings.format = hooks->geometry.format;
    settings.width = hooks->geometry.width;
    settings.height = hooks->geometry.height;
    settings.metrics = metrics;
    settings.threads = threads;
    settings.shortest = shortest;
    settings.check_words = content_check;
    // check_content stays null when the check is off, and check_words follows the same flag.
    if (content_check)
        settings.check_content = check_frames;
    settings.on_frame = hand_on_frame;
    // Both trampolines cast this context back to walk_hooks, so hooks must stay valid until the
    // walk ends.
    settings.context = hooks;
    return settings;
}

std::string walk_problem(const std::vector<std::string> &files, const std::string &output_name,
                         const vqmeter::score_outcome &out, const run_geometry &geometry,
                         bool output_closed) {
    // out.input is used as an index before the switch, so it must be a valid index into files for
    // every outcome, including score_stopped and score_no_memory.
    const std::string name = shown(files[static_cast<std::size_t>(out.input)]);
    const std::string frame = std::to_string(out.frame);
    switch (out.end) {
    case vqmeter::score_lengths_differ:
        return name + ": ends after " + frames_text(static_cast<std::uint64_t>(out.frame)) +
               " while another input goes on" + " (--shortest scores the frames all of them hold)";
    case vqmeter::score_truncated:
        return name + ": ends inside frame " + frame + " (cut short?)";
    case vqmeter::score_read_failed:
        return name + ": cannot be read, or was cut short while it was read";
    case vqmeter::score_bad_frame_header:
        return name + ": no Y4M FRAME header before frame " + frame +
               " (frames of another size than its header says?)";
    case vqmeter::score_bad_words: {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%04x", out.bad_bits);
        return "frame " + frame + " of " + name + " or of the reference " + shown(files[0]) +
               " holds 16-bit words with bits no " + geometry.format->name + " sample has (" +
               bits + "): not " + geometry.format->name +
               "? (--no-content-check scores such words as they are)";
    }
    case vqmeter::score_content_refused:
        return name + ": " + out.why;
    case vqmeter::score_stopped:
        if (output_closed)
            return output_name + ": closed by its reader";
        // errno is read only here, so nothing between the failed write and this call may change
        // it.
        return output_name + ": cannot be written: " + std::strerror(errno);
    case vqmeter::score_no_memory:
        return "not enough memory for frames of " + std::to_string(geometry.width) + "x" +
               std::to_string(geometry.height) + " " + geometry.format->name;
    // These outcomes need no message and fall through to the empty string.
    case vqmeter::score_complete:
    case vqmeter::score_cut_short:
        break;
    }
    return "";
}
