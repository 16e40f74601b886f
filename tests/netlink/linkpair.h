// Two talkers, Ashby and Brill, each on its own fake socket layer, joined by a
// relay that carries what one writes on a link connection to the other.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/heartbeat.h"
#include "netlink/links.h"
#include "support/testserver.h"

// A link file as an operator writes it.
inline std::string linkFile(const std::string& site, const std::string& password,
                            bool incoming = true, bool outgoing = true, bool autoconnect = false) {
    return "; a link\r\nsite = " + site + "\r\nnetport = 2001\r\npassword = " + password +
           "\r\nincoming = " + (incoming ? "yes" : "no") +
           "\r\noutgoing = " + (outgoing ? "yes" : "no") +
           "\r\nautoconnect = " + (autoconnect ? "on" : "off") + "\r\nroom = Lobby\r\n";
}

// A talker whose Netlinks folder holds the given files before it starts.
inline std::unique_ptr<TestServer>
linkedTalker(const std::vector<std::pair<std::string, std::string>>& files,
             std::string_view settings = "") {
    auto t = std::make_unique<TestServer>(settings, false);
    for (const auto& [name, text] : files) writeTextFile(t->path("Netlinks/" + name), text);
    t->start();
    return t;
}

// A peer played by the test, calling the talker's netlink port.
struct Caller {
    TestServer& t;
    int conn;
    Caller(TestServer& t, const std::string& address)
        : t(t), conn(t.sockets.clientConnect(netlinkListener, address)) {
        t.loop.runWaiting();
    }
    std::string says(const std::string& text) {
        t.sockets.clientSend(conn, text);
        t.loop.runWaiting();
        return t.sockets.takeOutput(conn);
    }
    std::string heard() { return t.sockets.takeOutput(conn); }
    // Greeted, granted and verified with the password.
    bool verifies(const std::string& password) {
        heard();
        return says("VERIFICATION " + password + " 3.3.3\n").rfind("VERIFY OK", 0) == 0;
    }
};

class LinkPair {
public:
    static constexpr const char* ashbyAddress = "10.0.0.1";
    static constexpr const char* brillAddress = "10.0.0.2";

    // Ashby knows Brill as "Brill"; Brill knows Ashby as "Ashby".
    explicit LinkPair(std::string brillFileForAshby = linkFile("brill.test", "sesame"),
                      std::string ashbyFileForBrill = linkFile(ashbyAddress, "sesame"))
        : a(linkedTalker({{"Brill.S", brillFileForAshby}})),
          b(linkedTalker({{"Ashby.S", ashbyFileForBrill}})) {
        a->resolver.addresses["brill.test"] = {brillAddress};
    }

    // The operator of `from` connects its link; the relay carries the call.
    // Returns false when nothing was dialled.
    bool dial(bool fromAshby = true) {
        TestServer& from = fromAshby ? *a : *b;
        TestServer& to = fromAshby ? *b : *a;
        const int before = from.sockets.outgoingCount();
        for (std::size_t i = 0; i < netlinks(from.s).size(); ++i)
            if (!netlinks(from.s)[i].name.empty()) {
                connectLink(from.s, static_cast<int>(i));
                break;
            }
        if (from.sockets.outgoingCount() == before) return false;
        const int out = from.sockets.outgoing(from.sockets.outgoingCount() - 1).conn;
        const int in =
            to.sockets.clientConnect(netlinkListener, fromAshby ? ashbyAddress : brillAddress);
        from.sockets.completeConnect(out);
        wires.push_back({fromAshby, out, in, false});
        pump();
        return true;
    }

    // Carries everything written until both sides are quiet.
    void pump() {
        for (bool moved = true; moved;) {
            moved = false;
            a->loop.runWaiting();
            b->loop.runWaiting();
            for (Wire& w : wires) {
                if (w.closed) continue;
                TestServer& from = w.fromAshby ? *a : *b;
                TestServer& to = w.fromAshby ? *b : *a;
                const std::string up = from.sockets.takeOutput(w.out);
                if (!up.empty()) {
                    to.sockets.clientSend(w.in, up);
                    moved = true;
                }
                const std::string down = to.sockets.takeOutput(w.in);
                if (!down.empty()) {
                    from.sockets.clientSend(w.out, down);
                    moved = true;
                }
                if (from.sockets.closedByServer(w.out) || from.sockets.released(w.out)) {
                    to.sockets.clientClose(w.in);
                    w.closed = moved = true;
                } else if (to.sockets.closedByServer(w.in) || to.sockets.released(w.in)) {
                    from.sockets.clientClose(w.out);
                    w.closed = moved = true;
                }
            }
        }
    }

    // A user types a line and the relay runs.
    void type(TestClient& user, const std::string& line) {
        user.type(line);
        pump();
    }

    const NetlinkRecord& linkOf(TestServer& t) { return netlinks(t.s)[0]; }

    std::unique_ptr<TestServer> a, b;

private:
    struct Wire {
        bool fromAshby;
        int out, in;
        bool closed;
    };
    std::vector<Wire> wires;
};
