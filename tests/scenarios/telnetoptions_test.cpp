// What MUD clients get from the telnet options they agree to: GMCP events,
// server status, their window size and name, and compressed output.
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/telnet.h"
#include "support/testserver.h"

namespace {

// Drives the server with raw telnet bytes and checks the bytes it sends back, for GMCP, terminal
// type, window size, server status, charset and compression. Requests are written out as IAC
// (\xff), a verb (\xfb WILL, \xfc WONT, \xfd DO, \xfe DONT) and an option; longer data sits
// between \xff\xfa and \xff\xf0. Tests note the length of a client's output before an action and
// look at what was added after it, so where that mark is taken decides what is being tested. This
// constant is IAC DO for option 201, GMCP.
const std::string doGmcp = "\xff\xfd\xc9";

// The GMCP messages in raw output, each as "Package.Message json".
std::vector<std::string> gmcpMessages(const std::string& raw) {
    std::vector<std::string> found;
    const std::string start = "\xff\xfa\xc9";
    // A message starts after the three header bytes and runs to the next IAC SE. With the header
    // at 0 and "Core.X" as the text, the end is found at 9 and substr(3, 6) returns it. A message
    // whose end has not arrived is left out.
    for (std::size_t at = raw.find(start); at != std::string::npos; at = raw.find(start, at + 1)) {
        const std::size_t end = raw.find("\xff\xf0", at);
        if (end == std::string::npos) break;
        found.push_back(raw.substr(at + 3, end - at - 3));
    }
    return found;
}

// Compares whole messages, so the order of the JSON keys counts as well.
bool has(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Logs a new user on from a client that first sends what it agrees to.
std::unique_ptr<TestClient> clientLogin(TestServer& t, const std::string& name,
                                        const std::string& agreement) {
    // The agreement goes out before the name, so the option is already on when the logon produces
    // its first events. The password is typed twice because the account is new.
    auto c = t.connect();
    c->send(agreement);
    c->type(name);
    c->type("secret1");
    c->type("secret1");
    return c;
}

TEST(Gmcp, ARoomsPeopleAndSpeechReachClientsThatAgreed) {
    TestServer t;
    auto ann = clientLogin(t, "ann", doGmcp);
    auto plain = t.login("pete"); // plain telnet: no GMCP at all
    // Taken after Pete's logon, so it holds Ann's own arrival and the Room.AddPlayer for his.
    const std::vector<std::string> first = gmcpMessages(ann->output());
    EXPECT_TRUE(has(first, R"(Char.Name {"fullname":"Ann is new here","name":"Ann"})"));
    EXPECT_TRUE(has(first, R"(Room.Info {"exits":["Bar","Garden"],"name":"Lobby"})"));
    EXPECT_TRUE(has(first, R"(Room.Players [{"fullname":"Ann is new here","name":"Ann"}])"));
    EXPECT_TRUE(has(first, R"(Room.AddPlayer {"fullname":"Pete is new here","name":"Pete"})"));

    // Marks the end of the logon traffic; the list compared below must hold the four channel
    // messages and nothing older.
    const std::size_t seen = ann->output().size();
    // The colour code ~FR must be gone from the text that GMCP carries.
    plain->type("hello ~FRthere");
    ann->type(".tell pete psst");
    t.s.users[t.slotOf("Ann")].rank = 2;
    ann->type(".shout hey");
    ann->type(";waves");
    const std::vector<std::string> heard = gmcpMessages(ann->output().substr(seen));
    const std::vector<std::string> expected = {
        R"(Comm.Channel.Text {"channel":"say","talker":"Pete","text":"Pete says: hello there"})",
        R"(Comm.Channel.Text {"channel":"tell","talker":"Ann","text":"You tell Pete: psst"})",
        R"(Comm.Channel.Text {"channel":"shout","talker":"Ann","text":"You shout: hey"})",
        R"(Comm.Channel.Text {"channel":"emote","talker":"Ann","text":"Ann waves"})",
    };
    // Compares the full list, so a missing, repeated or reordered event fails. Ann's own tell and
    // shout reach her worded as she sees them, with "You".
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(plain->output().find("\xff\xfa\xc9"), std::string::npos);

    const std::size_t before = ann->output().size();
    plain->type(".go bar");
    EXPECT_EQ(gmcpMessages(ann->output().substr(before)),
              std::vector<std::string>{R"(Room.RemovePlayer "Pete")"});
    // Output is still cut at the earlier mark, so it also contains Pete's Room.RemovePlayer; has()
    // looks past that.
    ann->type(".go bar");
    const std::vector<std::string> moved = gmcpMessages(ann->output().substr(before));
    EXPECT_TRUE(has(moved, R"(Room.Info {"exits":["Lobby"],"name":"Bar"})"));
    EXPECT_TRUE(has(moved, R"(Room.Players [{"fullname":"Ann is new here","name":"Ann"},)"
                           R"({"fullname":"Pete is new here","name":"Pete"}])"));
}

TEST(Gmcp, AClientThatAgreesLateIsToldWhereHeIs) {
    TestServer t;
    auto other = clientLogin(t, "olaf", doGmcp);
    auto late = t.login("lars");
    // Taken once Lars is in the room. His late agreement must bring him his name and room, yet
    // must not announce him to Olaf a second time.
    const std::size_t seen = other->output().size();
    late->send(doGmcp);
    const std::vector<std::string> told = gmcpMessages(late->output());
    EXPECT_TRUE(has(told, R"(Char.Name {"fullname":"Lars is new here","name":"Lars"})"));
    EXPECT_TRUE(has(told, R"(Room.Info {"exits":["Bar","Garden"],"name":"Lobby"})"));
    EXPECT_EQ(gmcpMessages(other->output().substr(seen)).size(), 0u) << "he arrived before";
}

TEST(Gmcp, LeavingIsToldAndBadMessagesAreIgnored) {
    TestServer t;
    auto ann = clientLogin(t, "ann", doGmcp);
    auto bob = clientLogin(t, "bob", doGmcp);
    // Covers JSON that breaks off, a missing body, an empty message and values of the wrong kind.
    // The line typed afterwards shows that the connection is still up and back to reading plain
    // text.
    for (const char* bad : {"Core.Hello {\"client\":", "Core.Hello", "Core.Supports.Set 5", "",
                            "Core.Hello [1,2", "Core.Supports.Set [1,{}]"})
        bob->send("\xff\xfa\xc9" + std::string(bad) + "\xff\xf0");
    bob->type("still here");
    EXPECT_TRUE(ann->saw("Bob says: still here"));
    const std::size_t seen = ann->output().size();
    // Drops the connection without .quit; the room must still be told that he left.
    bob->close();
    EXPECT_EQ(gmcpMessages(ann->output().substr(seen)),
              std::vector<std::string>{R"(Room.RemovePlayer "Bob")"});
}

// GMCP events skip the slot table while no session has GMCP on; the count
// behind that must follow each session turning it off, on again and closing.
TEST(Gmcp, EventsReachEveryClientWithGmcpOnWhileOthersTurnItOff) {
    TestServer t;
    const std::string dontGmcp = "\xff\xfe\xc9";
    auto ann = clientLogin(t, "ann", doGmcp);
    auto bob = clientLogin(t, "bob", doGmcp);
    // Takes the count from 2 to 1. Ann must still hear of Cara's arrival, and Bob must not.
    bob->send(dontGmcp);
    std::size_t seen = ann->output().size();
    const std::size_t bobSeen = bob->output().size();
    auto cara = t.login("cara");
    EXPECT_TRUE(has(gmcpMessages(ann->output().substr(seen)),
                    R"(Room.AddPlayer {"fullname":"Cara is new here","name":"Cara"})"));
    EXPECT_TRUE(gmcpMessages(bob->output().substr(bobSeen)).empty());

    // With Bob off, this brings the count to 0 and the next line back to 1. If switching on again
    // were not counted, Cara's speech would be skipped.
    ann->send(dontGmcp);
    ann->send(doGmcp);
    // Marked after Ann agrees again, so whatever that sends her is not taken for the event.
    seen = ann->output().size();
    cara->type("hello");
    EXPECT_TRUE(
        has(gmcpMessages(ann->output().substr(seen)),
            R"(Comm.Channel.Text {"channel":"say","talker":"Cara","text":"Cara says: hello"})"));

    // Ann's close takes the count from 1 to 0. Bob had GMCP off already, so his must not subtract
    // again and leave -1.
    ann->close();
    bob->close();
    EXPECT_EQ(*t.s.gmcpSessions, 0) << "a closed session leaves the count";
    // Counting has to work again from 0, or Dan would miss Eve's arrival.
    auto dan = clientLogin(t, "dan", doGmcp);
    seen = dan->output().size();
    auto eve = t.login("eve");
    EXPECT_TRUE(has(gmcpMessages(dan->output().substr(seen)),
                    R"(Room.AddPlayer {"fullname":"Eve is new here","name":"Eve"})"));
}

TEST(TelnetOptions, TheClientsNameIsLoggedAndShownAndItsWindowSetsThePage) {
    TestServer t;
    auto c = t.connect();
    // Mudlet's way: TTYPE cycled three times (MTTS), its window, and its GMCP hello.
    c->send("\xff\xfb\x18");
    EXPECT_NE(c->output().find("\xff\xfa\x18\x01\xff\xf0"), std::string::npos);
    // Each answer starts with a zero byte, IS, built with std::string(1, '\0') because a literal
    // would end there. The three rounds bring the client's name, the terminal and the MTTS number.
    for (const char* name : {"MUDLET", "ANSI-TRUECOLOR", "MTTS 2825"})
        c->send(subnegotiation(telnet::ttype, std::string(1, '\0') + name));
    // The length is passed because the data contains zero bytes. Width and height are two bytes
    // each, high byte first: \x00\x50 is 80 and \x00\x1e is 30.
    c->send(std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x1e\xff\xf0", 12)); // 80 x 30
    c->send(std::string("\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0", 9));              // zero: ignored
    // The literal is split before "Core" because C is a hex digit and would be read as part of
    // \xc9.
    c->send(doGmcp + "\xff\xfa\xc9"
                     "Core.Hello {\"client\":\"Mudlet\",\"version\":\"4.17.2\"}\xff\xf0");
    c->type("mia");
    c->type("secret1");
    c->type("secret1");
    const int slot = t.slotOf("Mia");
    // Stops here if Mia has no slot, before the number is used as an index.
    ASSERT_GT(slot, 0);
    const TelnetSession& session = *t.s.users[slot].telnet;
    EXPECT_EQ(session.clientName, "MUDLET");
    EXPECT_EQ(session.terminal, "ANSI-TRUECOLOR");
    EXPECT_EQ(session.mtts, 2825);
    EXPECT_EQ(session.width, 80);
    EXPECT_EQ(session.height, 30);
    EXPECT_TRUE(sawLog(t.console, "New user, Mia, logged on from 127.0.0.1 using Mudlet 4.17.2"));

    // The page follows the window (29 lines and the 5 that cls adds) until
    // the user sets a pager of his own.
    c->takePlain();
    c->type(".cls");
    std::string page;
    for (int i = 0; i < 29 + 5; ++i) page += "\r\n";
    EXPECT_EQ(c->takePlain(), page);
    c->type(".pager 40");
    c->takePlain();
    c->type(".cls");
    // A pager of 40 is used as it stands, with no line taken off as for the window: 40 + 5 line
    // ends of two bytes make 90.
    EXPECT_EQ(c->takePlain().size(), 45u * 2);
}

TEST(TelnetOptions, ServerStatusForListingCrawlers) {
    TestServer t("talker_name = Fen Test\r\nemail_address = op@example.org\r\n");
    // Olga is the 1 in PLAYERS; the crawler has not logged on and does not count.
    auto on = t.login("olga");
    auto crawler = t.connect();
    crawler->send("\xff\xfd\x46");
    const std::string raw = crawler->output();
    const std::size_t at = raw.find("\xff\xfa\x46");
    ASSERT_NE(at, std::string::npos);
    const std::string status = raw.substr(at, raw.find("\xff\xf0", at) - at);
    // \x01 comes before a variable's name and \x02 before its value. Literals are split where the
    // next letter is a hex digit, as in "Fen" or "CODEBASE". UPTIME is checked by name because its
    // value changes.
    for (const std::string& pair : {std::string("\x01NAME\x02"
                                                "Fen Test"),
                                    std::string("\x01PLAYERS\x02"
                                                "1"),
                                    std::string("\x01"
                                                "CODEBASE\x02"
                                                "Fenmarrow 1.0.0"),
                                    std::string("\x01"
                                                "CONTACT\x02op@example.org"),
                                    std::string("\x01UPTIME\x02")})
        EXPECT_NE(status.find(pair), std::string::npos) << pair;
}

TEST(TelnetOptions, CharsetUtf8IsAgreedWhenOffered) {
    TestServer t;
    auto c = t.connect();
    c->send("\xff\xfd\x2a");
    EXPECT_NE(c->output().find("\xff\xfa\x2a\x01;UTF-8\xff\xf0"), std::string::npos);
    // The first byte of the list sets the separator, here a space where the server used a
    // semicolon. The lower-case utf-8 must be matched and accepted (\x02).
    c->send(std::string("\xff\xfa\x2a\x01 ISO-8859-1 utf-8\xff\xf0", 23));
    EXPECT_NE(c->output().find("\xff\xfa\x2a\x02UTF-8\xff\xf0"), std::string::npos);
    EXPECT_TRUE(t.s.users[1].telnet->utf8);
    c->send(std::string("\xff\xfa\x2a\x01;KOI8-R\xff\xf0", 14));
    EXPECT_NE(c->output().find("\xff\xfa\x2a\x03\xff\xf0"), std::string::npos);
}

TEST(TelnetOptions, AnOptionStormGetsOneRefusalAnOptionAndNoLoop) {
    TestServer t;
    auto c = t.connect();
    // Taken after the greeting, so the difference holds nothing but the answers to the storm.
    const std::size_t before = c->output().size();
    // Options 100 to 199 lie clear of those the other tests agree on (24, 31, 42, 70, 86 and 201),
    // so refusal is the expected answer. One storm is 20 x 100 x 4 requests of three bytes, 24,000
    // bytes.
    std::string storm;
    for (int round = 0; round < 20; ++round)
        for (int option = 100; option < 200; ++option)
            for (const char verb : {'\xfb', '\xfc', '\xfd', '\xfe'})
                storm += std::string{'\xff', verb, static_cast<char>(option)};
    for (int i = 0; i < 10; ++i) c->send(storm); // 240,000 bytes of requests
    // One DONT and one WONT for each of the hundred options, and nothing more.
    EXPECT_EQ(c->output().size() - before, 100u * 2 * 3);
    // No half-read subnegotiation may remain, or the line typed next could be swallowed by it.
    EXPECT_TRUE(t.s.users[1].telnet->sub.empty());
    c->type("still fine");
    EXPECT_EQ(t.s.users[1].lastLine, "still fine");
}

// Inflates one zlib stream; done tells whether the stream ended.
std::string inflateAll(const std::string& compressed, bool& done) {
    // Zeroed fields leave the allocators null, which makes zlib use its own.
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        // Input used up with room left in the buffer means nothing more can come. A full buffer
        // may hide pending output, so the loop goes round again.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    // Running out of input or meeting bad data leaves done false, as no end of stream was seen.
    done = result == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

TEST(TelnetOptions, CompressedOutputIsOneStreamEndedAtTheClose) {
    TestServer t;
    auto c = t.connect();
    c->send("\xff\xfd\x56");
    // The server's marker for MCCP2, option 86. Bytes after it are compressed, so inflating starts
    // at at + 5.
    const std::string start = "\xff\xfa\x56\xff\xf0";
    std::string raw = c->output();
    const std::size_t at = raw.find(start);
    ASSERT_NE(at, std::string::npos);
    c->type("zed");
    c->type("secret1");
    c->type("secret1");
    c->type(".quit");
    // The output is read again after the close because the end of the zlib stream is written then.
    ASSERT_TRUE(c->closedByServer());
    raw = c->output();
    bool ended = false;
    const std::string text = stripTerminalCodes(inflateAll(raw.substr(at + start.size()), ended));
    EXPECT_TRUE(ended);
    // The password prompt and the logon message must both come out of the same stream.
    EXPECT_NE(text.find("Enter your password: "), std::string::npos);
    EXPECT_NE(text.find("Logon success!"), std::string::npos);
}

// A compressing connection that takes over a session keeps compressing.
TEST(TelnetOptions, ACompressedLogonThatTakesOverASessionStaysOneStream) {
    TestServer t;
    auto first = t.login("zed");
    auto c = t.connect();
    c->send("\xff\xfd\x56");
    const std::string start = "\xff\xfa\x56\xff\xf0";
    const std::size_t at = c->output().find(start);
    ASSERT_NE(at, std::string::npos);
    // Compression starts before the name is known, so the stream belongs to the connection and
    // must survive its move to Zed's session. The password is typed once, as the account exists by
    // now.
    c->type("zed");
    c->type("secret1");
    EXPECT_TRUE(first->closedByServer());
    c->type(".quit");
    ASSERT_TRUE(c->closedByServer());
    bool ended = false;
    const std::string text =
        stripTerminalCodes(inflateAll(c->output().substr(at + start.size()), ended));
    // A stream restarted or dropped at the takeover would not inflate through to its end.
    EXPECT_TRUE(ended);
    EXPECT_NE(text.find("Already logged in..."), std::string::npos);
}

} // namespace
