// A talker with several users logged on, and what each of them received since
// the test last looked, raw (colour sequences included) or as the terminal shows it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/output.h"
#include "support/testserver.h"

// Forwards to the fake socket layer and keeps every write apart, so tests can
// see the pieces in which a long text was sent.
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
        return inner.write(conn, bytes);
    }
    void close(int conn) override { inner.close(conn); }
    void release(int conn) override { inner.release(conn); }
    bool isConnected(int conn) const override { return inner.isConnected(conn); }
    std::string peerAddress(int conn) const override { return inner.peerAddress(conn); }
    std::string peerHostName(int conn) const override { return inner.peerHostName(conn); }
    std::string localAddress() const override { return inner.localAddress(); }
    std::string localHostName() const override { return inner.localHostName(); }
    std::string version() const override { return inner.version(); }

    std::map<int, std::vector<std::string>> writes;

private:
    FakeSocketLayer& inner;
};

class Chat {
public:
    explicit Chat(std::string_view settings = "") : t(settings) {}

    // Logs a user on with that rank and puts him in that room.
    TestClient& join(const std::string& name, int rank = 2, const std::string& room = "Lobby") {
        auto client = t.login(name);
        const std::string proper = properName(name);
        UserSlot& u = t.s.users[t.slotOf(proper)];
        u.rank = rank;
        u.room = room;
        TestClient& c = *client;
        users[proper] = {std::move(client), 0};
        catchUp();
        return c;
    }
    UserSlot& user(const std::string& name) { return t.s.users[t.slotOf(name)]; }
    TestClient& client(const std::string& name) { return *users.at(name).client; }

    // Everyone has seen everything so far.
    void catchUp() {
        for (auto& [name, u] : users) u.seen = u.client->output().size();
    }
    // Everyone catches up, then the user types the line.
    void type(const std::string& name, const std::string& line) {
        catchUp();
        client(name).type(line);
    }
    // Raw bytes the user received since the last look.
    std::string got(const std::string& name) {
        Seen& u = users.at(name);
        const std::string all = u.client->output();
        const std::string fresh = all.substr(u.seen);
        u.seen = all.size();
        return fresh;
    }
    std::string gotPlain(const std::string& name) { return stripTerminalCodes(got(name)); }

    TestServer t;

private:
    struct Seen {
        std::unique_ptr<TestClient> client;
        std::size_t seen = 0;
    };
    static std::string properName(std::string name) {
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char>(i == 0 ? toupper(name[i]) : tolower(name[i]));
        return name;
    }
    std::map<std::string, Seen> users;
};

// The bytes a coded text becomes on a terminal.
inline std::string coded(std::string_view text) {
    return renderColours(text);
}
