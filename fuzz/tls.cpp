// Our TLS glue fed what a peer may send: the first byte picks the session's
// role, the rest arrives in pieces (each a length byte and that many bytes),
// with text written between them. A session never yields more text than
// arrived, and one that has failed takes no more.
#include "platform/tls.h"
#include "platform/tlscontext.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TlsContext& context() {
    static TlsContext* made = [] {
        auto* c = new TlsContext;
        char dir[] = "/tmp/fenmarrow-fuzz-tls-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        const std::string base = dir;
        if (!c->load(base + "/tls.crt", base + "/tls.key", "fuzz.test").loaded) std::abort();
        return c;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const TlsSession::Role roles[] = {
        TlsSession::Role::server, TlsSession::Role::serverAsking, TlsSession::Role::client};
    const TlsSession::Role role = roles[data[0] % 3];
    const bool server = role != TlsSession::Role::client;
    TlsSession session(server ? context().server() : context().client(), role, "fuzz.test");
    std::string plain, wire;
    session.receive({}, plain, wire);
    std::size_t fed = 0;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const std::string_view piece(reinterpret_cast<const char*>(data) + at + 1, length);
        at += 1 + length;
        fed += length;
        const bool ok = session.receive(piece, plain, wire);
        if (ok == session.failed()) std::abort();
        if (plain.size() > fed) std::abort();
        if (session.send("Enter your name: ") && session.failed()) std::abort();
        if (session.flush(wire) == session.failed()) std::abort();
        if (wire.size() > (1u << 24)) wire.clear();
    }
    session.close(wire);
    if (session.failed() && session.send("x")) std::abort();
    (void)session.peerFingerprint();
    return 0;
}
