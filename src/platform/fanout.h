// Runs one piece of work per item over a few threads and waits for them all:
// the socket layer hands a flush's sends to it, because a send to a local
// peer costs microseconds of kernel time (most of it waking the reader), so a
// line to ten thousand users is tens of milliseconds on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FanOut {
public:
    // helpers: threads besides the caller's; 0 runs everything on the caller.
    explicit FanOut(int helpers);
    ~FanOut();
    FanOut(const FanOut&) = delete;
    FanOut& operator=(const FanOut&) = delete;

    // Calls work(i) once for every i below count, on the caller and the
    // helpers, and returns when every call has returned. Calls for different
    // items may run at the same time; work must not touch what another item's
    // call touches.
    void run(std::size_t count, const std::function<void(std::size_t)>& work);

    int helpers() const { return static_cast<int>(threads.size()); }

    // The helpers worth having on this machine: enough to spread a large
    // flush, few enough to leave cores for everything else.
    static int helpersForThisMachine();

private:
    void helperLoop();
    void share();

    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable allDone;
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t jobCount = 0;
    std::size_t next = 0;          // the next item nobody has taken; under lock
    unsigned long generation = 0;  // one per run, so a helper joins each run once
    int finished = 0;              // helpers done with this run
    bool stopping = false;
};
