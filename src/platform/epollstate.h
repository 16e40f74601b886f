// The epoll socket layer's own state, shared by the files that make it up:
// listeners and accepting, reading, the write queue and its flush, closing
// and time limits, TLS. Nothing outside the layer includes this.
#pragma once

#include "platform/epollsockets.h"
#include "platform/fanout.h"
#include "platform/hostlookup.h"
#include "platform/memorytrim.h"
#include "platform/tls.h"
#include "platform/tlscontext.h"
#include "platform/uringsender.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct EpollSocketLayer::State {
    using SteadyClock = std::chrono::steady_clock;

    // A TLS handshake that has not finished by then fails.
    static constexpr auto handshakeLimit = std::chrono::seconds(10);
    // A held write goes out by then at the latest: an announcement a person
    // cannot tell was late.
    static constexpr auto heldWritesLimit = std::chrono::milliseconds(250);
    // Unsent output a connection may hold before it is dropped.
    static constexpr std::size_t queueLimitBytes = 8 * 1024 * 1024;
    // Listener keys in the epoll data have this bit set; connection keys are numbers.
    static constexpr std::uint64_t listenerKey = 1ull << 62;

    // What a write reads and changes comes first, together: a line to a
    // room is written to every listener in turn, and each is one look at
    // memory that was cold.
    struct Conn {
        int fd = -1;
        std::uint32_t handle = 0; // its entry in handles
        bool connecting = false;
        bool connected = false;
        bool closing = false;  // close() was called: sending what is queued, then closing
        bool released = false; // the server has forgotten it; it lives on while lingering
        bool dirty = false;        // waits in the flush list
        bool held = false;         // waits in the held list
        bool writeWatched = false; // epoll reports room in the kernel
        bool finished = false;     // the peer-closed event has gone out
        bool lookupRunning = false;
        std::size_t outSent = 0;
        // Lines queued for many at once, kept once in turnBlocks and sent from
        // there. Only while out holds nothing unsent, and never past the flush.
        std::string_view shared;
        std::string out; // queued; the kernel has had everything before outSent
        std::unique_ptr<TlsSession> tls; // encrypts what is written, decrypts what arrives
        std::string in;                  // arrived, not read by the server yet
        std::string address;
        std::string hostName;
        SteadyClock::time_point lingerUntil;
        std::uint16_t port = 0; // of an outgoing connection, until it starts
        std::uint64_t lookupTicket = 0;
        bool readPaused = false; // too much unread input
        bool shutDown = false;   // everything sent, waiting for the peer to close
        std::string error;       // why it failed, once it has
    };

    // A handle's target. An entry is reused once its connection is gone, its
    // generation moved on, so that an old handle finds nothing; a new entry
    // starts at 1, so that an empty handle never matches.
    struct HandleEntry {
        Conn* conn = nullptr;
        int number = 0;
        std::uint32_t generation = 1;
    };

    struct Pending {
        int fd;
        std::string address;
    };

    struct Listening {
        int fd = -1;
        std::uint16_t port = 0;
        bool watched = false;
        bool tls = false;
        std::deque<Pending> pending;
        std::string error; // why the last listen() failed
    };

    // Receives the notifier's signal and every queued call; declared first so
    // that it goes last, taking undelivered calls with it.
    QObject hub;
    SocketEvents* events = nullptr;
    int epollFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer housekeeping; // lookup and handshake limits, lingering closes, the trim
    HostLookup lookup{&hub};
    std::array<Listening, listenerCount> listeners;
    std::unordered_map<int, Conn> conns; // nodes stay put, so handles may point at them
    std::vector<HandleEntry> handles;
    std::vector<std::uint32_t> freeHandles;
    int lastConn = 0;
    std::vector<ConnHandle> dirtyConns; // handles: a flush looks nothing up
    bool flushPosted = false;
    const bool ringSends;
    FanOut fanOut;
    std::vector<SendJob> jobs;
    std::vector<std::string> spare;
    // The lines of this turn that several connections were written: each is
    // stored once, and the connections point at it until their flush. Lines
    // follow each other in a block, so that a connection written several of
    // them in order points at one run of text.
    struct TurnBlock {
        std::unique_ptr<char[]> text;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<TurnBlock> turnBlocks;
    std::string_view lastShared; // the newest line in turnBlocks or heldBlocks
    bool lastSharedHeld = false;
    // Held writes: their connections wait here instead of in the flush list,
    // and the lines they share outlive the turn, in blocks of their own kept
    // until no connection is held.
    bool holding = false;
    std::vector<ConnHandle> heldConns;
    std::vector<TurnBlock> heldBlocks;
    QTimer heldLimit;
    const char* lastWritten = nullptr;
    std::size_t lastWrittenSize = 0;
    std::size_t spareBytes = 0;
    MemoryTrim trim; // what the pool does not keep goes back to the system
    std::deque<std::pair<SteadyClock::time_point, int>> lookupDeadlines;
    std::vector<int> lingering;
    TlsContext tlsContext;
    std::chrono::milliseconds tlsLimit = handshakeLimit;
    std::deque<std::pair<SteadyClock::time_point, int>> handshakeDeadlines;

    State(bool ring, int helpers);
    ~State();

    Conn* find(int conn) {
        auto it = conns.find(conn);
        return it == conns.end() ? nullptr : &it->second;
    }

    // The connection when an event for it may still be delivered.
    Conn* target(int conn) {
        Conn* c = find(conn);
        return c && events && !c->released && !c->closing && !c->finished ? c : nullptr;
    }

    // A new connection with its handle, and the end of both.
    Conn& open(int number);
    void forget(int number);

    // The connection a handle names, if it still lives.
    Conn* byHandle(const ConnHandle& h) {
        if (h.index >= handles.size()) return nullptr;
        const HandleEntry& entry = handles[h.index];
        return entry.generation == h.generation && entry.number == h.conn ? entry.conn : nullptr;
    }

    template <typename F> void later(F f) {
        QMetaObject::invokeMethod(&hub, std::move(f), Qt::QueuedConnection);
    }

    // Closes with a reset, as an abort does: nothing queued is sent.
    static void abortSocket(int fd);

    void watch(int fd, std::uint64_t key, std::uint32_t interest, int op);
    void updateInterest(int number, Conn& c);
    void turn();
    void handle(int number, std::uint32_t ready);

    // Listeners, accepting and connecting out.
    void acceptWaiting(int listener);
    void setListenerWatch(int listener, bool on);
    void startConnect(int number, const std::string& address);
    void connectDone(int number);

    // Reading, and the end of a connection from the peer's side.
    void readable(int number);
    void gone(int number, bool error);
    void destroySocket(int number);

    // The write queue and its flush.
    void encryptQueued(Conn& c);
    static bool sendQueued(Conn& c);
    void dropSent(Conn& c);
    void takeSpare(std::string& out);
    std::string_view sharedLine(std::string_view bytes, bool wanted);
    void endTurnLines();
    bool shareInto(Conn& c, std::string_view bytes);
    void appendOwn(Conn& c, std::string_view bytes);
    void unshare(Conn& c);
    void afterSend(int number, bool ok = true) { afterSend(number, find(number), ok); }
    void afterSend(int number, Conn* c, bool ok);
    void flushAll();
    void sendThroughRings(const std::vector<Conn*>& sending, std::vector<char>& ok);
    void markDirty(int number, Conn& c);
    void holdBack(int number, Conn& c);
    void releaseHeld();
    bool queue(int number, Conn& c, std::string_view bytes);

    // Host name lookups, time limits and closing.
    void startLookup(int number);
    void stopLookup(Conn& c);
    void keepHouseSoon();
    void keepHouse();
    void beginClose(int number, Conn& c);

    bool startSession(int number, Conn& c, TlsSession::Role role, const std::string& host);
};
