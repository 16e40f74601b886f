// One connection's TLS, as a transform between the bytes on the wire and the
// text the server reads and writes. Both sides go through memory buffers, so
// the socket layer keeps doing every send and receive itself, and nothing here
// ever blocks or touches a socket. A session is used by one thread at a time:
// the event loop's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

class TlsSession {
public:
    enum class Role {
        server,       // an accepted connection
        serverAsking, // the same, asking the peer for its certificate (netlinks)
        client,       // connecting out; the peer's certificate is pinned elsewhere
        clientVerify, // connecting out, checking the peer against the system's authorities
    };

    // verifyHost names the peer for SNI and, for clientVerify, the check.
    TlsSession(SSL_CTX* context, Role role, const std::string& verifyHost = {});
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes what arrived from the peer. Decrypted text is appended to plain,
    // what the session has to send (handshake, alerts, text held until the
    // handshake finished) to wire. False once the session has failed.
    bool receive(std::string_view arrived, std::string& plain, std::string& wire);
    // Takes text for the peer; it is encrypted by the next flush, so that
    // the lines of one loop turn share a record.
    bool send(std::string_view text);
    // Encrypts what send took into wire; before the handshake has finished it
    // is held.
    bool flush(std::string& wire);
    // Ends the session with a close_notify after what send took, at once or,
    // during the handshake, once it has finished and the held text has gone.
    void close(std::string& wire);

    bool established() const;
    bool failed() const;
    // Everything the server wrote has been encrypted, the close_notify included
    // once asked for.
    bool drained() const;
    // The peer's certificate, "sha256:" and its SHA-256 digest in hex; "" when
    // it showed none.
    std::string peerFingerprint() const;
    // Text not yet encrypted: waiting for a flush or the handshake.
    std::size_t held() const { return heldText.size(); }

private:
    // Encrypted text keeps no buffer: most users are idle between lines.
    void dropHeld();

    struct State;
    std::unique_ptr<State> s;
    // Here rather than in State: the layer asks for its length at every write.
    std::string heldText;
};

// "sha256:AB:12:..." of a DER certificate.
std::string certificateFingerprint(const unsigned char* der, int length);
// Two fingerprints name the same certificate: case, colons and the "sha256:"
// prefix do not matter.
bool sameFingerprint(std::string_view a, std::string_view b);
