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

struct TlsSession::State {
    SSL* ssl = nullptr;
    BIO* in = nullptr;  // ciphertext from the peer; owned by ssl
    BIO* out = nullptr; // ciphertext for the peer; owned by ssl
    bool failed = false;
    bool closeWanted = false;
    bool closeSent = false;

    // Reading the records out, rather than copying them and resetting the
    // buffer, spares a clearing of the whole buffer for every record.
    void takeWire(std::string& wire) {
        const std::size_t length = BIO_ctrl_pending(out);
        if (length > 0) {
            const std::size_t at = wire.size();
            wire.resize(at + length);
            const int got = BIO_read(out, wire.data() + at, static_cast<int>(length));
            wire.resize(at + static_cast<std::size_t>(std::max(got, 0)));
        }
        // A buffer grown by one large text (the login screen, a help page) is
        // given back, so that an idle connection keeps little.
        if (grown(out)) {
            out = BIO_new(BIO_s_mem());
            SSL_set0_wbio(ssl, out);
        }
    }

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

    bool encrypt(std::string_view text, std::string& wire) {
        while (!text.empty()) {
            const int piece = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
            const int written = SSL_write(ssl, text.data(), piece);
            if (written <= 0) {
                failed = true;
                break;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        takeWire(wire);
        return !failed;
    }

    void sendClose(std::string& wire) {
        if (closeSent || failed) return;
        closeSent = true;
        SSL_shutdown(ssl);
        takeWire(wire);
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
    s->out = BIO_new(BIO_s_mem());
    // An empty input buffer means "more to come", not the end.
    BIO_set_mem_eof_return(s->in, -1);
    SSL_set_bio(s->ssl, s->in, s->out);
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
        if (!verifyHost.empty() && !isAddress(verifyHost))
            SSL_set_tlsext_host_name(s->ssl, verifyHost.c_str());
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
    if (!SSL_is_init_finished(s->ssl)) {
        const int result = SSL_do_handshake(s->ssl);
        if (result <= 0) {
            const int error = SSL_get_error(s->ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) s->failed = true;
            s->takeWire(wire);
            ERR_clear_error();
            return !s->failed;
        }
        s->encrypt(heldText, wire);
        dropHeld();
        if (s->closeWanted) s->sendClose(wire);
    }
    char buffer[16384];
    for (;;) {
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
    s->takeWire(wire);
    s->shrinkInput();
    return !s->failed;
}

bool TlsSession::send(std::string_view text) {
    if (s->failed || s->closeWanted) return false;
    heldText.append(text);
    return true;
}

bool TlsSession::flush(std::string& wire) {
    if (s->failed) return false;
    if (heldText.empty() || !SSL_is_init_finished(s->ssl)) return true;
    const bool ok = s->encrypt(heldText, wire);
    dropHeld();
    ERR_clear_error();
    return ok;
}

void TlsSession::close(std::string& wire) {
    s->closeWanted = true;
    if (s->ssl && SSL_is_init_finished(s->ssl)) {
        flush(wire);
        s->sendClose(wire);
    }
    ERR_clear_error();
}

bool TlsSession::established() const {
    return s->ssl && !s->failed && SSL_is_init_finished(s->ssl);
}

bool TlsSession::failed() const {
    return s->failed;
}

bool TlsSession::drained() const {
    return s->failed || (heldText.empty() && (!s->closeWanted || s->closeSent));
}

std::string TlsSession::peerFingerprint() const {
    if (!s->ssl) return "";
    X509* certificate = SSL_get1_peer_certificate(s->ssl);
    if (!certificate) return "";
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::string fingerprint = length > 0 ? certificateFingerprint(der, length) : "";
    OPENSSL_free(der);
    X509_free(certificate);
    return fingerprint;
}

void TlsSession::dropHeld() {
    std::string().swap(heldText);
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

bool sameFingerprint(std::string_view a, std::string_view b) {
    const std::string left = normalFingerprint(a);
    return !left.empty() && left == normalFingerprint(b);
}
