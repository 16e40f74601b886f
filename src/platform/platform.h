// The seams between the talker and the machine it runs on. Server code reaches
// sockets, the clock, password hashing, the operator's view and the shell only
// through these interfaces; tests plug in the fakes from tests/support.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Listener numbers: the ports the talker listens on; the last two speak TLS.
enum Listener : int {
    telnetListener = 0,
    netlinkListener = 1,
    webListener = 2,
    tlsListener = 3,
    httpsListener = 4,
};
constexpr int listenerCount = 5;

// What loading the talker's TLS certificate came to.
struct TlsCertificateInfo {
    bool loaded = false;
    bool created = false;    // neither file existed: a self-signed one was made
    std::string fingerprint; // "sha256:..." of the certificate in use
    std::string error;       // why it was not loaded
};

// How a connection starts TLS: as the server of an accepted connection
// (asking the peer for a certificate to pin, for links), or as a client,
// checking the peer against the system's authorities for verifyHost when told.
struct TlsStart {
    bool server = false;
    bool askCertificate = false;
    bool verify = false;
    std::string verifyHost;
};

// What the socket layer reports to the server. Every call arrives on the
// event-loop thread, one at a time.
class SocketEvents {
public:
    virtual ~SocketEvents() = default;
    // A connection waits on a listener; the handler calls accept() or refuse().
    virtual void onConnectionWaiting(int listener) = 0;
    // An outgoing connect() completed.
    virtual void onConnected(int conn) = 0;
    // Data arrived on a connection; read() returns it.
    virtual void onData(int conn) = 0;
    // The peer closed the connection (or it failed for good). No further events
    // arrive for this connection; the server must still call release().
    virtual void onPeerClosed(int conn) = 0;
    // A socket error. One that ends the connection (a refused connect, a reset)
    // is followed by onPeerClosed; otherwise the connection stays as it is.
    virtual void onError(int conn) = 0;
    // The reverse lookup of a peer's address finished (name may be empty).
    virtual void onHostName(int conn, const std::string& name) = 0;
};

// What a writer keeps to reach a connection without the layer looking it up
// on every write. A handle outlives its connection harmlessly: the layer
// checks the generation, and a stale handle writes nothing.
struct ConnHandle {
    int conn = -1;
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};

// TCP listeners and connections. A connection is named by a small positive
// number handed out by the layer; the server keeps its own table from those
// numbers to slots, links and web requests.
class SocketLayer {
public:
    virtual ~SocketLayer() = default;
    virtual void setEvents(SocketEvents* events) = 0;

    // Opens (or reopens) a listener on a port of every local address; false
    // when the port cannot be bound. Port 0 picks a free port.
    virtual bool listen(int listener, std::uint16_t port) = 0;
    virtual void closeListener(int listener) = 0;
    // Why the last listen() on the listener failed, in the system's words.
    virtual std::string listenError(int listener) const {
        (void)listener;
        return "reason unknown";
    }
    virtual bool isListening(int listener) const = 0;
    // The port the listener is bound to, 0 when it is not listening.
    virtual std::uint16_t listenerPort(int listener) const = 0;

    // Takes the oldest waiting connection of a listener; -1 when none waits.
    virtual int accept(int listener) = 0;
    // Drops the oldest waiting connection of a listener without taking it.
    virtual void refuse(int listener) = 0;
    // Starts an outgoing connection; onConnected, or onError and onPeerClosed,
    // follows.
    virtual int connectTo(const std::string& host, std::uint16_t port) = 0;

    // Everything that has arrived and not been read yet.
    virtual std::string read(int conn) = 0;
    // Queues the whole text for sending, in order; false when not connected.
    virtual bool write(int conn, std::string_view bytes) = 0;
    // A handle for the connection, for writeTo; layers that find a connection
    // cheaply by its number keep just the number.
    virtual ConnHandle handleOf(int conn) const { return {conn}; }
    // write() through a handle.
    virtual bool writeTo(const ConnHandle& handle, std::string_view bytes) {
        return write(handle.conn, bytes);
    }
    // A hint that a writeTo through this handle follows shortly: a layer may
    // start bringing the connection into the cache.
    virtual void prefetch(const ConnHandle& handle) const { (void)handle; }
    // Writes made while held need not go at this turn's flush: they wait for
    // their connection's next flush, for releaseHeld(), or at most a quarter
    // of a second, whichever comes first, so that lines more of which will
    // soon follow share one send. Layers that do not gather writes send them
    // as any other.
    virtual void holdWrites(bool on) { (void)on; }
    virtual void releaseHeld() {}
    // Sends what is queued, then closes. Events stop for the connection.
    virtual void close(int conn) = 0;
    // Forgets a connection the server no longer uses (closing it at once if it
    // is still open). No events arrive for it afterwards.
    virtual void release(int conn) = 0;
    virtual bool isConnected(int conn) const = 0;
    // Why the connection failed (the error event's cause), in the system's words.
    virtual std::string connectionError(int conn) const {
        (void)conn;
        return "reason unknown";
    }

