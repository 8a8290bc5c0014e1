#include "frame_reader.h"

#include "bus_error_guard.h"

#include <vqmeter/score_walk.h>
#include <vqmeter/y4m_header.h>

#include <cstring>

namespace vqmeter {

namespace {

int input_count(const frame_reader &r) {
    return static_cast<int>(r.streams->size());
}

score_stream &stream(frame_reader *r, int i) {
    return (*r->streams)[static_cast<std::size_t>(i)];
}

// Waits until input i has bytes at hand; false, with the reason, when it
// fails or ends first.
bool bytes_at_hand(frame_reader *r, int i, frame_status at_end, frame_result *result) {
    for (;;) {
        const score_stream &s = stream(r, i);
        if (stream_failed(s)) {
            *result = {frame_failed, i};
            return false;
        }
        if (next_piece(s).length > 0)
            return true;
        if (stream_ended(s)) {
            *result = {at_end, i};
            return false;
        }
        fetch_streams(r->streams);
    }
}

// Reads the FRAME header of input i.
bool pass_frame_header(frame_reader *r, int i, frame_result *result) {
    r->frame_header.clear();
    for (;;) {
        if (!bytes_at_hand(r, i, frame_truncated, result))
            return false;
        const piece p = next_piece(stream(r, i));
        std::size_t length = 0;
        if (r->frame_header.empty()) {
            // Nearly always: the whole header in one piece, read in place.
            const y4m_frame_status status = parse_y4m_frame_header(p.bytes, p.length, &length);
            if (status == y4m_frame_ok) {
                use_bytes(&stream(r, i), length);
                return true;
            }
            if (status == y4m_frame_bad) {
                *result = {frame_bad_header, i};
                return false;
            }
        }
        // A header that spans pieces: gathered, at most as long as one may be.
        const std::size_t before = r->frame_header.size();
        const std::size_t room = y4m_max_header_bytes - before;
        const std::size_t taken = p.length < room ? p.length : room;
        r->frame_header.insert(r->frame_header.end(), p.bytes, p.bytes + taken);
        const y4m_frame_status status =
            parse_y4m_frame_header(r->frame_header.data(), r->frame_header.size(), &length);
        if (status == y4m_frame_bad || (status == y4m_frame_incomplete && taken == room)) {
            *result = {frame_bad_header, i};
            return false;
        }
        if (status == y4m_frame_ok) {
            use_bytes(&stream(r, i), length - before);
            return true;
        }
        use_bytes(&stream(r, i), taken);
    }
}

// Copies `bytes` bytes of input i into its gathering buffer.
bool gather(frame_reader *r, int i, std::size_t bytes, frame_result *result) {
    unsigned char *to = r->gathered[static_cast<std::size_t>(i)].data();
    for (std::size_t done = 0; done < bytes;) {
        if (!bytes_at_hand(r, i, frame_truncated, result))
            return false;
        const piece p = next_piece(stream(r, i));
        const std::size_t taken = p.length < bytes - done ? p.length : bytes - done;
        std::memcpy(to + done, p.bytes, taken);
        use_bytes(&stream(r, i), taken);
        done += taken;
    }
    return true;
}

// Hands one piece to the sink. Bytes read through a mapping may vanish under
// the sink (a file cut short meanwhile): such a piece is handed over under the
// bus-error guard, which turns the fault into a failed read.
struct delivery {
    const frame_sink *sink;
    int plane;
    std::uint64_t offset;
    const unsigned char *const *bytes;
    std::size_t length;
};

void deliver_now(void *context) {
    const delivery *d = static_cast<const delivery *>(context);
    d->sink->piece(d->sink->context, d->plane, d->offset, d->bytes, d->length);
}

bool deliver(frame_reader *r, delivery d, frame_result *result) {
    for (int i = 0; i < input_count(*r); ++i) {
        if (!stream_mapped(stream(r, i)))
            continue;
        if (call_guarded(deliver_now, &d))
            return true;
        *result = {frame_failed, i};
        return false;
    }
    deliver_now(&d);
    return true;
}

// Every input used `bytes` more; a file read through a mapping that turns out
// to be shorter than what was used fails here, before anything derived from
// those bytes leaves the walk.
bool use_everywhere(frame_reader *r, std::size_t bytes, frame_result *result) {
    for (int i = 0; i < input_count(*r); ++i) {
        use_bytes(&stream(r, i), bytes);
        if (stream_failed(stream(r, i))) {
            *result = {frame_failed, i};
            return false;
        }
    }
    return true;
}

bool read_plane(frame_reader *r, const frame_sink &sink, int plane, frame_result *result) {
    const int count = input_count(*r);
    const std::uint64_t plane_bytes = r->layout.plane[plane].bytes;
    const std::size_t granule = sink.granule[plane];
    const unsigned char *at[max_score_inputs];
    for (std::uint64_t offset = 0; offset < plane_bytes;) {
        std::size_t available = 0;
        for (int i = 0; i < count; ++i) {
            if (!bytes_at_hand(r, i, frame_truncated, result))
                return false;
            const piece p = next_piece(stream(r, i));
            at[i] = p.bytes;
            available = i == 0 || p.length < available ? p.length : available;
        }
        const std::uint64_t left = plane_bytes - offset;
        std::size_t take =
            available >= left ? static_cast<std::size_t>(left) : available - available % granule;
        if (take > 0) {
            // In place: every input holds the whole piece.
            if (!deliver(r, {&sink, plane, offset, at, take}, result) ||
                !use_everywhere(r, take, result))
                return false;
            offset += take;
            continue;
        }
        // Some input has less than a granule at hand: gather one of each.
        take = granule < left ? granule : static_cast<std::size_t>(left);
        for (int i = 0; i < count; ++i) {
            if (!gather(r, i, take, result))
                return false;
            at[i] = r->gathered[static_cast<std::size_t>(i)].data();
        }
        delivery gathered = {&sink, plane, offset, at, take};
        deliver_now(&gathered);
        offset += take;
    }
    return true;
}

} // namespace

void setup_frame_reader(frame_reader *reader, std::vector<score_stream> *streams,
                        const frame_layout &layout, std::size_t largest_granule) {
    reader->streams = streams;
    reader->layout = layout;
    reader->gathered.assign(streams->size(), std::vector<unsigned char>(largest_granule));
    reader->frame_header.reserve(y4m_max_header_bytes);
}

bool skip_bytes(frame_reader *reader, int input, std::size_t bytes) {
    frame_result result{};
    for (std::size_t done = 0; done < bytes;) {
        if (!bytes_at_hand(reader, input, frame_truncated, &result))
            return false;
        const piece p = next_piece(stream(reader, input));
        const std::size_t taken = p.length < bytes - done ? p.length : bytes - done;
        use_bytes(&stream(reader, input), taken);
        done += taken;
    }
    return true;
}

frame_result read_frame(frame_reader *reader, const frame_sink &sink) {
    const int count = input_count(*reader);
    // Every input at bytes, its end or a failure, before any is judged.
    for (;;) {
        bool waiting = false;
        for (int i = 0; i < count; ++i) {
            const score_stream &s = stream(reader, i);
            if (stream_failed(s))
                return {frame_failed, i};
            waiting = waiting || (next_piece(s).length == 0 && !stream_ended(s));
        }
        if (!waiting)
            break;
        fetch_streams(reader->streams);
    }
    int ended = 0;
    int first_ended = -1;
    for (int i = 0; i < count; ++i) {
        if (stream_ended(stream(reader, i))) {
            ++ended;
            if (first_ended < 0)
                first_ended = i;
        }
    }
    if (ended == count)
        return {frame_none, 0};
    if (ended > 0)
        return {frame_lengths_differ, first_ended};

    frame_result result{frame_read, 0};
    for (int i = 0; i < count; ++i)
        if (stream(reader, i).y4m && !pass_frame_header(reader, i, &result))
            return result;
    for (int plane = 0; plane < reader->layout.planes; ++plane)
        if (!read_plane(reader, sink, plane, &result))
            return result;
    return result;
}

} // namespace vqmeter
