// Links between two talkers of ours over TLS: each end pins the other's
// certificate; links without the key stay plain for classic peers.
#include <gtest/gtest.h>

#include "netlink/linkpair.h"

namespace {

// An empty pin leaves the fingerprint line out altogether, which is how a link that pins nothing
// is written.
std::string tlsLinkFile(const std::string& site, const std::string& pin) {
    return linkFile(site, "sesame") + "tls = yes\r\n" +
           (pin.empty() ? std::string() : "fingerprint = " + pin + "\r\n");
}

// What each talker's peers show: Ashby sees Brill's certificate, Brill Ashby's.
constexpr const char* brillCertificate = "sha256:BB:01";
constexpr const char* ashbyCertificate = "sha256:AA:01";

// Each case sets what both ends pin and what both ends show, dials, and then looks at the link
// state on each side and at the log of the end that refused.
TEST(TlsLinks, EachEndChecksThePinnedCertificateBeforeTheLinkComesUp) {
    struct Case {
        const char* what;
        std::string ashbyPinsBrill, brillPinsAshby;
        bool up;
        const char* refuser; // "a" or "b": who logs the refusal
    };
    // The first case spells its pins differently from the certificates: "sha256:bb:01" matches
    // "sha256:BB:01" and "AA01" matches "sha256:AA:01". Letter case, colons and the prefix
    // therefore make no difference. An absent pin is refused just like a wrong one.
    const Case cases[] = {
        {"both pins right", "sha256:bb:01", "AA01", true, ""},
        {"Ashby pins another certificate", "sha256:BB:02", ashbyCertificate, false, "a"},
        {"Brill pins another certificate", brillCertificate, "sha256:AA:02", false, "b"},
        {"Ashby pins nothing", "", ashbyCertificate, false, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkPair pair(tlsLinkFile("brill.test", c.ashbyPinsBrill),
                      tlsLinkFile(LinkPair::ashbyAddress, c.brillPinsAshby));
        // Each talker's sockets report the certificate of the other end, so Ashby's hold Brill's.
        // Both must be set before dialling, since the check happens while the link comes up.
        pair.a->sockets.peerCertificate = brillCertificate;
        pair.b->sockets.peerCertificate = ashbyCertificate;
        // dial() succeeds in the refused cases too, so the link states have to be checked on their
        // own below.
        ASSERT_TRUE(pair.dial());
        const int out = pair.a->sockets.outgoing(0).conn;
        const TlsStart* client = pair.a->sockets.tlsStart(out);
        ASSERT_NE(client, nullptr) << "the caller starts TLS once connected";
        EXPECT_FALSE(client->server);
        EXPECT_EQ(pair.linkOf(*pair.a).state == linkOperational, c.up);
        EXPECT_EQ(pair.linkOf(*pair.b).state == linkOperational, c.up);
        if (c.up) {
            EXPECT_TRUE(sawLog(pair.b->console, "Incoming netlink from Ashby"));
            continue;
        }
        // Only refused cases get this far, so refuser is "a" or "b" here.
        TestServer& refuser = std::string(c.refuser) == "a" ? *pair.a : *pair.b;
        EXPECT_TRUE(sawLog(refuser.console, "is not the fingerprint its link file pins"));
        // Refused by the caller, the peer never heard the password.
        if (std::string(c.refuser) == "a")
            EXPECT_FALSE(sawLog(pair.b->console, "Incoming netlink from Ashby"));
    }
}

TEST(TlsLinks, TheAnsweringEndAsksForTheCallersCertificate) {
    LinkPair pair(tlsLinkFile("brill.test", brillCertificate),
                  tlsLinkFile(LinkPair::ashbyAddress, ashbyCertificate));
    pair.a->sockets.peerCertificate = brillCertificate;
    pair.b->sockets.peerCertificate = ashbyCertificate;
    ASSERT_TRUE(pair.dial());
    bool asked = false;
    // The number of the answering connection is not known here, so the low numbers are searched.
    // If none of them started TLS, asked stays false and the test fails.
    for (int conn = 1; conn <= 8; ++conn)
        if (const TlsStart* how = pair.b->sockets.tlsStart(conn))
            asked = how->server && how->askCertificate;
    EXPECT_TRUE(asked);
}

TEST(TlsLinks, ALinkWithoutTheKeyStaysPlainForClassicPeers) {
    // The default link files have no tls key. A null tlsStart means that TLS was never begun on
    // that connection, and this is checked at both ends.
    LinkPair pair;
    ASSERT_TRUE(pair.dial());
    EXPECT_EQ(pair.linkOf(*pair.a).state, linkOperational);
    for (int conn = 1; conn <= 8; ++conn) {
        EXPECT_EQ(pair.a->sockets.tlsStart(conn), nullptr);
        EXPECT_EQ(pair.b->sockets.tlsStart(conn), nullptr);
    }
}

} // namespace
