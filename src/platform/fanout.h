// Runs one piece of work per item over a few threads and waits for them all:
// the socket layer hands a flush's sends to it, because a send to a local
// peer costs microseconds of kernel time (most of it waking the reader), so a
// line to ten thousand users is tens of milliseconds on one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

class FanOut {
public:
    // helpers: threads besides the caller's; 0 runs everything on the caller.
    explicit FanOut(int helpers);
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Calls work(i) once for every i below count, on the caller and at most
    // threads - 1 helpers (all of them when threads is 0), and returns when
    // every call has returned. Calls for different items may run at the same
    // time; work must not touch what another item's call touches.
    void run(std::size_t count, const std::function<void(std::size_t)>& work,
             std::size_t threads = 0);

    int helpers() const { return static_cast<int>(helperThreads.size()); }

    // The helpers worth having on this machine: enough to spread a large
    // flush, few enough to leave cores for everything else.
    static int helpersForThisMachine();

private:
    struct Helper {
        std::binary_semaphore go{0};
        std::thread thread;
    };

    void helperLoop(Helper& me);
    void share();

    std::vector<std::unique_ptr<Helper>> helperThreads;
    // The run under way: only the helpers woken for it read these, between
    // their wake-up and their check-in.
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t jobCount = 0;
    std::atomic<std::size_t> next{0}; // the next item nobody has taken
    std::mutex lock;
    std::condition_variable allDone;
    int awaited = 0; // helpers of this run not yet checked in; under lock
    std::atomic<bool> stopping{false};
};
