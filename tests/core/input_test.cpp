// What the input handler makes of the bytes a telnet client sends.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/heartbeat.h"
#include "support/testserver.h"

namespace {

// Each case sends up to three packets and checks both the last line and how many lines were
// handled. The count matters for "abc\r" followed by "\ndef\r\n": the line feed opening the second
// packet belongs to the earlier carriage return, so there are two lines and not three.
TEST(Input, LineEndsAndPartialLines) {
    struct Case {
        const char* packets[3];
        const char* expectedLast; // lastLine after the packets
        int lines;                // complete lines handled
    };
    const Case cases[] = {
        {{"abc\r\n", nullptr, nullptr}, "abc", 1},
        {{"abc\r", "\ndef\r\n", nullptr}, "def", 2},       // CR LF split over two packets
        {{"ab", "c\n", nullptr}, "abc", 1},                // a partial line waits
        {{"a\rb\n", nullptr, nullptr}, "b", 2},            // a lone CR ends a line too
        {{"ab\x08\x08xy\r\n", nullptr, nullptr}, "xy", 1}, // backspace
        {{"ab\x7f"
          "c\r\n",
          nullptr, nullptr},
         "ac",
         1}, // delete
    };
    for (const Case& k : cases) {
        TestServer t;
        auto c = t.connect();
        // The counter belongs to the whole server, so only its growth during the case is compared.
        const long before = t.s.linesReceived;
        for (const char* packet : k.packets)
            if (packet) c->send(packet);
        EXPECT_EQ(t.s.users[1].lastLine, k.expectedLast) << k.packets[0];
        EXPECT_EQ(t.s.linesReceived - before, k.lines) << k.packets[0];
    }
}

TEST(Input, TelnetNegotiation) {
    TestServer t;
    auto c = t.connect();
    c->takePlain();
    // The client asks for the terminal type (option 24, send), and the answer carries the name
    // between the same start and end marks. The lengths are explicit because the answer contains a
    // zero byte.
    c->send(std::string("\xff\xfa\x18\x01\xff\xf0", 6));
    // The literal is split because a hex escape takes in every hex digit after it: without the
    // break, D, E and C would become part of the zero byte's escape.
    EXPECT_NE(c->output().find(std::string("\xff\xfa\x18\x00"
                                           "DEC-VT100\xff\xf0",
                                           15)),
              std::string::npos);
    // The option byte after WILL is walked as an ordinary byte.
    c->send(std::string("\xff\xfb\x22x\r\n", 6));
    // Byte 0x22 is the double quote, so it ends up in the line ahead of the x, while the two
    // command bytes before it disappear.
    EXPECT_EQ(t.s.users[1].lastLine, "\"x");
    // A doubled IAC is dropped.
    c->send(std::string("a\xff\xff"
                        "b\r\n",
                        6));
    EXPECT_EQ(t.s.users[1].lastLine, "ab");
}

TEST(Input, EscapeDropsTheWholePacket) {
    TestServer t;
    auto c = t.login("bert");
    // A packet with an escape in it does not even count as activity: idle stays at 5, the command
    // behind the sequence is not run and nothing is echoed.
    t.s.users[t.slotOf("Bert")].idle = 5;
    t.s.users[t.slotOf("Bert")].charecho = true; // nothing is echoed either
    c->send("\x1b[A.who\r\n");
    EXPECT_EQ(c->takePlain(), "");
    EXPECT_EQ(t.s.users[t.slotOf("Bert")].idle, 5);
}

TEST(Input, FloodLimit) {
    TestServer t;
    auto c = t.login("carl");
    const int slot = t.slotOf("Carl");
    // The two characters of ".c" and 1021 more make 1023, the longest line accepted here. One
    // character more and the line is discarded and reported, and the last line is left empty.
    c->send(".c" + std::string(1021, 's') + "\r\n");
    EXPECT_EQ(t.s.users[slot].lastLine.size(), 1023u);
    c->send(".c" + std::string(1022, 's') + "\r\n");
    EXPECT_EQ(t.s.statusText, "Recieved extremly large ammount of data from Carl");
    EXPECT_EQ(t.s.users[slot].lastLine, "");
    EXPECT_GT(t.slotOf("Carl"), 0) << "the connection stays";
}

TEST(Input, CharEchoSendsTypedCharactersBack) {
    TestServer t;
    auto c = t.login("emma");
    t.s.users[t.slotOf("Emma")].charecho = true;
    c->send("ab\x08z");
    // The backspace takes the b away before the z arrives, so what remains of the echo is "az".
    EXPECT_EQ(c->takePlain(), "az");
    // The echo goes out as any text does, colour codes and all.
    c->send("~FRx");
    // This looks at the raw output, because the plain text would not show the colour sequence that
    // ~FR turned into.
    EXPECT_NE(c->output().find("\x1b[31mx"), std::string::npos);
}

TEST(Input, AnyDataResetsIdle) {
    TestServer t;
    auto c = t.login("finn");
    const int slot = t.slotOf("Finn");
    t.s.users[slot].idle = 7;
    // There is no line end, so received bytes reset the count even before a line is complete.
    c->send("x");
    EXPECT_EQ(t.s.users[slot].idle, 0);
}

TEST(Input, PeerClosingSavesTheAccount) {
    TestServer t;
    auto watcher = t.login("gwen");
    auto c = t.login("hank");
    // The description was changed only in memory. It must appear both in the notice to the others
    // and in the saved account.
    t.s.users[t.slotOf("Hank")].desc = "was here";
    c->close();
    EXPECT_EQ(t.slotOf("Hank"), 0);
    EXPECT_TRUE(watcher->saw("Leaving: Hank was here"));
    EXPECT_NE(readTextFile(t.path("Users/hank.D")).find("desc      = was here"), std::string::npos);
    EXPECT_TRUE(sawLog(t.console, "Hank has disconnected"));
}

// The connection's peer has gone, but the layer has not reported it yet: the
// next write to it fails, and the slot must come out of that free and clean.
void loseUnnoticed(TestServer& t, TestClient& c, const std::string& lastBytes) {
    // With the events unhooked, the bytes and the close reach the socket layer without the server
    // hearing of either. The bytes must be sent before the close, and the events are hooked up
    // again so that the test can go on.
    t.sockets.setEvents(nullptr);
    t.sockets.clientSend(c.conn(), lastBytes);
    t.sockets.clientClose(c.conn());
    t.sockets.setEvents(t.s.socketEvents.get());
}

TEST(Connections, AConnectionFoundGoneMidLineLeavesAFreeSlot) {
    enum Where { namePrompt, afkWakeUp, passwordChecked };
    // The lost peer is met at three points: while a new name is handled, when a line wakes an away
    // user, and when a password check comes back.
    for (Where where : {namePrompt, afkWakeUp, passwordChecked}) {
        TestServer t;
        t.makeAccount("gina", 2);
        auto watcher = t.login("hugo");
        auto c = t.connect();
        // The watcher logged on first and holds slot 1, so the next connection gets slot 2.
        const int slot = 2;
        ASSERT_TRUE(t.s.users[slot].inUse);
        if (where == namePrompt) {
            loseUnnoticed(t, *c, "newbie\r\n");
            // The read event was suppressed while the bytes were sent, so it is raised by hand
            // here. Handling the line then makes the server write to a peer that has gone.
            t.s.socketEvents->onData(c->conn());
        } else if (where == afkWakeUp) {
            c->type("gina");
            c->type("secret1");
            t.s.users[slot].afk = true;
            // Gina's own arrival has already been announced, so it is cleared before the check
            // below that no further one follows.
            watcher->takePlain();
            loseUnnoticed(t, *c, "hello\r\n");
            t.s.socketEvents->onData(c->conn());
        } else {
            // The password result is held back until runPending, which leaves a gap in which the
            // peer can vanish between typing the password and having it checked.
            t.hasher.deferred = true;
            c->type("gina");
            c->type("secret1");
            loseUnnoticed(t, *c, "");
            t.hasher.runPending();
        }
        // Nothing of the lost session may stay behind, since the next connection can be given this
        // slot: not the name, not the stage and not the line being handled.
        const UserSlot& u = t.s.users[slot];
        EXPECT_FALSE(u.inUse) << where;
        EXPECT_EQ(u.stage, stageName) << where;
        EXPECT_EQ(u.name, "") << where;
        EXPECT_EQ(u.lastLine, "") << where;
        EXPECT_EQ(t.slotOf("Gina"), 0) << where;
        EXPECT_EQ(watcher->takePlain().find("Entering:"), std::string::npos) << where;
        EXPECT_TRUE(t.sockets.released(c->conn())) << where;
    }
}

TEST(Connections, FullServerTurnsNewcomersAway) {
    TestServer t("maxUsers = 2\r\n");
    auto a = t.connect();
    auto b = t.connect();
    FakeSocketLayer& sockets = t.sockets;
    TestClient c(sockets);
    // The newcomer is told why before being closed, and its connection is released without ever
    // taking a slot.
    EXPECT_TRUE(c.saw("Im sorry but this server is full and cannot receive any more connections"));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_TRUE(sockets.released(c.conn()));
    EXPECT_EQ(slotCount(t.s), 2);
}

TEST(Connections, TableGrowsIntoTheFirstFreeSlot) {
    TestServer t;
    auto a = t.connect();
    auto b = t.connect();
    auto c = t.connect();
    EXPECT_EQ(slotCount(t.s), 3);
    // Slots count from 1, so closing b frees slot 2. The next connection takes it and the table
    // stays at three.
    b->close();
    auto d = t.connect();
    EXPECT_EQ(slotCount(t.s), 3) << "the free slot 2 is taken first";
    EXPECT_TRUE(t.s.users[2].inUse);
}

TEST(Connections, BannedSitesAreBlocked) {
    TestServer t;
    writeTextFile(t.path("Misc/BannedSites.S"), "10.0.0.*\r\n*.evil.example\r\n");
    // A ban by address works at the connect, before the site is listed. A ban by name can only
    // work once the lookup answers, so the second client sees the name prompt first and is cut off
    // later.
    TestClient byAddress(t.sockets, "10.0.0.7");
    EXPECT_TRUE(byAddress.saw("Your site has been blocked"));
    EXPECT_TRUE(byAddress.closedByServer());
    EXPECT_TRUE(t.s.connectionsList.empty());

    TestClient byName(t.sockets, "192.0.2.1");
    EXPECT_TRUE(byName.saw("Enter your name: "));
    t.sockets.resolveHost(byName.conn(), "host.evil.example");
    EXPECT_TRUE(byName.saw("Your site has been blocked"));
    EXPECT_TRUE(byName.closedByServer());
}

// While sites are banned by name, a logon finishes only once the peer's name
// is known or its lookup has failed: a slow name server lets no banned host in.
TEST(Connections, ALogonWaitsForItsNameWhileSitesAreBannedByName) {
    // Only a ban on names makes a logon wait. The last case bans addresses alone, so its logon
    // finishes at once and the name found later changes nothing.
    struct Case {
        const char* bans;
        bool account; // an existing account, else a new one
        bool waits;
        const char* name; // the lookup's answer; "" for none
        bool gets;        // logs on in the end
    } const cases[] = {
        {"*.evil.example\r\n", true, true, "host.evil.example", false},
        {"*.evil.example\r\n", false, true, "host.evil.example", false},
        {"*.evil.example\r\n", true, true, "", true},
        {"*.evil.example\r\n", false, true, "good.example", true},
        {"10.0.0.*\r\n2001:db8::*\r\n", true, false, "host.evil.example", true},
    };
    for (const Case& k : cases) {
        TestServer t;
        writeTextFile(t.path("Misc/BannedSites.S"), k.bans);
        if (k.account) t.makeAccount("ulla", 1);
        TestClient c(t.sockets, "192.0.2.1");
        c.type("ulla");
        c.type("secret1");
        // A new account has to type its password a second time.
        if (!k.account) c.type("secret1");
        // Input that arrives while the logon is held must neither complete it nor upset it.
        c.send("\r\n"); // typed meanwhile, held
        const std::string label = std::string(k.bans) + (k.account ? " old " : " new ") + k.name;
        EXPECT_EQ(c.saw("Logon success!"), !k.waits) << label;
        t.sockets.resolveHost(c.conn(), k.name);
        // Looking for text does not use up the output, so the case that had already logged on
        // before the lookup passes here too.
        EXPECT_EQ(c.saw("Logon success!"), k.gets) << label;
        EXPECT_EQ(t.slotOf("Ulla") != 0, k.gets) << label;
        EXPECT_EQ(c.saw("Your site has been blocked"), !k.gets) << label;
        // A refused newcomer must leave no account behind, so the file may exist only if the logon
        // went through.
        if (!k.account) EXPECT_EQ(std::filesystem::exists(t.path("Users/ulla.D")), k.gets) << label;
    }
}

TEST(Connections, ResolvedNameReplacesTheAddress) {
    TestServer t;
    TestClient c(t.sockets, "192.0.2.9");
    ASSERT_EQ(t.s.connectionsList.size(), 1u);
    EXPECT_EQ(t.s.connectionsList[0], "192.0.2.9");
    // The name takes over the address's entry in the list and does not add a second one. The
    // user's last site changes along with it.
    t.sockets.resolveHost(c.conn(), "friendly.example");
    EXPECT_EQ(t.s.connectionsList[0], "friendly.example");
    EXPECT_EQ(t.s.users[1].lastsite, "friendly.example");
}

} // namespace
