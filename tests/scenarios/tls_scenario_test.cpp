// A user on the TLS port is a telnet user like any other, except that the
// places that show where he connects from say that he is encrypted.
#include <gtest/gtest.h>

#include "core/startup.h"
#include "support/testserver.h"

namespace {

// The name is typed first and then the same password twice, because the name used here has no
// account yet: the second line is the new one and the third repeats it. The caller owns the client
// it gets back.
std::unique_ptr<TestClient> logInOver(TestServer& t, int listener, const std::string& name,
                                      const std::string& address = "127.0.0.1") {
    auto client = std::make_unique<TestClient>(t.sockets, address, listener);
    client->type(name);
    client->type("secret1");
    client->type("secret1");
    return client;
}

TEST(TlsPort, AUserOnTheTlsPortIsShownEncryptedWhereverHisSiteIs) {
    TestServer t("tls_port = 0\r\n");
    ASSERT_TRUE(t.sockets.isListening(tlsListener));
    t.makeAccount("steward", 3);
    auto plain = t.login("steward");
    auto secure = logInOver(t, tlsListener, "tessa");
    ASSERT_TRUE(secure->saw("Logon success!"));
    EXPECT_TRUE(sawLog(t.console, "logged on from 127.0.0.1 (TLS)"));
    // The check above finds its text wherever it stands in the log, so a mark on the steward's
    // logon would satisfy it as well. This one rules that out.
    EXPECT_FALSE(sawLog(t.console, "Steward logged on from 127.0.0.1 (TLS)"));

    plain->type(".site tessa");
    EXPECT_TRUE(plain->saw("Tessa is logged in from 127.0.0.1 (TLS)"));
    plain->type(".site steward");
    EXPECT_TRUE(plain->saw("Steward is logged in from 127.0.0.1\r\n"));
    EXPECT_EQ(t.console.connectionRows, (std::vector<std::string>{"Steward", "Tessa (TLS)"}));
}

TEST(TlsPort, TlsLogonsCountAgainstTheSameLimitPerAddress) {
    TestServer t("tls_port = 0\r\n");
    std::vector<std::unique_ptr<TestClient>> waiting;
    // Half the limit on each listener fills the shared count exactly, provided the limit is even:
    // a limit of 6 gives three turns and six clients. An odd limit would leave one place free, and
    // the client below would be let in.
    for (int i = 0; i < loginsPerAddressLimit / 2; ++i) {
        waiting.push_back(std::make_unique<TestClient>(t.sockets, "10.1.1.1", tlsListener));
        waiting.push_back(std::make_unique<TestClient>(t.sockets, "10.1.1.1"));
    }
    // None of these has typed a name, so they still count as logging on when the next one
    // connects.
    for (auto& c : waiting) EXPECT_FALSE(c->closedByServer());
    TestClient over(t.sockets, "10.1.1.1", tlsListener);
    EXPECT_TRUE(over.saw("Too many connections from your site are logging on"));
    EXPECT_TRUE(over.closedByServer());
}

TEST(TlsPort, WithoutACertificateTheTlsPortsStayClosedAndTheRestRuns) {
    TestServer t("tls_port = 0\r\nhttps_port = 0\r\n", false);
    // The server is built without being started, so that the certificate can be taken away before
    // the sockets are opened.
    t.sockets.certificateMissing = true;
    ASSERT_TRUE(t.start());
    EXPECT_TRUE(t.sockets.isListening(telnetListener));
    EXPECT_FALSE(t.sockets.isListening(tlsListener));
    EXPECT_FALSE(t.sockets.isListening(httpsListener));
    EXPECT_TRUE(sawLog(t.console, "TLS socket not opened: the talker has no TLS certificate"));
}

TEST(TlsPort, NoTlsPortIsOpenedUnlessTheSettingsAskForOne) {
    TestServer t;
    EXPECT_FALSE(t.sockets.isListening(tlsListener));
    EXPECT_FALSE(t.sockets.isListening(httpsListener));
}

} // namespace
