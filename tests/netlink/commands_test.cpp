// The link files as loaded, and the texts of connect, disconnect, rstat and netstat.
#include <gtest/gtest.h>

#include "netlink/linkpair.h"

namespace {

// Starts a talker from a set of link files with one user of rank 5 online, then looks at the
// result from two sides. The file tests read the link records and the console log, while the
// command tests compare whole replies. A reply is taken after older output is dropped, so it
// belongs to the line just typed.
struct Staff {
    // Declared before gina because her login goes through it, and members are built in declaration
    // order.
    std::unique_ptr<TestServer> t;
    std::unique_ptr<TestClient> gina;
    explicit Staff(const std::vector<std::pair<std::string, std::string>>& files)
        : t(linkedTalker(files)), gina(t->login("gina")) {
        t->s.users[t->slotOf("Gina")].rank = 5;
    }
    std::string answer(const std::string& line) {
        gina->takePlain();
        gina->type(line);
        return gina->takePlain();
    }
};

TEST(LinkFiles, ANetportBeyondTheLastPortIsRefused) {
    // Too big for a 32-bit integer, one past the highest port 65535, and negative: each leaves
    // netport at 0.
    for (const char* port : {"9949999999", "65536", "-1"}) {
        Staff k({{"Delta.S", std::string("netport = ") + port + "\r\n"}});
        EXPECT_EQ(netlinks(k.t->s)[0].netport, 0) << port;
        EXPECT_TRUE(sawLog(k.t->console, "Netlink Delta: netport is not a port number")) << port;
    }
}

TEST(LinkFiles, LoadInNameOrderWithAReceptionRecordAfter) {
    // Beta is given first but Alpha must load first. Alpha's file also tries the parser: a tab
    // before a key, 7001.9 read as 7001, an upper-case YES, and a commented "outgoing = yes" that
    // must not count, hence accessIn below. A file without the .S ending makes no record.
    Staff k({{"Beta.S", linkFile("beta.test", "b", false, false, true)},
             {"Alpha.S", "site = alpha.test\r\n\tnetport = 7001.9\r\npassword = a\r\n"
                         "incoming = YES\r\noutgoing = no\r\n; outgoing = yes\r\n=x\r\nroom=\r\n"},
             {"Gamma.S", "netport = seven\r\noutgoing = true\r\n"},
             {"notes.txt", "site = nowhere\r\n"}});
    // A reference to the live records, so the state checks further down see later changes.
    const auto& links = netlinks(k.t->s);
    ASSERT_EQ(links.size(), 3u + receptionRecords);
    EXPECT_EQ(links[0].name, "Alpha");
    EXPECT_EQ(links[0].netport, 7001);
    EXPECT_EQ(links[0].site, "alpha.test");
    EXPECT_EQ(links[0].access, accessIn);
    EXPECT_EQ(links[1].name, "Beta");
    EXPECT_EQ(links[1].access, accessNone);
    EXPECT_EQ(links[2].access, accessOut);
    EXPECT_EQ(links[2].netport, 0);
    EXPECT_TRUE(sawLog(k.t->console, "Netlink Gamma: netport is not a number"));
    // Reception records follow the named links and have an empty name.
    EXPECT_EQ(links[3].name, "");

    // Only Beta connects by itself, and says so once.
    EXPECT_EQ(links[1].state, linkConnecting);
    EXPECT_EQ(links[0].state, linkDown);
    EXPECT_TRUE(sawLog(k.t->console, "Automaticlly connecting Netlinks"));
    k.t->sockets.completeConnect(links[1].linkSocket);
    EXPECT_FALSE(sawLog(k.t->console, "Connection made to")) << "started by itself";

    EXPECT_EQ(k.answer(".connect alpha"), "");
    EXPECT_EQ(links[0].state, linkConnecting);
    k.t->sockets.completeConnect(links[0].linkSocket);
    EXPECT_TRUE(sawLog(k.t->console, "Connection made to Alpha"));
    // Beta's automatic call and Alpha's typed one.
    EXPECT_EQ(k.t->sockets.outgoingCount(), 2);
}

TEST(LinkCommands, UsageAndServices) {
    Staff none({});
    EXPECT_EQ(none.answer(".connect"), "Usage: connect <netlink>\r\nServices: ");
    EXPECT_EQ(none.answer(".netstat"), "There are no Netlinks on this system\r\n");

    Staff k({{"Alpha.S", linkFile("alpha.test", "a")}, {"Beta.S", linkFile("beta.test", "b")}});
    // The second name is indented by ten spaces, the length of "Services: ".
    const std::string services = "Services: Alpha\r\n          Beta\r\n";
    // Names match in any case but must be complete: "BETA" finds Beta, "al" does not find Alpha.
    const std::pair<const char*, std::string> cases[] = {
        {".connect", "Usage: connect <netlink>\r\n" + services},
        {".disconnect", "Usage: disconnect <service name>\r\n" + services},
        {".rstat", "Usage: rstat <service name>\r\n" + services},
        {".connect gamma", "Unknown service\r\n" + services},
        {".disconnect al", "Unknown service\r\n" + services},
        {".rstat beta", "This service is not active\r\n"},
        {".disconnect BETA", "This service is not active\r\n"},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(k.answer(line), text) << line;

    EXPECT_EQ(k.answer(".connect beta"), "");
    EXPECT_EQ(k.answer(".connect beta"), "This service active\r\n");
    EXPECT_EQ(k.answer(".rstat beta"), "This service is not active\r\n")
        << "a link still connecting is asked nothing";
    EXPECT_EQ(k.t->sockets.takeOutput(netlinks(k.t->s)[1].linkSocket), "");
    // Read before the disconnect, so the closed socket can still be checked afterwards.
    const int conn = netlinks(k.t->s)[1].linkSocket;
    EXPECT_EQ(k.answer(".disconnect beta"), "Disconnecting service Beta...\r\n");
    EXPECT_TRUE(k.t->sockets.closedByServer(conn));
    EXPECT_EQ(k.t->sockets.takeOutput(conn), "") << "the peer is not told";
    EXPECT_EQ(netlinks(k.t->s)[1].state, linkDown);
}

TEST(LinkCommands, NetstatShowsEveryLink) {
    // Alpha takes calls only and shows In; Longsite makes calls only and shows Out.
    Staff k({{"Alpha.S", linkFile("alpha.test", "a", true, false)},
             {"Longsite.S", linkFile("a-very-long-host-name.example.test", "b", false, true)}});
    k.gina->takePlain();
    k.gina->type(".netstat");
    const std::string raw = k.gina->output();
    // Comparison starts at the heading. The last column joins site and port and is cut to 32
    // characters, so Longsite loses the end of its host name and the whole port.
    EXPECT_EQ(
        stripTerminalCodes(raw.substr(raw.find("Name"))),
        "Name         Status      Access IU OU FN  Version Site\r\n"
        "Alpha        Down        In     0  0  N/A N/A     alpha.test:2001\r\n"
        "Longsite     Down        Out    0  0  N/A N/A     a-very-long-host-name.example.te\r\n"
        "\r\n");
}

} // namespace
