/*
 * Worker threads take slot indices from one shared queue, oldest first, and score each slot
 * outside the lock with the scorer of their own slot_thread. queue_slot marks a slot queued and
 * wakes a thread; a finished slot is marked scored and every waiter on work_scored is woken.
 * start_slot_workers must come before any queue_slot or wait_for_slot, and stop_slot_workers after
 * the last of them.
 */
#include "slot_workers.h"

namespace vqmeter {

namespace {

void *work(void *argument) {
    slot_thread *own = static_cast<slot_thread *>(argument);
    slot_workers *w = own->workers;
    pthread_mutex_lock(&w->lock);
    for (;;) {
        // A thread leaves only when the queue is empty and closing is set, so work queued before
        // stop_slot_workers is still scored.
        while (w->queue.empty() && !w->closing)
            pthread_cond_wait(&w->work_queued, &w->lock);
        if (w->queue.empty())
            break;
        const int index = w->queue.front();
        w->queue.erase(w->queue.begin());
        // The lock is dropped while scoring, so other threads and queue_slot can go on meanwhile.
        pthread_mutex_unlock(&w->lock);
        frame_slot *slot = &(*w->slots)[static_cast<std::size_t>(index)];
        score_slot(&own->scorer, slot);
        pthread_mutex_lock(&w->lock);
        slot->queued = false;
        slot->scored = true;
        // Broadcast rather than signal: waiters for different slots share this condition, and each
        // rechecks its own slot.
        pthread_cond_broadcast(&w->work_scored);
    }
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

} // namespace

void score_slot(frame_scorer *scorer, frame_slot *slot) {
    const frame_layout &layout = scorer->layout;
    begin_frame(scorer);
    const unsigned char *at[max_score_inputs];
    for (int p = 0; p < layout.planes; ++p) {
        // at holds max_score_inputs pointers, so a slot may carry no more frames than that.
        for (std::size_t i = 0; i < slot->frames.size(); ++i)
            at[i] = slot->frames[i] + layout.plane[p].offset;
        score_piece(scorer, p, 0, at, static_cast<std::size_t>(layout.plane[p].bytes));
    }
    // Sized to one entry per distorted sequence before finish_frame writes into them.
    slot->records.resize(static_cast<std::size_t>(scorer->distorted));
    slot->bad_bits.resize(static_cast<std::size_t>(scorer->distorted));
    finish_frame(scorer, slot->frame, slot->records.data(), slot->bad_bits.data());
}

bool start_slot_workers(slot_workers *workers, std::vector<frame_slot> *slots, int threads,
                        const frame_scorer &model) {
    pthread_mutex_init(&workers->lock, nullptr);
    pthread_cond_init(&workers->work_queued, nullptr);
    pthread_cond_init(&workers->work_scored, nullptr);
    workers->slots = slots;
    workers->closing = false;
    // Every thread's share is in place before any thread starts, so none moves
    // under one.
    workers->own.assign(static_cast<std::size_t>(threads), slot_thread{workers, model});
    workers->threads.clear();
    for (slot_thread &own : workers->own) {
        pthread_t thread;
        // A failed start ends the loop; the pool runs with the threads already started.
        if (pthread_create(&thread, nullptr, work, &own) != 0)
            break;
        workers->threads.push_back(thread);
    }
    return !workers->threads.empty();
}

void queue_slot(slot_workers *workers, int index) {
    pthread_mutex_lock(&workers->lock);
    frame_slot &slot = (*workers->slots)[static_cast<std::size_t>(index)];
    slot.queued = true;
    slot.scored = false;
    workers->queue.push_back(index);
    pthread_cond_signal(&workers->work_queued);
    pthread_mutex_unlock(&workers->lock);
}

void wait_for_slot(slot_workers *workers, int index) {
    pthread_mutex_lock(&workers->lock);
    // The loop is needed because work_scored is broadcast whenever any slot finishes.
    while (!(*workers->slots)[static_cast<std::size_t>(index)].scored)
        pthread_cond_wait(&workers->work_scored, &workers->lock);
    pthread_mutex_unlock(&workers->lock);
}

bool slot_scored(slot_workers *workers, int index) {
    pthread_mutex_lock(&workers->lock);
    const bool scored = (*workers->slots)[static_cast<std::size_t>(index)].scored;
    pthread_mutex_unlock(&workers->lock);
    return scored;
}

void stop_slot_workers(slot_workers *workers) {
    pthread_mutex_lock(&workers->lock);
    workers->closing = true;
    pthread_cond_broadcast(&workers->work_queued);
    pthread_mutex_unlock(&workers->lock);
    for (pthread_t thread : workers->threads)
        pthread_join(thread, nullptr);
    workers->threads.clear();
    // Destroyed only after every thread is joined, when none can still wait on these.
    pthread_cond_destroy(&workers->work_scored);
    pthread_cond_destroy(&workers->work_queued);
    pthread_mutex_destroy(&workers->lock);
}

} // namespace vqmeter
