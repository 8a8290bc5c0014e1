// The walk over a reference and its distorted sequences. Two ways to score,
// with the same figures: alone, scoring every piece where the readers hold it
// (no byte copied, which keeps a run of the difference metrics as cheap as
// reading its inputs); or, for runs with SSIM and more than one thread,
// copying each frame of every input into a slot that a thread scores whole.
// Either way the first frames go to slots first when the content is to be
// checked, since the check needs them whole and a pipe cannot be read twice;
// raw regular files alone are checked where they lie, nothing copied.
#include "frame_reader.h"
#include "frame_scorer.h"
#include "read_at.h"
#include "score_stream.h"
#include "slot_workers.h"

#include <vqmeter/score_walk.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vqmeter {

struct score_run {
    std::vector<score_stream> streams;
};

namespace {

// Frames a content check gets at most, and the bytes of them per input it may
// hold (one frame whatever its size).
const std::uint64_t checked_frames = 3;
const std::uint64_t checked_bytes = 64ull << 20;
// The slots of a run scored by threads may hold at most this much in all;
// a run whose frames are larger scores with fewer threads, or alone.
const std::uint64_t slot_bytes_limit = 1ull << 30;

struct walk {
    const score_settings *settings;
    score_outcome *outcome;
    std::vector<score_stream> *streams;
    int inputs;
    int distorted;
    frame_reader reader;
    frame_scorer scorer; // the calling thread's
    std::uint64_t frame_bytes;
    // Slots: per input, `slot_count` frames back to back, so that the first
    // frames of an input lie one after another for the content check.
    std::vector<unsigned char *> slot_memory;
    std::vector<frame_slot> slots;
    std::int64_t frames_read = 0;
    std::vector<frame_score> records;
    std::vector<unsigned> bad_bits;
};

unsigned char *obtain(std::uint64_t bytes) {
    void *at = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Slots are written whole once: in 4 KiB pages the faults cost more than
    // the copy (60 ms for three 1080p frames of two inputs on a KVM guest,
    // twice what scoring all 64 frames costs); in 2 MiB pages a tenth. Only
    // a hint: where the kernel says no, 4 KiB pages do.
    madvise(at, static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
#endif
    return static_cast<unsigned char *>(at);
}

bool make_slots(walk *w, int count) {
    w->slots.assign(static_cast<std::size_t>(count), frame_slot{});
    if (count == 0)
        return true;
    for (int i = 0; i < w->inputs; ++i) {
        unsigned char *memory = obtain(w->frame_bytes * static_cast<std::uint64_t>(count));
        if (!memory)
            return false;
        w->slot_memory.push_back(memory);
        for (int k = 0; k < count; ++k)
            w->slots[static_cast<std::size_t>(k)].frames.push_back(
                memory + w->frame_bytes * static_cast<std::uint64_t>(k));
    }
    return true;
}

void release_slots(walk *w) {
    for (unsigned char *memory : w->slot_memory)
        munmap(memory, static_cast<std::size_t>(w->frame_bytes * w->slots.size()));
    w->slot_memory.clear();
    w->slots.clear();
}

// Sinks: one scores pieces in place, the other copies them into a slot.
void score_in_place(void *context, int plane, std::uint64_t offset,
                    const unsigned char *const *bytes, std::size_t length) {
    score_piece(static_cast<frame_scorer *>(context), plane, offset, bytes, length);
}

struct slot_copy {
    frame_slot *slot;
    const frame_layout *layout;
};

void copy_to_slot(void *context, int plane, std::uint64_t offset, const unsigned char *const *bytes,
                  std::size_t length) {
    const slot_copy *c = static_cast<const slot_copy *>(context);
    const std::uint64_t at = c->layout->plane[plane].offset + offset;
    for (std::size_t i = 0; i < c->slot->frames.size(); ++i)
        std::memcpy(c->slot->frames[i] + at, bytes[i], length);
}

// Reads the next frame into slot k.
frame_result read_into_slot(walk *w, int k, slot_copy *copy) {
    frame_slot *slot = &w->slots[static_cast<std::size_t>(k)];
    *copy = {slot, &w->reader.layout};
    const frame_sink sink = {{1, 1, 1}, copy_to_slot, copy};
    const frame_result result = read_frame(&w->reader, sink);
    if (result.status == frame_read)
        slot->frame = w->frames_read++;
    return result;
}

// How the walk ends when a frame could not be read; false for frame_read.
bool ended(walk *w, const frame_result &result) {
    score_outcome *o = w->outcome;
    o->input = result.input;
    o->frame = w->frames_read;
    switch (result.status) {
    case frame_read:
        return false;
    case frame_none:
        o->end = score_complete;
        break;
    case frame_lengths_differ:
        o->end = w->settings->shortest ? score_cut_short : score_lengths_differ;
        break;
    case frame_truncated:
        o->end = score_truncated;
        break;
    case frame_failed:
        o->end = score_read_failed;
        break;
    case frame_bad_header:
        o->end = score_bad_frame_header;
        break;
    }
    return true;
}

// Hands a frame's records on; false when the walk must stop.
bool emit(walk *w, const frame_score *records, const unsigned *bad_bits, std::int64_t frame) {
    score_outcome *o = w->outcome;
    if (w->settings->check_words) {
        for (int d = 0; d < w->distorted; ++d) {
            if (bad_bits[d] != 0) {
                o->end = score_bad_words;
                o->input = 1 + d;
                o->frame = frame;
                o->bad_bits = bad_bits[d];
                return false;
            }
        }
    }
    if (w->settings->on_frame &&
        !w->settings->on_frame(w->settings->context, records, w->distorted)) {
        o->end = score_stopped;
        o->frame = frame;
        return false;
    }
    ++o->frames_scored;
    return true;
}

// Asks the content check about an input's first frames; false when it
// refuses them.
bool input_fits(walk *w, int input, const content_source &first_frames) {
    std::string why;
    if (w->settings->check_content(w->settings->context, input, first_frames, &why))
        return true;
    w->outcome->end = score_content_refused;
    w->outcome->input = input;
    w->outcome->why = why;
    return false;
}

// The content check over the frames held in the first `held` slots.
bool held_content_fits(walk *w, int held) {
    if (!w->settings->check_content || held == 0)
        return true;
    for (int i = 0; i < w->inputs; ++i) {
        content_source source;
        source.prefix = w->slot_memory[static_cast<std::size_t>(i)];
        source.prefix_size =
            static_cast<std::size_t>(w->frame_bytes * static_cast<std::uint64_t>(held));
        source.size = source.prefix_size;
        if (!input_fits(w, i, source))
            return false;
    }
    return true;
}

bool read_from_file(void *context, std::uint64_t offset, std::size_t length, unsigned char *out) {
    return read_at(*static_cast<const int *>(context), offset, length, out);
}

// Whether every input is a raw regular file: its first frames can be checked
// where they lie.
bool all_raw_files(const std::vector<score_stream> &streams) {
    for (const score_stream &s : streams)
        if (!s.regular || s.y4m)
            return false;
    return true;
}

// The content check over raw regular files, which needs no frame copied nor
// held: the start it judges the storage by is read into memory, the rows
// beyond it where they lie, on demand. Then the walk reads from the first
// frame as if nothing had been checked. An input that cannot be read now is
// left to the walk, which reads it next and says so.
bool content_fits_where_it_lies(walk *w, int checked) {
    std::uint64_t frames = static_cast<std::uint64_t>(checked);
    for (const score_stream &s : *w->streams)
        frames = std::min(frames, s.file_bytes / w->frame_bytes);
    if (!w->settings->check_content || frames == 0)
        return true;
    const std::uint64_t bytes = frames * w->frame_bytes;
    const std::size_t prefix_bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, storage_prefix_bytes));
    unsigned char *prefix = obtain(prefix_bytes); // one for all inputs, in turn
    if (!prefix) {
        w->outcome->end = score_no_memory;
        return false;
    }
    bool fits = true;
    for (int i = 0; fits && i < w->inputs; ++i) {
        int fd = (*w->streams)[static_cast<std::size_t>(i)].fd;
        content_source source;
        if (read_at(fd, 0, prefix_bytes, prefix)) {
            source.prefix = prefix;
            source.prefix_size = prefix_bytes;
            source.size = bytes;
            source.read = read_from_file;
            source.context = &fd;
        }
        fits = input_fits(w, i, source);
    }
    munmap(prefix, prefix_bytes);
    return fits;
}

