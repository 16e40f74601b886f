/*
 * Carries one-line requests to a running process over a Unix stream socket, with both ends here.
 * On the server side open binds and listens, then Qt notifiers drive the rest: acceptOne files a
 * client under its descriptor, readFrom gathers bytes up to a newline, passes the line to the
 * answer callback, sends the reply and has finish close, so a connection serves one request. These
 * notifiers need a running Qt event loop; askRunningTalker needs none and blocks until the server
 * closes or time runs out.
 */
#include "platform/controlsocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Bounds an unfinished line: readFrom looks for the newline first, so 512 bytes without one still
// wait and 513 end the connection.
constexpr std::size_t maxRequest = 512;
constexpr std::size_t maxClients = 8;

bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: where sun_path has 108 bytes, the longest path is 107.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!addressOf(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct ControlSocket::Client {
    std::string received;
    std::unique_ptr<QSocketNotifier> notifier;
};

ControlSocket::ControlSocket(Answer answer) : answer(std::move(answer)) {}

ControlSocket::~ControlSocket() {
    clients.clear();
    notifier.reset();
    // After an open that failed listenFd is still -1, so the socket file of another running talker
    // is not removed here.
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(path.c_str());
    }
}

bool ControlSocket::open(const std::string& where, std::string& error) {
    sockaddr_un address;
    if (!addressOf(where, address)) {
        error = "the path is too long";
        return false;
    }
    // A socket file that nobody answers on is left over from a talker that
    // ended without removing it; one that answers belongs to a running talker.
    if (const int other = connectTo(where); other >= 0) {
        ::close(other);
        error = "another talker is running in this directory";
        return false;
    }
    ::unlink(where.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // bind creates the socket file with 0777 less the umask, here 0600, so it is never open to
    // other users, not even briefly. The umask belongs to the whole process and is put back at
    // once.
    const mode_t old = ::umask(0177);
    const bool bound = listenFd >= 0 &&
                       ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(listenFd, 4) != 0) {
        error = std::strerror(errno);
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
        return false;
    }
    path = where;
    notifier = std::make_unique<QSocketNotifier>(listenFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { acceptOne(); });
    return true;
}

void ControlSocket::acceptOne() {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Accepted and closed rather than left waiting, since a waiting connection would keep the
    // notifier firing.
    if (clients.size() >= maxClients) {
        ::close(fd);
        return;
    }
    auto client = std::make_unique<Client>();
    client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(client->notifier.get(), &QSocketNotifier::activated,
                     [this, fd] { readFrom(fd); });
    clients[fd] = std::move(client);
}

void ControlSocket::readFrom(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) return;
    Client& client = *it->second;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return finish(fd);
    client.received.append(buffer, static_cast<std::size_t>(n));
    const auto end = client.received.find('\n');
    if (end == std::string::npos) {
        if (client.received.size() > maxRequest) finish(fd);
        return;
    }
    // The answer is a line or two, far below what a local socket buffers.
    const std::string reply = answer(client.received.substr(0, end)) + "\n";
    // A peer that has already left gives an error here instead of a SIGPIPE.
    [[maybe_unused]] auto written = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    finish(fd);
}

void ControlSocket::finish(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) return;
    // The notifier may be the one whose signal is running now: it stops
    // watching before the descriptor closes and goes once the signal is done.
    QSocketNotifier* notifier = it->second->notifier.release();
    notifier->setEnabled(false);
    notifier->deleteLater();
    // The client gave up its notifier above, so erasing the entry cannot delete one whose signal
    // is still running.
    clients.erase(it);
    ::close(fd);
}

// No value means that no connection was made; an empty string means that the talker was reached
// but sent no text in time.
std::optional<std::string> askRunningTalker(const std::string& path, const std::string& request,
                                            int timeoutMs) {
    const int fd = connectTo(path);
    if (fd < 0) return std::nullopt;
    const std::string line = request + "\n";
    [[maybe_unused]] auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Worked out anew each round, so the limit covers the whole reply: of 1000 ms, a piece
        // arriving after 300 leaves about 700.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}
