/*
 * Stands in for the network and the password hash, all in memory. The server under test listens,
 * accepts, reads and writes, while the test plays the other end with clientConnect, clientSend,
 * completeConnect and the like. These change the connection's record first and then call the
 * server's event handler directly, so its reaction is complete when they return. Flags in the
 * record say who has closed or released the connection, and live() uses them to decide whether an
 * event may still be raised. FakeHasher turns passwords into readable hex and can hold back its
 * answers until the test asks for them.
 */
#include "support/fakes.h"

namespace {

// Guards the index into ports.
bool validListener(int listener) {
    return listener >= telnetListener && listener < listenerCount;
}

} // namespace

FakeSocketLayer::Conn* FakeSocketLayer::find(int conn) {
    auto it = conns.find(conn);
    return it == conns.end() ? nullptr : &it->second;
}

const FakeSocketLayer::Conn* FakeSocketLayer::find(int conn) const {
    auto it = conns.find(conn);
    return it == conns.end() ? nullptr : &it->second;
}

// Returns the connection if it may still get events, otherwise null. It does not look at peerOpen,
// because clientClose() clears that before it reports the loss; goneReported is what stops events
// after that report.
FakeSocketLayer::Conn* FakeSocketLayer::live(int conn) {
    Conn* c = find(conn);
    return c && events && !c->isReleased && !c->serverClosed && !c->goneReported ? c : nullptr;
}

// Listening again replaces the old listener, and its waiting callers are dropped even if the new
// port then turns out to be busy. Port 0 takes the next number of a counter, as a system would
// choose a free port.
bool FakeSocketLayer::listen(int listener, std::uint16_t port) {
    if (!validListener(listener)) return false;
    closeListener(listener);
    if (busyPorts.count(port)) return false;
    ports[listener].listening = true;
    ports[listener].port = port != 0 ? port : nextFreePort++;
    return true;
}

bool FakeSocketLayer::listenTls(int listener, std::uint16_t port) {
    if (!listen(listener, port)) return false;
    // Set after listen(), which resets the whole entry.
    ports[listener].tls = true;
    return true;
}

// Marks the connection as encrypted at once; the bytes themselves stay readable for the test.
bool FakeSocketLayer::startTls(int conn, const TlsStart& how) {
    Conn* c = find(conn);
    if (!c || c->isReleased || c->serverClosed || !c->peerOpen) return false;
    c->encrypted = true;
    c->tlsStarted = true;
    c->tls = how;
    return true;
}

bool FakeSocketLayer::isEncrypted(int conn) const {
    const Conn* c = find(conn);
    return c && c->encrypted && !c->isReleased;
}

std::string FakeSocketLayer::peerFingerprint(int conn) const {
    const Conn* c = find(conn);
    return c && c->encrypted ? peerCertificate : "";
}

// Null for a connection accepted on a TLS listener, although that one is encrypted: only
// startTls() leaves options behind.
const TlsStart* FakeSocketLayer::tlsStart(int conn) const {
    const Conn* c = find(conn);
    return c && c->tlsStarted ? &c->tls : nullptr;
}

std::string FakeSocketLayer::listenError(int) const {
    return "Address already in use";
}

void FakeSocketLayer::closeListener(int listener) {
    if (!validListener(listener)) return;
    ports[listener] = Port{};
}

bool FakeSocketLayer::isListening(int listener) const {
    return validListener(listener) && ports[listener].listening;
}

std::uint16_t FakeSocketLayer::listenerPort(int listener) const {
    return isListening(listener) ? ports[listener].port : 0;
}

// Takes the caller who has waited longest. The ticket is noted with the new number so that
// clientConnect(), which is usually still running, can return it.
int FakeSocketLayer::accept(int listener) {
    if (!validListener(listener) || ports[listener].waiting.empty()) return -1;
    Waiting next = ports[listener].waiting.front();
    ports[listener].waiting.pop_front();
    const int conn = ++lastConn;
    conns[conn].address = next.address;
    conns[conn].encrypted = ports[listener].tls;
    acceptedTickets[next.ticket] = conn;
    return conn;
}

