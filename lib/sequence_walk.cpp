#include "bus_error_guard.h"
#include "input_reader.h"

#include <vqmeter/plane_kernels.h>
#include <vqmeter/sequence_walk.h>

#include <unistd.h>

namespace vqmeter {

namespace {

struct plane_layout {
    std::size_t bytes;    // taken from each input
    std::size_t compared; // samples at the front of those bytes; never more than `bytes`
};

// The records held back between two confirmations of the inputs' bytes: a
// few hundred frames of the smallest sizes, about 26 KiB.
constexpr int held_frames_capacity = 256;

std::size_t min_size(std::size_t a, std::size_t b) {
    return a < b ? a : b;
}

std::size_t frame_bytes_of(int width, int height) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return luma + 2 * (luma / 4);
}

// An input that cannot be read at all (a directory) must fail the run even when
// no frame can be complete and so nothing would be read: a read of no bytes
// tells, without waiting for a pipe's producer.
bool readable(const input_reader *in) {
    unsigned char none[1];
    return read(in->fd, none, 0) == 0;
}

} // namespace

std::size_t walk_buffer_size(int width, int height) {
    const std::size_t page = 4096;
    return (frame_bytes_of(width, height) + input_read_block + page - 1) / page * page;
}

walk_status walk_sequences(int first, int second, int width, int height, unsigned char *buffer1,
                           unsigned char *buffer2,
                           bool (*on_frame)(void *context, const frame_record *record),
                           void *context) {
    const std::size_t capacity = walk_buffer_size(width, height);
    input_reader in1;
    input_reader in2;
    start_input(&in1, first, buffer1, capacity);
    start_input(&in2, second, buffer2, capacity);
    const walk_status status = walk_inputs(&in1, &in2, width, height, on_frame, context);
    finish_input(&in1);
    finish_input(&in2);
    return status;
}

walk_status walk_inputs(input_reader *first, input_reader *second, int width, int height,
                        bool (*on_frame)(void *context, const frame_record *record),
                        void *context) {
    const std::size_t frame_size =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t chroma_size = frame_size / 4;
    // Odd sizes take frame_size / 4 bytes per chroma plane but compare only the
    // (width / 2) x (height / 2) samples at its front.
    const std::size_t chroma_compared =
        static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2);
    const plane_layout layout[3] = {
        {frame_size, frame_size},
        {chroma_size, chroma_compared},
        {chroma_size, chroma_compared},
    };
    input_reader *const inputs[2] = {first, second};
    if (!readable(first) || !readable(second))
        return walk_read_failed;

    // A plane of no bytes is never delivered, so no frame can be complete.
    if (chroma_size > 0) {
        const plane_kernel kernel = active_plane_kernel();
        plane_sums sums[3] = {};
        int plane = 0;             // the plane being filled
        std::size_t plane_pos = 0; // bytes of it taken so far
        // 64-bit so that no sequence is long enough to wrap the frame number.
        std::int64_t frame_index = 0;
        // The frames scored since the inputs last confirmed their bytes: a
        // record reaches on_frame only once consume_input has found every byte
        // it was scored from still in its input.
        frame_record held[held_frames_capacity];
        for (;;) {
            // Every input is brought to bytes, its end or an error before any
            // is judged, so all advance alike.
            fetch_inputs(inputs, 2);
            if (first->failed || second->failed)
                return walk_read_failed;
            // Only what both inputs delivered can be scored; a plane cut short by
            // either input's end is left unfinished and gets no line.
            const std::size_t available = min_size(first->ready, second->ready);
            if (available == 0)
                break;
            // Mapped bytes may vanish under the walk (a file cut short meanwhile).
            const bool guarded =
                first->method == input_file_mapped || second->method == input_file_mapped;
            const unsigned char *bytes1 = first->next;
            const unsigned char *bytes2 = second->next;
            int held_count = 0;
            std::size_t pos = 0;
            while (pos < available && held_count < held_frames_capacity) {
                const plane_layout &l = layout[plane];
                std::size_t take = min_size(available - pos, l.bytes - plane_pos);
                if (plane_pos < l.compared) {
                    const std::size_t count = min_size(take, l.compared - plane_pos);
                    if (!guarded)
                        kernel(bytes1 + pos, bytes2 + pos, count, &sums[plane]);
                    else if (!accumulate_guarded(kernel, bytes1 + pos, bytes2 + pos, count,
                                                 &sums[plane]))
                        return walk_read_failed;
                }
                pos += take;
                plane_pos += take;
                if (plane_pos < l.bytes)
                    continue;
                plane_pos = 0;
                if (++plane < 3)
                    continue;
                frame_record &record = held[held_count++];
                record.frame = frame_index++;
                for (int p = 0; p < 3; ++p) {
                    const auto samples = static_cast<std::int64_t>(layout[p].compared);
                    record.plane[p] = {sums[p].sum_squared, samples,
                                       psnr_from_sum(sums[p].sum_squared, samples), sums[p].peak};
                    sums[p] = {0, 0};
                }
                plane = 0;
            }
            consume_input(first, pos);
            consume_input(second, pos);
            if (first->failed || second->failed)
                return walk_read_failed;
            for (int i = 0; i < held_count; ++i)
                if (!on_frame(context, &held[i]))
                    return walk_stopped;
        }
    }
    return walk_done;
}

} // namespace vqmeter
