#include "platform/hashworker.h"

#include "platform/yescrypt.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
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

// One hasher: takes a request off the shared channel, hashes it, answers, and
// ends with the channel. The kernel hands each datagram to one reader.
[[noreturn]] void hashFromChannel(int fd) {
    hashAtIdlePriority();
    std::vector<char> buffer(messageLimit);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0); // the talker has gone
        unsigned long long id = 0;
        int cost = 0;
        std::string typed;
        std::string setting;
        if (!readHashRequest(std::string(buffer.data(), static_cast<std::size_t>(got)), id, cost,
                             typed, setting))
            continue;
        const std::string answer = hashAnswer(id, yescryptHash(typed, setting, cost));
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}

// The worker is a process per hasher, each with one thread, all reading the
// one channel. yescrypt maps and unmaps its work area for every hash; threads
// of one process would wait on each other's maps and interrupt each other's
// cores to flush the TLB, so that with every core hashing only half of them
// got on with it.
[[noreturn]] void serve(int fd, int hashers) {
#ifdef __linux__
    // The worker goes with the talker, however the talker ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // A terminal's hang-up means a settings reload to the talker; the worker
    // carries on. It never writes to a closed channel by signal.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A group of its own, so that one signal reaches every hasher.
    ::setpgid(0, 0);
    const pid_t self = ::getpid();
    int started = 0;
    for (int i = 0; i < hashers; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
#ifdef __linux__
            prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
            if (::getppid() != self) _exit(0);
            hashFromChannel(fd);
        }
        if (pid > 0) ++started;
    }
    if (started == 0) hashFromChannel(fd);
    // The hashers stand or fall together: one that ends (the channel closed,
    // or a crash) ends the worker, which takes the rest with it, and the
    // talker sees the channel close.
    while (::wait(nullptr) < 0 && errno == EINTR) {
    }
    _exit(0);
}

} // namespace

HashWorker startHashWorker(int hashers) {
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
        serve(ends[1], hashers < 1 ? 1 : hashers);
    }
    // Set on both sides of the fork, so that the group is there for whichever
    // runs first.
    ::setpgid(pid, pid);
    ::close(ends[1]);
    return {ends[0], pid, hashers < 1 ? 1 : hashers};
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