// Reads up to `wanted` first frames into the slots; returns how many, with
// the result that ended the reading in *last when fewer.
int read_checked_frames(walk *w, int wanted, frame_result *last) {
    slot_copy copy{};
    int held = 0;
    for (; held < wanted; ++held) {
        *last = read_into_slot(w, held, &copy);
        if (last->status != frame_read)
            break;
    }
    return held;
}

// Alone: the checked frames from their slots (or, from raw regular files,
// where they lie), then every piece in place.
void walk_alone(walk *w, int checked, bool check_where_it_lies) {
    frame_result result{frame_read, 0};
    if (check_where_it_lies) {
        if (!content_fits_where_it_lies(w, checked))
            return;
    } else {
        const int held = read_checked_frames(w, checked, &result);
        if (!held_content_fits(w, held))
            return;
        for (int k = 0; k < held; ++k) {
            frame_slot *slot = &w->slots[static_cast<std::size_t>(k)];
            score_slot(&w->scorer, slot);
            if (!emit(w, slot->records.data(), slot->bad_bits.data(), slot->frame))
                return;
        }
        if (held < checked) {
            ended(w, result);
            return;
        }
        release_slots(w);
    }
    frame_sink sink = {{}, score_in_place, &w->scorer};
    for (int p = 0; p < 3; ++p)
        sink.granule[p] = p < w->scorer.layout.planes ? scorer_granule(w->scorer, p) : 1;
    for (;;) {
        begin_frame(&w->scorer);
        result = read_frame(&w->reader, sink);
        if (ended(w, result))
            return;
        const std::int64_t frame = w->frames_read++;
        finish_frame(&w->scorer, frame, w->records.data(), w->bad_bits.data());
        if (!emit(w, w->records.data(), w->bad_bits.data(), frame))
            return;
    }
}

