/*
 * Runs TLS over byte buffers without touching a socket. Ciphertext from the peer goes into an
 * in-memory input, from which receive() drives first the handshake, then decryption; outgoing
 * records are appended to whichever string the current call passed as wire. Text to send gathers
 * in heldText until flush() or the end of the handshake encrypts it, so callers must pass on wire
 * after a call that takes one. A failure is permanent: receive(), send() and flush() return false
 * from then on. The helpers at the end format and compare certificate digests.
 */
#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>

namespace {

constexpr std::size_t keptBufferBytes = 2048;
// Room for a few lines stays with the session between flushes, so that a
// line does not cost an allocation; a larger text's room is given back.
constexpr std::size_t keptHeldBytes = 512;

// Links pin their peer's certificate themselves, so any certificate is taken
// here; without one there is simply nothing to pin.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

bool isAddress(const std::string& host) {
    unsigned char scratch[16];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
           inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

// Reduces a fingerprint to bare lower-case digits so that spelling differences do not matter:
// "SHA256:AB:0C" and "ab 0c" both become "ab0c".
std::string normalFingerprint(std::string_view text) {
    std::string out;
    if (text.size() >= 7) {
        std::string head;
        for (char c : text.substr(0, 7)) head += static_cast<char>(std::tolower(c));
        if (head == "sha256:") text.remove_prefix(7);
    }
    for (char c : text)
        if (c != ':' && c != ' ')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Records go straight into the caller's wire buffer: a memory BIO would
// take a copy of each one and hand it over in a second copy.
class WireBio {
public:
    // Takes the address of the pointer, not the string, because the BIO outlives the calls and
    // must follow each change of target. The method table is built once and shared by all
    // sessions.
    static BIO* make(std::string** target) {
        static BIO_METHOD* const method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wire");
            BIO_meth_set_write(m, write);
            BIO_meth_set_ctrl(m, control);
            BIO_meth_set_create(m, [](BIO* b) {
                BIO_set_init(b, 1);
                return 1;
            });
            return m;
        }();
        BIO* bio = BIO_new(method);
        if (bio) BIO_set_data(bio, target);
        return bio;
    }

private:
    static int write(BIO* bio, const char* data, int length) {
        std::string* wire = *static_cast<std::string**>(BIO_get_data(bio));
        // Outside a Writing scope there is no target, so the write fails.
        if (!wire || length < 0) return -1;
        wire->append(data, static_cast<std::size_t>(length));
        return length;
    }
    static long control(BIO*, int command, long, void*) {
        // Everything is taken at once, so nothing is ever pending.
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
};

struct TlsSession::State {
    SSL* ssl = nullptr;
    BIO* in = nullptr; // ciphertext from the peer; owned by ssl
    // Where the records of the call under way go; set around each call.
    std::string* wire = nullptr;
    bool failed = false;
    bool established = false;
    bool closeWanted = false;
    bool closeSent = false;

    // Calls nest (a handshake's end encrypts the held text), so each one
    // puts back the target it found.
    struct Writing {
        State& s;
        std::string* before;
        Writing(State& state, std::string& wire) : s(state), before(state.wire) { s.wire = &wire; }
        ~Writing() { s.wire = before; }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
    };

    // Swaps an input buffer that a burst enlarged past keptBufferBytes for a fresh one. Only an
    // empty buffer may go, as unread bytes would be lost; SSL_set0_rbio frees the old BIO and
    // takes over the new.
    void shrinkInput() {
        if (BIO_ctrl_pending(in) != 0 || !grown(in)) return;
        in = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);
        SSL_set0_rbio(ssl, in);
    }

    static bool grown(BIO* bio) {
        BUF_MEM* memory = nullptr;
        BIO_get_mem_ptr(bio, &memory);
        return memory && memory->max > keptBufferBytes;
    }

    // SSL_write takes an int length, so very long text goes in pieces. One failed piece fails the
    // whole session.
    bool encrypt(std::string_view text, std::string& wire) {
        const Writing writing(*this, wire);
        while (!text.empty()) {
            const int piece = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
            const int written = SSL_write(ssl, text.data(), piece);
            if (written <= 0) {
                failed = true;
                ERR_clear_error();
                break;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        return !failed;
    }

    void sendClose(std::string& wire) {
        if (closeSent || failed) return;
        closeSent = true;
        const Writing writing(*this, wire);
        SSL_shutdown(ssl);
    }
};

TlsSession::TlsSession(SSL_CTX* context, Role role, const std::string& verifyHost)
    : s(std::make_unique<State>()) {
    s->ssl = context ? SSL_new(context) : nullptr;
    if (!s->ssl) {
        s->failed = true;
        return;
    }
    s->in = BIO_new(BIO_s_mem());
    BIO* out = WireBio::make(&s->wire);
    if (!s->in || !out) {
        // Until SSL_set_bio takes ownership, both BIOs must be freed by hand.
        BIO_free(s->in);
        BIO_free(out);
        s->in = nullptr;
        s->failed = true;
        return;
    }
    // An empty input buffer means "more to come", not the end.
    BIO_set_mem_eof_return(s->in, -1);
    SSL_set_bio(s->ssl, s->in, out);
    switch (role) {
    case Role::server:
        SSL_set_accept_state(s->ssl);
        break;
    case Role::serverAsking:
        SSL_set_verify(s->ssl, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, acceptAnyCertificate);
        SSL_set_accept_state(s->ssl);
        break;
    case Role::client:
    case Role::clientVerify:
        SSL_set_connect_state(s->ssl);
        // The server name extension carries host names only, not address literals.
        if (!verifyHost.empty() && !isAddress(verifyHost))
            SSL_set_tlsext_host_name(s->ssl, verifyHost.c_str());
        // This role adds no check of its own; only clientVerify goes on to require a valid chain
        // and a matching name or address.
        if (role == Role::client) break;
        SSL_set_verify(s->ssl, SSL_VERIFY_PEER, nullptr);
        if (isAddress(verifyHost))
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), verifyHost.c_str());
        else
            SSL_set1_host(s->ssl, verifyHost.c_str());
        break;
    }
}

TlsSession::~TlsSession() {
    if (s->ssl) SSL_free(s->ssl);
}

bool TlsSession::receive(std::string_view arrived, std::string& plain, std::string& wire) {
    if (s->failed) return false;
    if (!arrived.empty()) BIO_write(s->in, arrived.data(), static_cast<int>(arrived.size()));
    const State::Writing writing(*s, wire);
    if (!s->established) {
        const int result = SSL_do_handshake(s->ssl);
        if (result <= 0) {
            const int error = SSL_get_error(s->ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) s->failed = true;
            // The error queue belongs to the thread, so a leftover entry could make SSL_get_error
            // misjudge another session's next call.
            ERR_clear_error();
            return !s->failed;
        }
        s->established = true;
        // Held text must go out before a waiting close, since nothing can be written after
        // close_notify.
        s->encrypt(heldText, wire);
        dropHeld();
        if (s->closeWanted) s->sendClose(wire);
    }
    char buffer[16384];
    for (;;) {
        // No later call is certain to come for records left behind, so reading goes on until no
        // complete one remains.
        const int got = SSL_read(s->ssl, buffer, sizeof buffer);
        if (got > 0) {
            plain.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        const int error = SSL_get_error(s->ssl, got);
        // The peer's close_notify: its TCP close follows.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
            error != SSL_ERROR_ZERO_RETURN)
            s->failed = true;
        break;
    }
    ERR_clear_error();
    s->shrinkInput();
    return !s->failed;
}

// Only stores the text, which lets callers send before the handshake has ended. After close()
// nothing more is accepted.
bool TlsSession::send(std::string_view text) {
    if (s->failed || s->closeWanted) return false;
    heldText.append(text);
    return true;
}

// Before the handshake is done this succeeds and leaves the text held; receive() encrypts it
// later.
bool TlsSession::flush(std::string& wire) {
    if (s->failed) return false;
    if (heldText.empty() || !s->established) return true;
    const bool ok = s->encrypt(heldText, wire);
    dropHeld();
    return ok;
}

// If the handshake is still running only the wish is noted, and receive() completes the close once
// it ends.
void TlsSession::close(std::string& wire) {
    s->closeWanted = true;
    if (s->ssl && s->established) {
        flush(wire);
        s->sendClose(wire);
    }
    ERR_clear_error();
}

bool TlsSession::established() const {
    return s->ssl && !s->failed && s->established;
}

bool TlsSession::failed() const {
    return s->failed;
}

// A failed session counts as drained, as it can send nothing more and waiting for it would never
// end.
bool TlsSession::drained() const {
    return s->failed || (heldText.empty() && (!s->closeWanted || s->closeSent));
}

std::string TlsSession::peerFingerprint() const {
    if (!s->ssl) return "";
    X509* certificate = SSL_get1_peer_certificate(s->ssl);
    if (!certificate) return "";
    // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::string fingerprint = length > 0 ? certificateFingerprint(der, length) : "";
    OPENSSL_free(der);
    X509_free(certificate);
    return fingerprint;
}

void TlsSession::dropHeld() {
    if (heldText.capacity() > keptHeldBytes)
        std::string().swap(heldText);
    else
        heldText.clear();
}

std::string certificateFingerprint(const unsigned char* der, int length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(der, static_cast<std::size_t>(length), digest, &size, EVP_sha256(), nullptr))
        return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "sha256:";
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0) out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Two empty fingerprints do not match, so a missing certificate never equals a missing pin.
bool sameFingerprint(std::string_view a, std::string_view b) {
    const std::string left = normalFingerprint(a);
    return !left.empty() && left == normalFingerprint(b);
}
