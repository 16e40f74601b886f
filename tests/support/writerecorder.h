// A socket layer that records every write the server makes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fakes.h"

// Forwards to the fake socket layer and keeps every write apart, so tests can
// see the pieces in which a long text was sent; one connection can be made to
// look dead.
class WriteRecorder : public SocketLayer {
public:
    explicit WriteRecorder(FakeSocketLayer& inner) : inner(inner) {}
    void setEvents(SocketEvents* events) override { inner.setEvents(events); }
    bool listen(int listener, std::uint16_t port) override { return inner.listen(listener, port); }
    void closeListener(int listener) override { inner.closeListener(listener); }
    bool isListening(int listener) const override { return inner.isListening(listener); }
    std::uint16_t listenerPort(int listener) const override { return inner.listenerPort(listener); }
    int accept(int listener) override { return inner.accept(listener); }
    void refuse(int listener) override { inner.refuse(listener); }
    int connectTo(const std::string& host, std::uint16_t port) override {
        return inner.connectTo(host, port);
    }
    std::string read(int conn) override { return inner.read(conn); }
    bool write(int conn, std::string_view bytes) override {
        writes[conn].emplace_back(bytes);
        return conn != dead && inner.write(conn, bytes);
    }
    void close(int conn) override { inner.close(conn); }
    void release(int conn) override { inner.release(conn); }
    bool isConnected(int conn) const override { return conn != dead && inner.isConnected(conn); }
    std::string peerAddress(int conn) const override { return inner.peerAddress(conn); }
    std::string peerHostName(int conn) const override { return inner.peerHostName(conn); }
    std::string localAddress() const override { return inner.localAddress(); }
    std::string localHostName() const override { return inner.localHostName(); }
    std::string version() const override { return inner.version(); }

    std::map<int, std::vector<std::string>> writes;
    int dead = -1;

private:
    FakeSocketLayer& inner;
};