// With threads: every frame into a slot, scored by whichever thread is free,
// the records taken back in frame order. The first `checked` slots wait for
// the content check before any is handed over.
void walk_with_threads(walk *w, slot_workers *workers, int checked) {
    const int count = static_cast<int>(w->slots.size());
    std::vector<int> in_flight; // slots read, in frame order
    std::vector<int> free_slots;
    for (int k = count - 1; k >= 0; --k)
        free_slots.push_back(k);
    bool check_pending = checked > 0;
    bool stopping = false;
    frame_result result{frame_read, 0};
    slot_copy copy{};

    auto emit_oldest = [&]() {
        const int k = in_flight.front();
        in_flight.erase(in_flight.begin());
        wait_for_slot(workers, k);
        frame_slot &slot = w->slots[static_cast<std::size_t>(k)];
        if (!stopping && !emit(w, slot.records.data(), slot.bad_bits.data(), slot.frame))
            stopping = true;
        free_slots.push_back(k);
    };
    auto release_checked = [&]() {
        check_pending = false;
        if (!held_content_fits(w, static_cast<int>(in_flight.size()))) {
            stopping = true;
            in_flight.clear();
            return;
        }
        for (int k : in_flight)
            queue_slot(workers, k);
    };

    while (!stopping) {
        if (free_slots.empty())
            emit_oldest();
        if (stopping)
            break;
        const int k = free_slots.back();
        free_slots.pop_back();
        result = read_into_slot(w, k, &copy);
        if (result.status != frame_read) {
            free_slots.push_back(k);
            break;
        }
        in_flight.push_back(k);
        if (!check_pending)
            queue_slot(workers, k);
        else if (static_cast<int>(in_flight.size()) == checked)
            release_checked();
        // Records that are ready go on at once, so that an output that can no
        // longer be written stops the run early.
        while (!stopping && !in_flight.empty() && !check_pending &&
               slot_scored(workers, in_flight.front()))
            emit_oldest();
    }
    if (check_pending && !stopping)
        release_checked();
    while (!in_flight.empty())
        emit_oldest();
    if (!stopping)
        ended(w, result);
}

// How many threads may score: as asked, but only for runs with SSIM (the
// difference metrics cost less than copying their frames would), and only as
// many as the slots' memory allows.
int scoring_threads(const score_settings &s, int inputs, std::uint64_t frame_bytes) {
    if (s.threads < 2 || !(s.metrics & metric_ssim))
        return 1;
    const std::uint64_t per_slot = frame_bytes * static_cast<std::uint64_t>(inputs);
    const std::uint64_t slots = slot_bytes_limit / (per_slot > 0 ? per_slot : 1);
    const std::uint64_t most = slots > 1 ? slots - 1 : 0;
    return most < 2 ? 1
                    : static_cast<int>(most < static_cast<std::uint64_t>(s.threads)
                                           ? most
                                           : static_cast<std::uint64_t>(s.threads));
}

} // namespace

