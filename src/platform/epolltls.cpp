// TLS on the epoll layer's connections: sessions, certificates, listeners.
#include "platform/epollstate.h"

// Puts a TLS session on a connection; a client's hello goes out at once.
bool EpollSocketLayer::State::startSession(int number, Conn& c, TlsSession::Role role,
                                           const std::string& host) {
    const bool server = role == TlsSession::Role::server || role == TlsSession::Role::serverAsking;
    SSL_CTX* context = server ? tlsContext.server() : tlsContext.client();
    // A connection takes one session in its life here: a second would discard the handshake state
    // and keys of the first.
    if (!context || c.tls) return false;
    c.tls = std::make_unique<TlsSession>(context, role, host);
    std::string none;
    // Empty input still drives the handshake a step. A server has nothing to say until the
    // client's hello arrives, so its output stays as it was.
    c.tls->receive({}, none, c.out);
    // With writeWatched set, epoll's report of room already leads to a send, so the flush list is
    // not needed.
    if (c.outSent < c.out.size() && !c.writeWatched) markDirty(number, c);
    handshakeDeadlines.emplace_back(SteadyClock::now() + tlsLimit, number);
    keepHouseSoon();
    return !c.tls->failed();
}

TlsCertificateInfo EpollSocketLayer::useCertificate(const std::string& certificate,
                                                    const std::string& key,
                                                    const std::string& hostName) {
    return s->tlsContext.load(certificate, key, hostName);
}

bool EpollSocketLayer::listenTls(int listener, std::uint16_t port) {
    // The certificate is checked first, so that without one no port is opened.
    if (!s->tlsContext.server() || !listen(listener, port)) return false;
    s->listeners[listener].tls = true;
    return true;
}

bool EpollSocketLayer::startTls(int conn, const TlsStart& how) {
    State::Conn* c = s->find(conn);
    if (!c || !c->connected || c->fd < 0 || c->closing || c->released) return false;
    // askCertificate counts only for a server and verify only for a client: server false with
    // verify true gives clientVerify, whatever askCertificate says.
    const TlsSession::Role role = how.server ? (how.askCertificate ? TlsSession::Role::serverAsking
                                                                   : TlsSession::Role::server)
                                  : how.verify ? TlsSession::Role::clientVerify
                                               : TlsSession::Role::client;
    return s->startSession(conn, *c, role, how.verifyHost);
}

// True from the moment a session is attached, even while the handshake still runs; peerFingerprint
// waits for its end.
bool EpollSocketLayer::isEncrypted(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && c->tls && !c->released;
}

std::string EpollSocketLayer::peerFingerprint(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && c->tls && c->tls->established() ? c->tls->peerFingerprint() : "";
}

void EpollSocketLayer::setHandshakeLimit(std::chrono::milliseconds limit) {
    // Reaches only handshakes started from now on; a deadline already queued keeps its time.
    s->tlsLimit = limit;
}
