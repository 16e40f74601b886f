#include "platform/fanout.h"

#include <algorithm>

namespace {
// Items a thread takes at a time: enough that taking is rare next to the work,
// few enough that a thread the scheduler stops for a while holds up little.
constexpr std::size_t itemsPerTake = 8;
} // namespace

FanOut::FanOut(int helpers) {
    for (int i = 0; i < helpers; ++i) threads.emplace_back([this] { helperLoop(); });
}

FanOut::~FanOut() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
}

int FanOut::helpersForThisMachine() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2 - 1, 0, 4);
}

void FanOut::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    if (threads.empty() || count <= itemsPerTake) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        job = &work;
        jobCount = count;
        next = 0;
        finished = 0;
        ++generation;
    }
    wake.notify_all();
    share();
    // Every helper checks in for every run, so none can still be reading this
    // run's job when the next one starts.
    std::unique_lock<std::mutex> hold(lock);
    allDone.wait(hold, [this] { return finished == static_cast<int>(threads.size()); });
    job = nullptr;
}

void FanOut::share() {
    for (;;) {
        std::size_t from = 0;
        std::size_t to = 0;
        const std::function<void(std::size_t)>* work = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (next >= jobCount) return;
            from = next;
            to = std::min(jobCount, from + itemsPerTake);
            next = to;
            work = job;
        }
        for (std::size_t i = from; i < to; ++i) (*work)(i);
    }
}

void FanOut::helperLoop() {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        share();
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            last = ++finished == static_cast<int>(threads.size());
        }
        if (last) allDone.notify_one();
    }
}
