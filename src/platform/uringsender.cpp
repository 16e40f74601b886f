#include "platform/uringsender.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace {

// Sends handed to the kernel per system call; a larger flush takes several.
constexpr unsigned ringEntries = 1024;

// One ring per thread, so that the sending threads never share one.
struct Ring {
    io_uring ring{};
    bool ready = false;

    Ring() {
        // Only this thread submits, and it reaps at once: the kernel may skip
        // the interrupts it would use to hurry completions along.
        io_uring_params params{};
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
        ready = io_uring_queue_init_params(ringEntries, &ring, &params) == 0;
        if (!ready) ready = io_uring_queue_init(ringEntries, &ring, 0) == 0;
    }
    ~Ring() {
        if (ready) io_uring_queue_exit(&ring);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
};

Ring& threadRing() {
    thread_local Ring ring;
    return ring;
}

// A ring left in an unknown state (the kernel took part of a batch) is made
// afresh, so that no stale entry is ever submitted.
void renew(Ring& r) {
    io_uring_queue_exit(&r.ring);
    r.ready = io_uring_queue_init(ringEntries, &r.ring, 0) == 0;
}

// Submits the batch and collects its answers; false when the kernel did not
// take all of it.
bool sendBatch(Ring& r, std::span<SendJob> batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
        io_uring_prep_send(sqe, batch[i].fd, batch[i].data, batch[i].size,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        io_uring_sqe_set_data64(sqe, i);
    }
    int submitted = 0;
    do {
        submitted = io_uring_submit_and_wait(&r.ring, static_cast<unsigned>(batch.size()));
    } while (submitted == -EINTR);
    std::size_t answered = 0;
    while (answered < static_cast<std::size_t>(std::max(submitted, 0))) {
        io_uring_cqe* cqe = nullptr;
        int waited = 0;
        do {
            waited = io_uring_wait_cqe(&r.ring, &cqe);
        } while (waited == -EINTR);
        if (waited != 0) break;
        const std::uint64_t i = io_uring_cqe_get_data64(cqe);
        if (i < batch.size()) batch[i].result = cqe->res;
        io_uring_cqe_seen(&r.ring, cqe);
        ++answered;
    }
    if (answered == batch.size()) return true;
    renew(r);
    return false;
}

} // namespace

bool uringAvailable() {
    static const bool available = [] {
        io_uring ring{};
        if (io_uring_queue_init(2, &ring, 0) != 0) return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&ring);
        const bool sends = probe && io_uring_opcode_supported(probe, IORING_OP_SEND);
        if (probe) io_uring_free_probe(probe);
        io_uring_queue_exit(&ring);
        return sends;
    }();
    return available;
}

void uringSend(std::span<SendJob> jobs) {
    Ring& ring = threadRing();
    if (!ring.ready) return;
    for (std::size_t from = 0; from < jobs.size(); from += ringEntries) {
        const std::size_t count = std::min<std::size_t>(ringEntries, jobs.size() - from);
        if (!sendBatch(ring, jobs.subspan(from, count))) return;
    }
}
