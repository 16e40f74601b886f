/*
 * Sends one batch of 1500 short texts over local socket pairs through uringSend and checks the
 * result left in the jobs. A Pair holds both ends of a connection: the job writes to one end and
 * drain() reads the other back. The texts must outlive the call, since a job is given a pointer
 * and a length.
 */
#ifdef __linux__
#include "platform/uringsender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Pair {
    int mine = -1;
    int peer = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0) {
            mine = fds[0];
            peer = fds[1];
        }
    }
    ~Pair() {
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
    std::string drain() const {
        std::string got;
        char buffer[4096];
        // The sockets are non-blocking, so recv ends the loop with -1 once the buffer is empty.
        for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
        return got;
    }
};

// More connections than one ring holds, each with its own text, a full one
// and a closed one among them: every job answers, none waits for room.
TEST(UringSender, AnswersEveryJobOfABatchLargerThanARing) {
    if (!uringAvailable()) GTEST_SKIP() << "no io_uring on this kernel";
    constexpr int count = 1500;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of 1500 pairs need 3000 descriptors, with 64 spare for the rest of the process;
    // the hard limit caps the raise.
    if (limit.rlim_cur < 2 * count + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * count + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<Pair> pairs(count);
    std::vector<std::string> texts;
    std::vector<SendJob> jobs;
    for (int i = 0; i < count; ++i) {
        ASSERT_GE(pairs[i].mine, 0);
        texts.push_back("line " + std::to_string(i) + "\r\n");
    }
    const std::string filler(1 << 16, 'x');
    // Fills the socket until send fails, so job 7 finds no room.
    while (::send(pairs[7].mine, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
    }
    ::close(pairs[9].peer);
    // Keeps the destructor from closing the same number twice.
    pairs[9].peer = -1;
    for (int i = 0; i < count; ++i)
        jobs.push_back(SendJob{pairs[i].mine, texts[i].data(), texts[i].size()});
    uringSend(jobs);
    for (int i = 0; i < count; ++i) {
        if (i == 7) {
            EXPECT_EQ(jobs[i].result, -EAGAIN);
        } else if (i == 9) {
            EXPECT_EQ(jobs[i].result, -EPIPE);
        } else {
            ASSERT_EQ(jobs[i].result, static_cast<long>(texts[i].size())) << "job " << i;
            EXPECT_EQ(pairs[i].drain(), texts[i]);
        }
    }
}

} // namespace
#endif
