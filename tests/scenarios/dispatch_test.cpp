// Dispatch by abbreviation in table order, levels and shortcut characters.
#include <gtest/gtest.h>

#include "core/commandtable.h"
#include "netlink/links.h"
#include "support/testserver.h"

namespace {

// Sends typed lines through a logged-in client and checks which handler they reach and with what
// text. Handlers are swapped for recorders that write to this string, which the tests share; typed
// empties it, sends a line at a chosen rank and returns it, so an empty result means that no
// recorder ran. Refusals and screens are read from the client's output, which is usually drained
// first so that older text cannot match.
std::string lastCommand;

// Keeps the word as it was typed, not the full command name: ".sho loud" gives "sho|loud" and
// ".SAY hi" gives "SAY|hi".
void recordCommand(Server&, int, const CommandCall& call) {
    lastCommand = call.words[0] + "|" + call.args;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        client = t.login("anna");
        slot = t.slotOf("Anna");
        for (const char* name : {"say", "shout", "shutdown", "emote", "tell", "commands", "quit"})
            setHandler(t.s, name, recordCommand);
        lastCommand.clear();
    }
    // The rank is written straight into the user record, so one login serves every level, and it
    // stays in force until the next call.
    std::string typed(int rank, const std::string& line) {
        t.s.users[slot].rank = rank;
        lastCommand.clear();
        client->type(line);
        return lastCommand;
    }
    TestServer t;
    std::unique_ptr<TestClient> client;
    int slot = 0;
};

// Only the first entry that a word begins is tried, and its level decides. At rank 5 ".sh" runs
// shutdown; at rank 4 it is refused, although shout, further down the table, would be within
// reach. ".sho" no longer begins shutdown and so gets to shout.
TEST_F(Dispatch, AbbreviationsResolveInTableOrder) {
    struct Case {
        int rank;
        const char* line;
        const char* ran; // "" when refused
    };
    const Case cases[] = {
        {5, ".s hello", "s|hello"},
        {5, ".sho loud", "sho|loud"},
        {5, ".sh", "sh|"},
        {4, ".sh", ""},
        {4, ".shu", ""},
        {4, ".shutdown", ""},
        {1, ".SAY hi", "SAY|hi"},
        {1, ".sayx hi", ""},
        {1, ".e waves", "e|waves"},
        {1, ".t bob hi", "t|bob hi"},
        {1, ".c", "c|"},
        {1, ". word", "|word"},
    };
    for (const Case& k : cases) {
        client->takePlain();
        const std::string ran = typed(k.rank, k.line);
        EXPECT_EQ(ran, k.ran) << k.line;
        if (std::string(k.ran).empty() && std::string(k.line)[0] == '.')
            EXPECT_EQ(client->takePlain(), "Invalid command\r\n") << k.line;
    }
}

// A plain line reaches say with its outer spaces trimmed, while emote is given the whole line with
// the ; or : still in front. The @ line is left to the real who handler and judged by its screen.
TEST_F(Dispatch, ShortcutsRunTheirCommands) {
    setHandler(t.s, "say",
               [](Server&, int, const CommandCall& c) { lastCommand = "say:" + c.args; });
    setHandler(t.s, "emote",
               [](Server&, int, const CommandCall& c) { lastCommand = "emote:" + c.args; });
    EXPECT_EQ(typed(1, "  hello there  "), "say:hello there");
    EXPECT_EQ(typed(1, ";waves"), "emote:;waves");
    EXPECT_EQ(typed(1, ":grins"), "emote::grins");
    client->takePlain();
    typed(1, "@");
    EXPECT_TRUE(client->saw("Current users on"));
}

// An empty word begins every name, so it matches quit, the first entry of the table, and "word"
// becomes the argument.
TEST_F(Dispatch, DotAndASpaceRunsQuit) {
    setHandler(t.s, "quit",
               [](Server&, int, const CommandCall& c) { lastCommand = "quit:" + c.args; });
    EXPECT_EQ(typed(1, ". word"), "quit:word");
}

// The away slot and the link record must hold the same connection number. Each line then leaves as
// an ACT with the command spelled out: a plain line becomes say, ";waves" becomes "emote waves"
// without its mark, and an empty line becomes NL. The empty result from typed shows that no
// recorder ran here as well.
TEST_F(Dispatch, VisitorsAwayHaveTheirLinesSentOverTheLink) {
    const int link = t.sockets.connectTo("away.test", 2001);
    t.sockets.completeConnect(link);
    awaySlot(t.s, slot).link = link;
    netlinks(t.s).push_back(linkRecord("Away", "", linkOperational, link));
    const std::pair<const char*, const char*> cases[] = {
        {"hello there", "ACT Anna say hello there\n"},
        {"", "ACT Anna NL\n"},
        {".look", "ACT Anna look\n"},
        {";waves", "ACT Anna emote waves\n"},
        {"@", "ACT Anna who\n"},
    };
    for (const auto& [line, act] : cases) {
        t.sockets.takeOutput(link);
        EXPECT_EQ(typed(1, line), "") << '"' << line << '"';
        EXPECT_EQ(t.sockets.takeOutput(link), act) << '"' << line << '"';
    }
}

// Of the two system entries the one at level 3 comes first and decides, so rank 2 is refused
// instead of falling through to the later one at level 2.
TEST_F(Dispatch, SystemIsForStaffOnly) {
    client->takePlain();
    typed(2, ".system");
    EXPECT_EQ(client->takePlain(), "Invalid command\r\n");
    typed(3, ".sys");
    const std::string out = client->takePlain();
    EXPECT_NE(out.find("Fenmarrow System Information"), std::string::npos) << out;
    EXPECT_NE(out.find("   Local Port:   2000                     Netlink Port: 2001\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Current Users: 1\r\n"), std::string::npos);
    EXPECT_NE(out.find(" Max Users: 100\r\n"), std::string::npos);
}

// The entry stays in the table and still matches; with no handler to call, the user gets a notice
// that differs from the one for an unknown word.
TEST_F(Dispatch, CommandsWithoutHandlersSaySo) {
    setHandler(t.s, "nuke", nullptr);
    client->takePlain();
    typed(5, ".nuke bob");
    EXPECT_EQ(client->takePlain(), "That command is not available yet\r\n");
}

TEST_F(Dispatch, SwearFilterRefusesOrStars) {
    writeTextFile(t.path("Misc/Swears.S"), "darn\r\n");
    t.s.swears = {"darn"};
    setHandler(t.s, "say",
               [](Server&, int, const CommandCall& c) { lastCommand = "say:" + c.args; });
    t.s.config.swear_ban = 1;
    EXPECT_EQ(typed(1, "oh darn it"), "say:oh **** it");
    t.s.config.swear_ban = 2;
    // At 2 the whole line is refused, where 1 only stars the word. Colour codes inside the word do
    // not hide it, "darns" counts because it contains it, and lines with a dot or a shortcut are
    // checked like plain ones.
    for (const char* line : {".tell bob oh ~FRda~RSrn", "oh darn", ";darns", "@darn"}) {
        client->takePlain();
        EXPECT_EQ(typed(1, line), "") << line;
        EXPECT_EQ(client->takePlain(), "Swearing is not allowed here\r\n") << line;
    }
}

} // namespace
