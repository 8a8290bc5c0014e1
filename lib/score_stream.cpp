// The start of each input is read here with plain read() and poll(), before
// the readers of input_reader.h take over, because what the start holds (a
// Y4M header or samples, and so the frame size) decides how large the
// readers' buffers must be.
#include "score_stream.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqmeter {

namespace {

const char signature[] = "YUV4MPEG2 ";
const std::size_t signature_bytes = sizeof signature - 1;

// Whether a stream's head is long enough to tell what it is and, for a Y4M
// stream, to hold its whole header line.
bool head_complete(const score_stream &s) {
    if (s.head_ended || s.head_failed)
        return true;
    if (s.head.size() < signature_bytes)
        return false;
    if (std::memcmp(s.head.data(), signature, signature_bytes) != 0)
        return true;
    return s.head.size() >= y4m_max_header_bytes ||
           std::memchr(s.head.data(), '\n', s.head.size()) != nullptr;
}

void read_some_head(score_stream *s) {
    unsigned char block[y4m_max_header_bytes];
    const std::size_t room = y4m_max_header_bytes - s->head.size();
    const ssize_t got = read(s->fd, block, room);
    if (got > 0)
        s->head.insert(s->head.end(), block, block + got);
    else if (got == 0)
        s->head_ended = true;
    else if (errno != EINTR && errno != EAGAIN)
        s->head_failed = true;
}

void read_file_head(score_stream *s) {
    s->head.resize(y4m_max_header_bytes);
    for (;;) {
        const ssize_t got = pread(s->fd, s->head.data(), s->head.size(), 0);
        if (got >= 0) {
            s->head.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != EINTR) {
            s->head.clear();
            s->head_failed = true;
            break;
        }
    }
    // The reader delivers the file from its first byte: none of these is
    // taken from here.
    s->head_at = s->head.size();
}

void *obtain(std::size_t bytes) {
    void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

} // namespace

void read_heads(std::vector<score_stream> *streams) {
    std::vector<pollfd> polled;
    std::vector<score_stream *> waiting;
    for (score_stream &s : *streams) {
        struct stat st;
        if (fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            s.regular = true;
            s.file_bytes = static_cast<std::uint64_t>(st.st_size);
            read_file_head(&s);
        }
    }
    for (;;) {
        polled.clear();
        waiting.clear();
        for (score_stream &s : *streams) {
            if (s.regular || head_complete(s))
                continue;
            polled.push_back({s.fd, POLLIN, 0});
            waiting.push_back(&s);
        }
        if (polled.empty())
            return;
        if (poll(polled.data(), static_cast<nfds_t>(polled.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            for (score_stream *s : waiting)
                s->head_failed = true;
            return;
        }
        // Error and hang-up states are read too: read() tells what they mean.
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (polled[i].revents != 0)
                read_some_head(waiting[i]);
    }
}

bool start_streams(std::vector<score_stream> *streams, std::uint64_t frame_bytes) {
    const std::size_t page = 4096;
    for (score_stream &s : *streams) {
        std::uint64_t bytes = input_read_block + page;
        if (!s.regular)
            bytes += frame_bytes + y4m_max_header_bytes;
        bytes = (bytes + page - 1) / page * page;
        // Pages of an anonymous mapping cost nothing until they are touched:
        // a ring as large as a frame holds only what a producer runs ahead.
        s.buffer = static_cast<unsigned char *>(obtain(static_cast<std::size_t>(bytes)));
        if (!s.buffer)
            return false;
        s.capacity = static_cast<std::size_t>(bytes);
        start_input(&s.reader, s.fd, s.buffer, s.capacity);
        s.started = true;
    }
    return true;
}

void finish_streams(std::vector<score_stream> *streams) {
    for (score_stream &s : *streams) {
        if (s.started)
            finish_input(&s.reader);
        if (s.buffer)
            munmap(s.buffer, s.capacity);
        s.started = false;
        s.buffer = nullptr;
    }
}

piece next_piece(const score_stream &s) {
    if (s.head_at < s.head.size())
        return {s.head.data() + s.head_at, s.head.size() - s.head_at};
    if (s.head_ended || s.head_failed)
        return {nullptr, 0};
    return {s.reader.next, s.reader.ready};
}

void use_bytes(score_stream *s, std::size_t bytes) {
    if (s->head_at < s->head.size()) {
        s->head_at += bytes;
        return;
    }
    consume_input(&s->reader, bytes);
}

bool stream_ended(const score_stream &s) {
    if (next_piece(s).length > 0)
        return false;
    return s.head_ended || s.reader.at_end;
}

bool stream_failed(const score_stream &s) {
    if (s.head_failed)
        return true;
    return s.head_at >= s.head.size() && !s.head_ended && s.reader.failed;
}

bool stream_mapped(const score_stream &s) {
    return s.head_at >= s.head.size() && s.reader.method == input_file_mapped;
}

void fetch_streams(std::vector<score_stream> *streams) {
    input_reader *readers[max_score_inputs];
    int count = 0;
    for (score_stream &s : *streams)
        if (next_piece(s).length == 0 && !s.head_ended && !s.head_failed && !s.reader.at_end &&
            !s.reader.failed)
            readers[count++] = &s.reader;
    if (count > 0)
        fetch_inputs(readers, count);
}

} // namespace vqmeter
