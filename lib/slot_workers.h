// Threads that score whole frames held in slots, for runs whose scoring costs
// more than their reading (SSIM): the walk copies frame after frame of every
// input into a free slot and hands it over; each thread scores a slot with a
// scorer of its own, exactly as the walk would have scored it in pieces, and
// the walk takes the records back in frame order. Every POSIX thread call of
// the library is here.
#ifndef VQMETER_SLOT_WORKERS_H
#define VQMETER_SLOT_WORKERS_H

#include "frame_scorer.h"

#include <pthread.h>

#include <cstdint>
#include <vector>

namespace vqmeter {

struct frame_slot {
    std::vector<unsigned char *> frames; // per input: the frame's bytes, as laid out
    std::int64_t frame = 0;
    bool queued = false; // handed to the threads, not yet scored
    bool scored = false;
    std::vector<frame_score> records; // one per distorted sequence, once scored
    std::vector<unsigned> bad_bits;
};

struct slot_workers;

// What one thread needs: the pool and a scorer of its own.
struct slot_thread {
    slot_workers *workers;
    frame_scorer scorer;
};

struct slot_workers {
    pthread_mutex_t lock;
    pthread_cond_t work_queued;
    pthread_cond_t work_scored;
    std::vector<frame_slot> *slots = nullptr;
    bool closing = false;
    std::vector<pthread_t> threads;
    std::vector<slot_thread> own; // per thread; never resized once threads run
    std::vector<int> queue;       // slots waiting for a thread, oldest first
};

// Scores a whole frame held in `slot` with `scorer`.
void score_slot(frame_scorer *scorer, frame_slot *slot);

// Starts up to `threads` threads, each with a scorer set up like `model`;
// false when not even one could be started (the walk then scores alone).
bool start_slot_workers(slot_workers *workers, std::vector<frame_slot> *slots, int threads,
                        const frame_scorer &model);

// Hands slot `index` over to be scored.
void queue_slot(slot_workers *workers, int index);

// Waits until slot `index` is scored.
void wait_for_slot(slot_workers *workers, int index);

// Whether slot `index` is scored already, without waiting.
bool slot_scored(slot_workers *workers, int index);

// Lets the threads finish what is queued, then ends them.
void stop_slot_workers(slot_workers *workers);

} // namespace vqmeter

#endif
