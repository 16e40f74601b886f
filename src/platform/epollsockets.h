// The socket layer on Linux epoll. One epoll descriptor, watched by the Qt
// event loop through a single notifier, serves every listener and connection,
// so a line to thousands of users costs no notifier switching. Writes are
// queued per connection and handed to the kernel once per loop turn; a
// connection asks to hear of room in the kernel only while it has output the
// kernel would not take. Connection numbers count up from 1 and are never
// handed out twice.
#pragma once

#include "platform/platform.h"

#include <chrono>
#include <memory>

class EpollSocketLayer : public SocketLayer {
public:
    // How a flush reaches the kernel: a batch of sends per system call through
    // io_uring where the kernel offers it, or one send per connection.
    enum class Sends { ring, plain };
    explicit EpollSocketLayer(Sends sends = Sends::ring);
    ~EpollSocketLayer() override;

    void setEvents(SocketEvents* events) override;
    bool listen(int listener, std::uint16_t port) override;
    void closeListener(int listener) override;
    std::string listenError(int listener) const override;
    bool isListening(int listener) const override;
    std::uint16_t listenerPort(int listener) const override;
    int accept(int listener) override;
    void refuse(int listener) override;
    int connectTo(const std::string& host, std::uint16_t port) override;
    std::string read(int conn) override;
    bool write(int conn, std::string_view bytes) override;
    ConnHandle handleOf(int conn) const override;
    bool writeTo(const ConnHandle& handle, std::string_view bytes) override;
    void prefetch(const ConnHandle& handle) const override;
    void holdWrites(bool on) override;
    void releaseHeld() override;
    void close(int conn) override;
    void release(int conn) override;
    bool isConnected(int conn) const override;
    std::string connectionError(int conn) const override;
    std::string peerAddress(int conn) const override;
    std::string peerHostName(int conn) const override;
    std::string localAddress() const override;
    std::string localHostName() const override;
    std::string version() const override;
    TlsCertificateInfo useCertificate(const std::string& certificate, const std::string& key,
                                      const std::string& hostName) override;
    bool listenTls(int listener, std::uint16_t port) override;
    bool startTls(int conn, const TlsStart& how) override;
    bool isEncrypted(int conn) const override;
    std::string peerFingerprint(int conn) const override;
    // How long a TLS handshake may take (10 s unless a test says otherwise).
    void setHandshakeLimit(std::chrono::milliseconds limit);

private:
    struct State;
    std::unique_ptr<State> s;
};
