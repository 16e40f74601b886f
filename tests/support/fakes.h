// In-memory stand-ins for the platform seams. Everything answers at once and
// on the calling thread, so scenario tests drive a Server step by step.
#pragma once

#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Sockets without a network. The test plays the peers: clientConnect, clientSend
// and clientClose act as a remote user would, and fire the events at once.
// Connection numbers count up from 1 and are never reused, so what a test learnt
// about a connection stays readable after the server has released it.
class FakeSocketLayer : public SocketLayer {
public:
    struct Outgoing {
        std::string host;
        std::uint16_t port = 0;
        int conn = 0;
    };

    void setEvents(SocketEvents* events) override { this->events = events; }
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
    // Held writes are sent at once, as any other; only counted.
    void holdWrites(bool on) override { holding = on; }
    void releaseHeld() override { ++releases; }
    int heldWrites(int conn) const;
    int releases = 0;
    void close(int conn) override;
    void release(int conn) override;
    bool isConnected(int conn) const override;
    std::string connectionError(int conn) const override;
    std::string peerAddress(int conn) const override;
    std::string peerHostName(int conn) const override;
    std::string localAddress() const override { return localAddressText; }
    std::string localHostName() const override { return localHostNameText; }
    std::string version() const override { return "Fake sockets"; }
    // TLS in name only: connections are marked encrypted, nothing is encrypted.
    TlsCertificateInfo useCertificate(const std::string&, const std::string&,
                                      const std::string&) override {
        TlsCertificateInfo info;
        info.loaded = !certificateMissing;
        info.fingerprint = certificateMissing ? "" : ownFingerprint;
        info.error = certificateMissing ? "tls.crt is missing" : "";
        return info;
    }
    bool listenTls(int listener, std::uint16_t port) override;
    bool startTls(int conn, const TlsStart& how) override;
    bool isEncrypted(int conn) const override;
    std::string peerFingerprint(int conn) const override;
    // How startTls was last asked on the connection; null when it was not.
    const TlsStart* tlsStart(int conn) const;
    std::string ownFingerprint = "sha256:FA:KE";
    bool certificateMissing = false;
    // What every encrypted peer shows as its certificate.
    std::string peerCertificate = "sha256:PE:ER";

    // A peer connects to a listener. Returns the connection number if the server
    // accepted it during onConnectionWaiting (even if it closed it again at once,
    // as when turning a newcomer away), or -1 when it did not take it (refused,
    // left waiting, or the listener is not open).
    int clientConnect(int listener, std::string address = "127.0.0.1");
    void clientSend(int conn, std::string bytes);
    void clientClose(int conn);
    void resolveHost(int conn, std::string name);
    void clientError(int conn, std::string reason = "Connection reset by peer");
    // What the server wrote to the connection since the last take.
    std::string takeOutput(int conn);
    bool closedByServer(int conn) const;
    bool released(int conn) const;
    int waitingCount(int listener) const;
    int refusedCount() const { return refused; }

    int outgoingCount() const { return static_cast<int>(outgoings.size()); }
    const Outgoing& outgoing(int index) const { return outgoings.at(index); }
    void completeConnect(int conn);
    void failConnect(int conn);

    // listen() on this port fails, as if another program held it.
    void setPortBusy(std::uint16_t port, bool busy = true);

    // Forgets the connections the server has released, and their outgoing
    // records, so that a fuzz run of millions of connections keeps only
    // those still open. Afterwards nothing can be learnt about them.
    void forgetReleased();
    int heldConnections() const { return static_cast<int>(conns.size()); }

    std::string localAddressText = "127.0.0.1";
    std::string localHostNameText = "fenmarrow.test";

private:
    bool holding = false;
    std::map<int, int> heldWriteCounts;
    struct Waiting {
        int ticket = 0;
        std::string address;
    };
    struct Port {
        bool listening = false;
        std::uint16_t port = 0;
        bool tls = false;
        std::deque<Waiting> waiting;
    };
    struct Conn {
        std::string address;
        std::string hostName;
        std::string unread; // sent by the peer, not yet read by the server
        std::string output; // written by the server, not yet taken by the test
        bool peerOpen = true;
        bool connecting = false; // an outgoing connect not yet completed
        bool serverClosed = false;
        bool isReleased = false;
        bool goneReported = false;
        std::string error;
        bool encrypted = false;
        bool tlsStarted = false;
        TlsStart tls;
    };

    Conn* find(int conn);
    const Conn* find(int conn) const;
    // The connection if events may still be fired for it.
    Conn* live(int conn);

    SocketEvents* events = nullptr;
    std::array<Port, listenerCount> ports{};
    std::map<int, Conn> conns;
    std::map<int, int> acceptedTickets;
    std::set<std::uint16_t> busyPorts;
    std::vector<Outgoing> outgoings;
    int lastConn = 0;
    int lastTicket = 0;
    int refused = 0;
    std::uint16_t nextFreePort = 40000;
};

