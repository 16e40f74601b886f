// Colour codes, the room writers and the logbook.
#include <gtest/gtest.h>

#include "core/output.h"
#include "support/testserver.h"

namespace {

TEST(Colours, RenderingAndStripping) {
    struct Case {
        const char* text;
        const char* rendered;
        const char* stripped;
    };
    // A reset goes in front of each CR LF pair, which is why "~RS\r\n" renders as two resets in a
    // row. Codes are case-sensitive, and unknown or cut-off ones stay as plain text both when
    // rendered and when stripped. In "~~FT" the first tilde is literal and the code starts at the
    // second.
    const Case cases[] = {
        {"~OLword~RS\r\n", "\x1b[1mword\x1b[0m\x1b[0m\r\n", "word\r\n"},
        {"~ol lower ~XY none", "~ol lower ~XY none", "~ol lower ~XY none"},
        {"~FR~BWred on white", "\x1b[31m\x1b[47mred on white", "red on white"},
        {"a\r\nb", "a\x1b[0m\r\nb", "a\r\nb"},
        {"ends in ~F", "ends in ~F", "ends in ~F"},
        {"~~FT", "~\x1b[36m", "~"},
        // A CR alone is plain text; codes and line ends far apart in one text.
        {"a\rb\r\nplain run~FGc~", "a\rb\x1b[0m\r\nplain run\x1b[32mc~", "a\rb\r\nplain runc~"},
        {"~\r\n~RS", "~\x1b[0m\r\n\x1b[0m", "~\r\n"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(renderColours(k.text), k.rendered) << k.text;
        EXPECT_EQ(stripColours(k.text), k.stripped) << k.text;
    }
    EXPECT_EQ(visibleLength("~FG~OLab~RS"), 2);
}

TEST(Output, LongTextsReachTelnetUsersWhole) {
    TestServer t;
    auto c = t.login("anna");
    // The received text must equal this exactly, so sending it in pieces may neither lose
    // characters nor add line ends.
    const std::string text = std::string(3000, 'x') + "\r\n";
    sendTo(t.s, text, t.slotOf("Anna"));
    EXPECT_EQ(c->takePlain(), text);
}

TEST(Output, RoomWritersReachListeningUsersInTheRoom) {
    TestServer t;
    auto a = t.login("anna");
    auto b = t.login("bert");
    auto c = t.login("carl");
    auto pending = t.connect();
    // Setting the fields directly puts Carl in another room and stops Bert listening without
    // running any command.
    t.s.users[t.slotOf("Carl")].room = "Bar";
    t.s.users[t.slotOf("Bert")].listening = false;
    // Empties what the logins wrote, so that the comparisons below see only the text of the writer
    // just called.
    a->takePlain();
    b->takePlain();
    c->takePlain();
    pending->takePlain();
    writeRoom(t.s, "Lobby", "~FRhi\r\n");
    EXPECT_EQ(a->takePlain(), "hi\r\n");
    EXPECT_EQ(b->takePlain(), "");
    EXPECT_EQ(c->takePlain(), "");
    // An empty room name means all rooms: Carl in Bar now gets the line too.
    writeRoom(t.s, "", "all\r\n");
    EXPECT_EQ(a->takePlain(), "all\r\n");
    EXPECT_EQ(c->takePlain(), "all\r\n");
    EXPECT_EQ(pending->takePlain(), "") << "connections in login do not listen";
    writeRoomExcept(t.s, "", "not anna\r\n", "Anna");
    EXPECT_EQ(a->takePlain(), "");
    EXPECT_EQ(c->takePlain(), "not anna\r\n");
    // A name that is nobody's room reaches nobody, unlike the empty name.
    writeRoom(t.s, "Garden", "nobody\r\n");
    EXPECT_EQ(a->takePlain() + c->takePlain(), "");
}

TEST(Logbook, SixRecentLinesAndARingOf200) {
    TestServer t;
    t.s.syslog.clear();
    // Seven events go into a list that keeps six, so event 1 drops out and event 2 is at the
    // front.
    for (int i = 1; i <= 7; ++i) logEvent(t.s, "~FRevent " + std::to_string(i));
    ASSERT_EQ(t.s.syslog.size(), 6u);
    EXPECT_EQ(t.s.syslog.front(), "event 2");
    EXPECT_EQ(t.s.statusText, "event 7");
    // logbookPos is the next slot to write. Adding 199 modulo 200 steps back one slot without
    // going negative: position 0 gives 199.
    const int pos = (t.s.logbookPos + 199) % 200;
    EXPECT_EQ(t.s.logbook[pos], "12-20-2026 02:05pm  ~FRevent 7");
    // The console shows the line without codes and puts its own stamp on it.
    EXPECT_EQ(t.console.logLines.back(), "event 7");

    // Switching logging off freezes only the logbook ring; the recent lines and the status text
    // still follow.
    t.s.logging = false;
    const int before = t.s.logbookPos;
    logEvent(t.s, "unlogged");
    EXPECT_EQ(t.s.logbookPos, before);
    EXPECT_EQ(t.s.syslog.back(), "unlogged");
    EXPECT_EQ(t.s.statusText, "unlogged");
    // 250 entries exceed the 200 slots, so the position must wrap at least once wherever it
    // started.
    for (int i = 0; i < 250; ++i) {
        t.s.logging = true;
        logEvent(t.s, "x");
    }
    EXPECT_GE(t.s.logbookPos, 0);
    EXPECT_LT(t.s.logbookPos, 200);
}

} // namespace
