// Name lookups on a few worker threads, so that a slow name server never holds
// up the event loop. Answers come back on the thread that made the looker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>

class QObject;

class HostLookup {
public:
    // The reverse lookup of one numeric address, "" when it has no name; runs
    // on a lookup thread.
    using Reverse = std::function<std::string(const std::string& address)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Answers are posted to the receiver's thread; none arrives once the
    // looker is gone. Without reverse or clock the system's serve.
    explicit HostLookup(QObject* receiver, Reverse reverse = {}, Clock clock = {});
    ~HostLookup();

    // The name of a numeric address; "" when it has none, or when too many
    // lookups wait already. A name looked up lately is answered from memory,
    // and one address is looked up once however many ask at a time. Gives a
    // ticket for cancel().
    std::uint64_t nameOf(const std::string& address, std::function<void(std::string)> done);
    // No answer is wanted any more (its connection has gone); a lookup nobody
    // else waits for leaves the queue.
    void cancel(std::uint64_t ticket);
    // The first address of a host name (IPv4 preferred); "" when there is none.
    void addressOf(const std::string& host, std::function<void(std::string)> done);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

// The text of a numeric address, IPv4 addresses mapped into IPv6 shown as IPv4.
std::string numericAddress(const sockaddr* address);

// The socket address of a numeric IPv4 or IPv6 address with a port; its
// length, or 0 when the text is no numeric address.
socklen_t socketAddress(const std::string& address, std::uint16_t port, sockaddr_storage& into);