// No ticket is noted, so clientConnect() returns -1 for this caller.
void FakeSocketLayer::refuse(int listener) {
    if (!validListener(listener) || ports[listener].waiting.empty()) return;
    ports[listener].waiting.pop_front();
    ++refused;
}

// The connection stays in the connecting state until the test calls completeConnect() or
// failConnect(); until then writes fail.
int FakeSocketLayer::connectTo(const std::string& host, std::uint16_t port) {
    const int conn = ++lastConn;
    Conn& c = conns[conn];
    c.address = host;
    c.connecting = true;
    outgoings.push_back({host, port, conn});
    return conn;
}

std::string FakeSocketLayer::read(int conn) {
    Conn* c = find(conn);
    if (!c || c->isReleased) return {};
    return std::exchange(c->unread, {});
}

bool FakeSocketLayer::write(int conn, std::string_view bytes) {
    if (!isConnected(conn)) return false;
    // The bytes are stored even while writes are being held; only the count tells the test about
    // it.
    find(conn)->output.append(bytes);
    if (holding) ++heldWriteCounts[conn];
    return true;
}

int FakeSocketLayer::heldWrites(int conn) const {
    const auto it = heldWriteCounts.find(conn);
    return it == heldWriteCounts.end() ? 0 : it->second;
}

// The record stays after close and release, so the test can still take the output;
// forgetReleased() removes the released ones.
void FakeSocketLayer::close(int conn) {
    if (Conn* c = find(conn); c && !c->isReleased) c->serverClosed = true;
}

void FakeSocketLayer::release(int conn) {
    if (Conn* c = find(conn)) c->isReleased = true;
}

bool FakeSocketLayer::isConnected(int conn) const {
    const Conn* c = find(conn);
    return c && !c->isReleased && !c->serverClosed && c->peerOpen && !c->connecting;
}

std::string FakeSocketLayer::peerAddress(int conn) const {
    const Conn* c = find(conn);
    return c && !c->isReleased ? c->address : std::string();
}

std::string FakeSocketLayer::peerHostName(int conn) const {
    const Conn* c = find(conn);
    return c && !c->isReleased ? c->hostName : std::string();
}

int FakeSocketLayer::clientConnect(int listener, std::string address) {
    if (!isListening(listener)) return -1;
    const int ticket = ++lastTicket;
    ports[listener].waiting.push_back({ticket, std::move(address)});
    // The server may accept or refuse within this call. If it does neither, the caller stays in
    // the queue and the result is -1 as well.
    if (events) events->onConnectionWaiting(listener);
    auto it = acceptedTickets.find(ticket);
    if (it == acceptedTickets.end()) return -1;
    const int conn = it->second;
    acceptedTickets.erase(it);
    return conn;
}

void FakeSocketLayer::clientSend(int conn, std::string bytes) {
    Conn* c = find(conn);
    // Bytes sent to a connection the server has closed are lost, as on a real one.
    if (!c || !c->peerOpen || c->connecting || c->isReleased || c->serverClosed) return;
    // Stored before the event, because the handler fetches it with read().
    c->unread += bytes;
    if (live(conn)) events->onData(conn);
}

void FakeSocketLayer::clientClose(int conn) {
    Conn* c = find(conn);
    if (!c || !c->peerOpen) return;
    // Cleared before the event, so the server already finds the connection unusable in its
    // handler. goneReported is set first too, so that the loss is reported once.
    c->peerOpen = false;
    if (live(conn)) {
        c->goneReported = true;
        events->onPeerClosed(conn);
    }
}

void FakeSocketLayer::resolveHost(int conn, std::string name) {
    Conn* c = find(conn);
    if (!c || c->isReleased) return;
    c->hostName = name;
    if (live(conn)) events->onHostName(conn, c->hostName);
}

void FakeSocketLayer::clientError(int conn, std::string reason) {
    Conn* c = live(conn);
    if (!c) return;
    // Stored first, so that the handler can ask connectionError() for the reason. The connection
    // is not closed here; that is left to the handler.
    c->error = std::move(reason);
    events->onError(conn);
}

