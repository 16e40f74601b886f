#include "platform/fanout.h"

#include <algorithm>

namespace {
// Items a thread takes at a time: enough that taking is rare next to the work,
// few enough that a thread the scheduler stops for a while holds up little.
constexpr std::size_t itemsPerTake = 8;
} // namespace

FanOut::FanOut(int helpers) {
    for (int i = 0; i < helpers; ++i) {
        helperThreads.push_back(std::make_unique<Helper>());
        Helper& h = *helperThreads.back();
        h.thread = std::thread([this, &h] { helperLoop(h); });
    }
}

FanOut::~FanOut() {
    stopping = true;
    for (auto& h : helperThreads) h->go.release();
    for (auto& h : helperThreads) h->thread.join();
}

int FanOut::helpersForThisMachine() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2 - 1, 0, 6);
}

void FanOut::run(std::size_t count, const std::function<void(std::size_t)>& work,
                 std::size_t threads) {
    if (count == 0) return;
    std::size_t woken = threads == 0 ? helperThreads.size() : threads - 1;
    woken = std::min({woken, helperThreads.size(), (count - 1) / itemsPerTake});
    if (woken == 0) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    job = &work;
    jobCount = count;
    next = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        awaited = static_cast<int>(woken);
    }
    // Releasing a semaphore publishes the job to the helper it wakes.
    for (std::size_t i = 0; i < woken; ++i) helperThreads[i]->go.release();
    share();
    // Every woken helper checks in, so none can still be reading this run's
    // job when the next one starts.
    std::unique_lock<std::mutex> hold(lock);
    allDone.wait(hold, [this] { return awaited == 0; });
    job = nullptr;
}

void FanOut::share() {
    for (;;) {
        const std::size_t from = next.fetch_add(itemsPerTake);
        if (from >= jobCount) return;
        const std::size_t to = std::min(jobCount, from + itemsPerTake);
        for (std::size_t i = from; i < to; ++i) (*job)(i);
    }
}

void FanOut::helperLoop(Helper& me) {
    for (;;) {
        me.go.acquire();
        if (stopping) return;
        share();
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            last = --awaited == 0;
        }
        if (last) allDone.notify_one();
    }
}
