// The socket layer on Qt's TCP classes. Connection numbers count up from 1 and
// are never handed out twice, so a stale number can never reach a newer
// connection. A closed connection keeps its number until release().
#pragma once

#include "platform/platform.h"

#include <memory>

class QtSocketLayer : public SocketLayer {
public:
    QtSocketLayer();
    ~QtSocketLayer() override;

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
    void close(int conn) override;
    void release(int conn) override;
    bool isConnected(int conn) const override;
    std::string connectionError(int conn) const override;
    std::string peerAddress(int conn) const override;
    std::string peerHostName(int conn) const override;
    std::string localAddress() const override;
    std::string localHostName() const override;
    std::string version() const override;

private:
    struct State;
    std::unique_ptr<State> s;
};