std::string FakeSocketLayer::connectionError(int conn) const {
    const Conn* c = find(conn);
    return c && !c->error.empty() ? c->error : "reason unknown";
}

std::string FakeSocketLayer::takeOutput(int conn) {
    Conn* c = find(conn);
    return c ? std::exchange(c->output, {}) : std::string();
}

bool FakeSocketLayer::closedByServer(int conn) const {
    const Conn* c = find(conn);
    return c && c->serverClosed;
}

bool FakeSocketLayer::released(int conn) const {
    const Conn* c = find(conn);
    return c && c->isReleased;
}

int FakeSocketLayer::waitingCount(int listener) const {
    return isListening(listener) ? static_cast<int>(ports[listener].waiting.size()) : 0;
}

void FakeSocketLayer::completeConnect(int conn) {
    Conn* c = find(conn);
    if (!c || !c->connecting) return;
    // Must be cleared before the event, or a write from the handler would be refused.
    c->connecting = false;
    if (live(conn)) events->onConnected(conn);
}

// Reaches the server as a closed peer, not as an error; clientError() plays the other kind of
// failure.
void FakeSocketLayer::failConnect(int conn) {
    Conn* c = find(conn);
    if (!c || !c->connecting) return;
    c->connecting = false;
    c->peerOpen = false;
    if (live(conn)) {
        c->goneReported = true;
        events->onPeerClosed(conn);
    }
}

void FakeSocketLayer::forgetReleased() {
    // Connections go first, since the two lists below drop the entries whose connection can no
    // longer be found.
    std::erase_if(conns, [](const auto& entry) { return entry.second.isReleased; });
    std::erase_if(outgoings, [this](const Outgoing& o) { return !find(o.conn); });
    std::erase_if(acceptedTickets, [this](const auto& entry) { return !find(entry.second); });
}

void FakeSocketLayer::setPortBusy(std::uint16_t port, bool busy) {
    if (busy)
        busyPorts.insert(port);
    else
        busyPorts.erase(port);
}

// With an empty setting and a counter at 1, "ab" becomes "$fake$1$6162". Given that text as the
// setting, the prefix is cut back to "$fake$1$" and the same password gives the same text again,
// which is how a check succeeds. Fewer than two characters give "", and a setting with fewer than
// three "$" serves as the prefix whole.
std::string FakeHasher::crypt(const std::string& typed, const std::string& setting) {
    ++callCount;
    if (typed.size() < 2) return "";
    std::string prefix = setting;
    if (prefix.empty()) {
        prefix = "$fake$" + std::to_string(++freshSettings) + "$";
    } else {
        // The prefix of a stored text is everything up to its third "$".
        std::size_t end = 0;
        for (int i = 0; i < 3 && end != std::string::npos; ++i)
            end = prefix.find('$', i == 0 ? 0 : end + 1);
        if (end != std::string::npos) prefix.resize(end + 1);
    }
    static const char hex[] = "0123456789abcdef";
    std::string result = prefix;
    // Unsigned, so that bytes above 127 do not give a negative index.
    for (unsigned char ch : typed) {
        result += hex[ch >> 4];
        result += hex[ch & 15];
    }
    return result;
}

void FakeHasher::cryptAsync(const std::string& typed, const std::string& setting,
                            std::function<void(std::string)> done) {
    // The result is worked out and counted at once; deferring holds back only the call of done.
    std::string result = crypt(typed, setting);
    if (deferred)
        pending.emplace_back(std::move(result), std::move(done));
    else
        done(std::move(result));
}

// Also runs answers that are added by the callbacks themselves, until none is left.
void FakeHasher::runPending() {
    while (runNext()) {
    }
}

bool FakeHasher::runNext() {
    if (pending.empty()) return false;
    // Moved out and removed before the call, because done may ask for another hash and so change
    // the queue.
    auto [result, done] = std::move(pending.front());
    pending.pop_front();
    done(std::move(result));
    return true;
}