score_run *score_open(const int *fds, int count, score_input_info *info) {
    auto *run = new (std::nothrow) score_run;
    if (!run)
        return nullptr;
    run->streams.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        run->streams[static_cast<std::size_t>(i)].fd = fds[i];
    read_heads(&run->streams);
    for (int i = 0; i < count; ++i) {
        score_stream &s = run->streams[static_cast<std::size_t>(i)];
        score_input_info &in = info[i];
        in = score_input_info{};
        in.regular_file = s.regular;
        in.file_bytes = s.file_bytes;
        in.read_failed = s.head_failed;
        in.y4m = parse_y4m_header(s.head.data(), s.head.size(), &in.header, &in.y4m_problem);
        if (in.y4m != y4m_ok)
            continue;
        s.y4m = true;
        if (s.regular)
            s.skip = in.header.header_bytes;
        else
            s.head_at = in.header.header_bytes;
    }
    return run;
}

bool score_count_frames(score_run *run, int input, const pixel_format &format, int width,
                        int height, frame_count *count) {
    const score_stream &s = run->streams[static_cast<std::size_t>(input)];
    std::uint64_t frame = 0;
    if (!s.regular || !frame_bytes(format, width, height, &frame))
        return false;
    *count = frame_count{};
    if (!s.y4m) {
        count->frames = s.file_bytes / frame;
        count->bytes_left_over = s.file_bytes % frame;
        return true;
    }
    // A FRAME header before each frame, read where it must be.
    std::uint64_t offset = s.skip;
    unsigned char header[y4m_max_header_bytes];
    while (offset < s.file_bytes) {
        const ssize_t got = pread(s.fd, header, sizeof header, static_cast<off_t>(offset));
        if (got < 0)
            return false;
        std::size_t length = 0;
        if (parse_y4m_frame_header(header, static_cast<std::size_t>(got), &length) !=
                y4m_frame_ok ||
            s.file_bytes - offset < length + frame)
            break;
        offset += length + frame;
        ++count->frames;
    }
    count->bytes_left_over = s.file_bytes - offset;
    return true;
}

void score_walk(score_run *run, const score_settings &settings, score_outcome *outcome) {
    *outcome = score_outcome{};
    walk w;
    w.settings = &settings;
    w.outcome = outcome;
    w.streams = &run->streams;
    w.inputs = static_cast<int>(run->streams.size());
    w.distorted = w.inputs - 1;
    frame_layout layout{};
    if (!layout_frame(*settings.format, settings.width, settings.height, &layout) ||
        w.distorted < 1) {
        outcome->end = score_no_memory;
        return;
    }
    w.frame_bytes = layout.bytes;
    setup_scorer(&w.scorer, *settings.format, settings.width, settings.height, settings.metrics,
                 w.distorted);
    std::size_t largest_granule = 1;
    for (int p = 0; p < layout.planes; ++p)
        if (scorer_granule(w.scorer, p) > largest_granule)
            largest_granule = scorer_granule(w.scorer, p);
    setup_frame_reader(&w.reader, w.streams, layout, largest_granule);
    w.records.resize(static_cast<std::size_t>(w.distorted));
    w.bad_bits.resize(static_cast<std::size_t>(w.distorted));

    const int threads = scoring_threads(settings, w.inputs, w.frame_bytes);
    int checked = 0;
    if (settings.check_content) {
        const std::uint64_t fit = checked_bytes / w.frame_bytes;
        checked = static_cast<int>(fit < 1 ? 1 : fit < checked_frames ? fit : checked_frames);
    }
    const bool check_where_it_lies = threads == 1 && checked > 0 && all_raw_files(run->streams);
    const int slot_count = threads > 1 ? (threads + 1 > checked ? threads + 1 : checked)
                                       : (check_where_it_lies ? 0 : checked);
    if (!start_streams(w.streams, w.frame_bytes) || !make_slots(&w, slot_count)) {
        outcome->end = score_no_memory;
        release_slots(&w);
        finish_streams(w.streams);
        return;
    }
    for (int i = 0; i < w.inputs; ++i) {
        const score_stream &s = run->streams[static_cast<std::size_t>(i)];
        if (s.skip > 0 && !skip_bytes(&w.reader, i, s.skip)) {
            outcome->end = stream_failed(s) ? score_read_failed : score_truncated;
            outcome->input = i;
            release_slots(&w);
            finish_streams(w.streams);
            return;
        }
    }

    slot_workers workers;
    if (threads > 1 && start_slot_workers(&workers, &w.slots, threads, w.scorer))
        walk_with_threads(&w, &workers, checked);
    else
        walk_alone(&w, checked, check_where_it_lies);
    if (threads > 1)
        stop_slot_workers(&workers);
    release_slots(&w);
    finish_streams(w.streams);
}

void score_close(score_run *run) {
    delete run;
}

} // namespace vqmeter
