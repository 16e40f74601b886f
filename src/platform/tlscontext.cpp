/*
 * Builds and swaps the pair of OpenSSL contexts that sessions are made from. A load first makes
 * sure a certificate and key are on disk, generating a self-signed pair when neither is there,
 * then fills a new server and a new client context from the same two files. The members are
 * replaced only once both contexts are complete, so a failed load leaves the previous ones in use.
 * Errors travel back as text in the returned info, with OpenSSL's own reason added where there is
 * one.
 */
#include "platform/tlscontext.h"

#include "platform/tls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mozilla's "intermediate" configuration: TLS 1.2 and 1.3, forward-secret
// AEAD ciphers only.
const char* const tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
const char* const tls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
const char* const groups = "X25519:prime256v1:secp384r1";
constexpr long certificateDays = 3650;

// Takes the oldest entry of OpenSSL's error queue, usually the root cause, and empties the rest so
// that it cannot turn up in a later, unrelated message.
std::string lastError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + ": " + text;
}

SSL_CTX* newContext(bool server) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // OpenSSL keeps the suites of TLS 1.3 apart from the older ones: this list governs 1.2 alone,
    // and the next call 1.3.
    SSL_CTX_set_cipher_list(ctx, tls12Ciphers);
    SSL_CTX_set_ciphersuites(ctx, tls13Ciphers);
    SSL_CTX_set1_groups_list(ctx, groups);
    // An idle connection gives its record buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    // A server sends one TLS 1.3 session ticket per handshake instead of OpenSSL's default two. A
    // client gets the system's authorities to check against; loading them does not by itself turn
    // verification on.
    if (server)
        SSL_CTX_set_num_tickets(ctx, 1);
    else
        SSL_CTX_set_default_verify_paths(ctx);
    return ctx;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Written beside the final name and renamed over it, so that a crash leaves
// no half file; the key is readable by its owner only.
template <typename Write> bool writePem(const std::string& path, mode_t mode, Write write) {
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    // O_EXCL together with the unlink above guarantees a new file, so mode applies from the start;
    // opening an existing file would keep its old permissions.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        return false;
    }
    const bool written = write(file) == 1;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // empty file.
    const bool flushed = std::fflush(file) == 0 && ::fsync(fd) == 0;
    // Closes fd as well, which the stream has owned since fdopen.
    std::fclose(file);
    if (!written || !flushed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A self-signed ECDSA P-256 certificate for the host, valid for ten years.
std::string makeSelfSigned(const std::string& certificatePath, const std::string& keyPath,
                           const std::string& hostName) {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Certificate certificate(X509_new(), X509_free);
    if (!key || !certificate) return lastError("cannot make a key");
    X509* x = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the first that allows extensions.
    X509_set_version(x, 2);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
    BN_free(serial);
    // Starts an hour in the past, so that a peer whose clock runs slightly behind does not find
    // the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), certificateDays * 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    // The cut at 63 keeps the name within the 64 characters OpenSSL accepts for a CN.
    const std::string host = hostName.empty() ? "localhost" : hostName.substr(0, 63);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    addExtension(x, NID_subject_alt_name, "DNS:" + host);
    addExtension(x, NID_basic_constraints, "critical,CA:FALSE");
    // Signing comes last because the signature covers every field set above.
    if (!X509_sign(x, key.get(), EVP_sha256())) return lastError("cannot sign the certificate");
    if (!writePem(keyPath, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }))
        return "cannot write " + keyPath;
    // A key left without its certificate would make the next load stop at "is missing" instead of
    // generating a new pair, so it is removed again.
    if (!writePem(certificatePath, 0644, [&](FILE* f) { return PEM_write_X509(f, x); })) {
        ::unlink(keyPath.c_str());
        return "cannot write " + certificatePath;
    }
    return "";
}

std::string fingerprintOf(SSL_CTX* ctx) {
    X509* certificate = SSL_CTX_get0_certificate(ctx);
    if (!certificate) return "";
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below; the
    // certificate is only borrowed from the context.
    const int length = i2d_X509(certificate, &der);
    std::string fingerprint = length > 0 ? certificateFingerprint(der, length) : "";
    OPENSSL_free(der);
    return fingerprint;
}

bool useFiles(SSL_CTX* ctx, const std::string& certificate, const std::string& key) {
    return SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(ctx) == 1;
}

} // namespace

TlsContext::TlsContext() : clientContext(newContext(false)) {}

TlsContext::~TlsContext() {
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
}

TlsCertificateInfo TlsContext::load(const std::string& certificate, const std::string& key,
                                    const std::string& hostName) {
    TlsCertificateInfo info;
    const bool haveCertificate = exists(certificate);
    const bool haveKey = exists(key);
    if (!haveCertificate && !haveKey) {
        info.error = makeSelfSigned(certificate, key, hostName);
        if (!info.error.empty()) return info;
        info.created = true;
    } else if (!haveCertificate || !haveKey) {
        info.error = (haveKey ? certificate : key) + " is missing";
        return info;
    }
    SSL_CTX* server = newContext(true);
    SSL_CTX* client = newContext(false);
    // The client context carries the certificate too, so that outgoing connections can present it
    // when the peer asks.
    if (!server || !client || !useFiles(server, certificate, key) ||
        !useFiles(client, certificate, key)) {
        info.error = lastError("cannot load " + certificate + " with " + key);
        SSL_CTX_free(server);
        SSL_CTX_free(client);
        return info;
    }
    // Contexts are reference-counted and each SSL holds a reference, so this drops only our own;
    // the first load passes a null server context, which SSL_CTX_free ignores.
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    serverContext = server;
    clientContext = client;
    info.loaded = true;
    info.fingerprint = fingerprintOf(server);
    return info;
}