    virtual std::string peerAddress(int conn) const = 0;
    // The peer's host name once the reverse lookup has answered, else "".
    virtual std::string peerHostName(int conn) const = 0;
    virtual std::string localAddress() const = 0;
    virtual std::string localHostName() const = 0;
    virtual std::string version() const = 0;

    // TLS, where the layer has it. The certificate and key are PEM files; when
    // neither exists, a self-signed certificate for hostName is made first. A
    // certificate loaded again serves the connections that come after.
    virtual TlsCertificateInfo useCertificate(const std::string& certificate,
                                              const std::string& key, const std::string& hostName) {
        (void)certificate, (void)key, (void)hostName;
        TlsCertificateInfo none;
        none.error = "TLS is not available on this platform";
        return none;
    }
    // Like listen(), but every connection taken from it speaks TLS as the
    // server; its handshake has a time limit, after which it fails.
    virtual bool listenTls(int listener, std::uint16_t port) {
        (void)listener, (void)port;
        return false;
    }
    // Starts TLS on a connection; what the server writes from now on goes
    // encrypted, and waits for the handshake.
    virtual bool startTls(int conn, const TlsStart& how) {
        (void)conn, (void)how;
        return false;
    }
    virtual bool isEncrypted(int conn) const {
        (void)conn;
        return false;
    }
    // The peer's certificate as "sha256:..." once the handshake is done, else "".
    virtual std::string peerFingerprint(int conn) const {
        (void)conn;
        return "";
    }
};

// Name lookups that never block: the addresses of a host name arrive later, on
// the event loop (none when the name does not resolve).
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual void lookup(const std::string& host,
                        std::function<void(std::vector<std::string>)> done) = 0;
};

// Local date and time. Times in this server are "local seconds": seconds from
// 1 January 1970 00:00 to the local wall-clock date and time (so a broken-down
// local time is obtained without any time-zone arithmetic).
class Clock {
public:
    virtual ~Clock() = default;
    virtual double localSeconds() const = 0;
};

// One-way password hashing (libxcrypt). An empty setting asks for a fresh salt.
class PasswordHasher {
public:
    virtual ~PasswordHasher() = default;
    virtual std::string crypt(const std::string& typed, const std::string& setting) = 0;
    // The same work off the event loop; done runs on the event loop later.
    virtual void cryptAsync(const std::string& typed, const std::string& setting,
                            std::function<void(std::string)> done) = 0;
    // How many asynchronous hashes it works on at once.
    virtual int parallelism() const { return 1; }
};

// The operator's view of the server.
class Console {
public:
    virtual ~Console() = default;
    // Every logged event, colour codes removed; the console stamps it as it
    // shows it (the logbook ring keeps stamps of its own).
    virtual void logLine(const std::string& line) = 0;
    // The six most recent lines, colour codes removed, newest last.
    virtual void recentLog(const std::vector<std::string>& lines) = 0;
    virtual void status(const std::string& text) = 0;
    virtual void userCount(int count) = 0;
    virtual void linkCount(int count) = 0;
    virtual void connections(const std::vector<std::string>& rows) = 0;
    virtual void messageBox(const std::string& text, const std::string& title) = 0;
    // A hint that a page of the console's tree shows stale data.
    virtual void refreshTree(const std::string& hint) = 0;
    // The window's caption ("Fenmarrow - 2000", "Rebooting Fenmarrow"); a
    // console without a window has none.
    virtual void title(const std::string&) {}
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual bool start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workingDir) = 0;
};

// The instant-message pager; "not available" unless a program is configured.
// A page may take a while, so its answer arrives later, on the event loop.
class Pager {
public:
    virtual ~Pager() = default;
    virtual bool available() const = 0;
    virtual void page(const std::string& number, std::function<void(bool accepted)> done) = 0;
};

// Timers and the end of the program, owned by whatever runs the event loop.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void setShutdownTimer(bool running) = 0;
    // Runs a callback once, after about that many milliseconds, on the loop.
    virtual void runAfter(int ms, std::function<void()> callback) = 0;
    // Ends the event loop once the current handler returns.
    virtual void quit(bool reboot) = 0;
};

struct Platform {
    SocketLayer* sockets = nullptr;
    Clock* clock = nullptr;
    PasswordHasher* hasher = nullptr;
    Console* console = nullptr;
    Shell* shell = nullptr;
    Pager* pager = nullptr;
    EventLoop* loop = nullptr;
    Resolver* resolver = nullptr;
};
