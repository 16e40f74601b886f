// Many connections' sends in one system call: a flush to a thousand users
// would otherwise enter the kernel a thousand times. Built on io_uring where
// the kernel allows it; the socket layer sends one by one where it does not.
#pragma once

#include <cstddef>
#include <span>

struct SendJob {
    int fd = -1;
    const char* data = nullptr;
    std::size_t size = 0;
    // What the kernel took, or -errno; notSent when the job never reached it.
    long result = notSent;
    static constexpr long notSent = -1L << 40;
};

// Whether this process can use io_uring at all (asked of the kernel once).
bool uringAvailable();

// Offers every job to the kernel once, without waiting for room (a full
// socket answers -EAGAIN), through a ring of the calling thread's own, and
// returns when all have answered. A job the ring could not take keeps
// notSent, for the caller to send another way.
void uringSend(std::span<SendJob> jobs);
