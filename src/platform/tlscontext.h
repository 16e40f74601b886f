// The talker's TLS settings and certificate: one OpenSSL context for the
// connections it accepts and one for those it makes. Loading a certificate
// again replaces both; sessions already running keep the context they began
// with.
#pragma once

#include "platform/platform.h"

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    TlsCertificateInfo load(const std::string& certificate, const std::string& key,
                            const std::string& hostName);
    // Null until a certificate has loaded.
    SSL_CTX* server() const { return serverContext; }
    SSL_CTX* client() const { return clientContext; }

private:
    SSL_CTX* serverContext = nullptr;
    SSL_CTX* clientContext = nullptr;
};