class FakeClock : public Clock {
public:
    explicit FakeClock(double seconds = 0) : now(seconds) {}
    double localSeconds() const override { return now; }
    void set(double seconds) { now = seconds; }
    void advance(double seconds) { now += seconds; }

private:
    double now;
};

// Deterministic hashing: a fresh setting is "$fake$<n>$", and the result is the
// setting's prefix followed by the typed text in hex, so the same text and
// setting always agree and different texts differ. cryptAsync answers at once
// unless deferred is set; runPending() then answers the waiting calls in order.
class FakeHasher : public PasswordHasher {
public:
    std::string crypt(const std::string& typed, const std::string& setting) override;
    void cryptAsync(const std::string& typed, const std::string& setting,
                    std::function<void(std::string)> done) override;
    // Answers every waiting call in order, and any that they start meanwhile.
    void runPending();
    // Answers the oldest waiting call; false when none waits.
    bool runNext();
    int pendingCount() const { return static_cast<int>(pending.size()); }
    int calls() const { return callCount; }
    int parallelism() const override { return hashers; }

    bool deferred = false;
    int hashers = 1;

private:
    std::deque<std::pair<std::string, std::function<void(std::string)>>> pending;
    int freshSettings = 0;
    int callCount = 0;
};

class FakeConsole : public Console {
public:
    void logLine(const std::string& line) override { logLines.push_back(line); }
    void recentLog(const std::vector<std::string>& lines) override { recent = lines; }
    void status(const std::string& text) override { statuses.push_back(text); }
    void userCount(int count) override { users = count; }
    void linkCount(int count) override { links = count; }
    void connections(const std::vector<std::string>& rows) override { connectionRows = rows; }
    void messageBox(const std::string& text, const std::string& title) override {
        messageBoxes.emplace_back(title, text);
    }
    void refreshTree(const std::string& hint) override { treeHints.push_back(hint); }
    void title(const std::string& text) override { titles.push_back(text); }

    std::vector<std::string> logLines;
    std::vector<std::string> recent;
    std::vector<std::string> statuses;
    int users = -1;
    int links = -1;
    std::vector<std::string> connectionRows;
    std::vector<std::pair<std::string, std::string>> messageBoxes; // title, text
    std::vector<std::string> treeHints;
    std::vector<std::string> titles;
};

class FakeShell : public Shell {
public:
    struct Start {
        std::string program;
        std::vector<std::string> args;
        std::string workingDir;
    };
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingDir) override {
        starts.push_back({program, args, workingDir});
        return succeeds;
    }

    std::vector<Start> starts;
    bool succeeds = true;
};

class FakePager : public Pager {
public:
    bool available() const override { return isAvailable; }
    void page(const std::string& number, std::function<void(bool)> done) override {
        pages.push_back(number);
        done(isAvailable);
    }

    bool isAvailable = false;
    std::vector<std::string> pages; // the numbers paged
};

class FakeEventLoop : public EventLoop {
public:
    void setShutdownTimer(bool running) override { shutdownTimerRunning = running; }
    void runAfter(int ms, std::function<void()> callback) override {
        waiting.push_back({ms, std::move(callback)});
    }
    // Runs every callback waiting (and those they add), as if their time came.
    void runWaiting() {
        while (!waiting.empty()) {
            auto callback = std::move(waiting.front().second);
            waiting.erase(waiting.begin());
            callback();
        }
    }
    void quit(bool reboot) override {
        ++quitCalls;
        rebootRequested = reboot;
    }

    bool shutdownTimerRunning = false;
    std::vector<std::pair<int, std::function<void()>>> waiting; // ms, callback
    int quitCalls = 0;
    bool rebootRequested = false;
};

// Name lookups from a table the test fills in; they answer at once unless
// deferred is set, and then when the test calls answerAll().
class FakeResolver : public Resolver {
public:
    void lookup(const std::string& host,
                std::function<void(std::vector<std::string>)> done) override {
        ++lookups;
        if (!deferred) return done(addresses[host]);
        waiting.emplace_back(host, std::move(done));
    }
    void answerAll() {
        while (!waiting.empty()) {
            auto [host, done] = std::move(waiting.front());
            waiting.pop_front();
            done(addresses[host]);
        }
    }

    std::map<std::string, std::vector<std::string>> addresses;
    bool deferred = false;
    int lookups = 0;
    std::deque<std::pair<std::string, std::function<void(std::vector<std::string>)>>> waiting;
};

// One of each fake, wired into a Platform.
struct FakePlatform {
    FakeSocketLayer sockets;
    FakeClock clock;
    FakeHasher hasher;
    FakeConsole console;
    FakeShell shell;
    FakePager pager;
    FakeEventLoop loop;
    FakeResolver resolver;

    Platform platform() {
        return {&sockets, &clock, &hasher, &console, &shell, &pager, &loop, &resolver};
    }
};
