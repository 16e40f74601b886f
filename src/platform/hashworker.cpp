#include "platform/hashworker.h"

#include "platform/xcrypthasher.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// A request is a few hundred bytes at most (the typed line is cut at 1023).
constexpr std::size_t messageLimit = 8192;

template <typename T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> bool take(const std::string& in, std::size_t& at, T& value) {
    if (in.size() - at < sizeof value) return false;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

struct Job {
    unsigned long long id;
    int cost;
    std::string typed;
    std::string setting;
};

[[noreturn]] void serve(int fd, int threads) {
#ifdef __linux__
    // The worker goes with the talker, however the talker ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // A terminal's hang-up means a settings reload to the talker; the worker
    // carries on. It never writes to a closed channel by signal.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    for (int i = 0; i < threads; ++i)
        std::thread([&] {
            hashAtIdlePriority();
            for (;;) {
                Job job;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    ready.wait(hold, [&] { return !jobs.empty(); });
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                const std::string result = yescryptHash(job.typed, job.setting, job.cost);
                const std::string answer = hashAnswer(job.id, result);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }).detach();
    std::vector<char> buffer(messageLimit);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0); // the talker has gone
        Job job;
        if (!readHashRequest(std::string(buffer.data(), static_cast<std::size_t>(got)), job.id,
                             job.cost, job.typed, job.setting))
            continue;
        {
            std::lock_guard<std::mutex> hold(lock);
            jobs.push_back(std::move(job));
        }
        ready.notify_one();
    }
}

} // namespace

HashWorker startHashWorker(int threads) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (pid == 0) {
        // A replacement is forked from the running talker: it must not keep
        // the users' sockets open, nor anything else but its channel.
        if (ends[1] > 3) ::close_range(3, static_cast<unsigned>(ends[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(ends[1]) + 1, ~0U, 0);
        serve(ends[1], threads < 1 ? 1 : threads);
    }
    ::close(ends[1]);
    return {ends[0], pid};
}

std::string hashRequest(unsigned long long id, int cost, const std::string& typed,
                        const std::string& setting) {
    std::string out;
    put(out, id);
    put(out, static_cast<std::int32_t>(cost));
    put(out, static_cast<std::uint32_t>(typed.size()));
    out += typed;
    out += setting;
    return out;
}

bool readHashRequest(const std::string& message, unsigned long long& id, int& cost,
                     std::string& typed, std::string& setting) {
    std::size_t at = 0;
    std::int32_t c = 0;
    std::uint32_t length = 0;
    if (!take(message, at, id) || !take(message, at, c) || !take(message, at, length) ||
        message.size() - at < length)
        return false;
    cost = c;
    typed = message.substr(at, length);
    setting = message.substr(at + length);
    return true;
}

std::string hashAnswer(unsigned long long id, const std::string& result) {
    std::string out;
    put(out, id);
    return out + result;
}

bool readHashAnswer(const std::string& message, unsigned long long& id, std::string& result) {
    std::size_t at = 0;
    if (!take(message, at, id)) return false;
    result = message.substr(at);
    return true;
}
