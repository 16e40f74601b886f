// Sites, histories, housekeeping, the logbook, and shutdown and reboot.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/userfile.h"
#include "core/shutdown.h"
#include "core/text.h"
#include "support/testserver.h"

namespace {

// Each test gets a fresh server with Gina logged on and raised to rank 5, enough for the staff
// commands tried here. A test sets up other people with loginFrom() or absent(), sends a command
// through answer(), and compares the whole reply. It then looks at the live slot, the user files
// or the fake loop and console for what the reply does not show.
class SystemCommands : public ::testing::Test {
protected:
    void SetUp() override {
        gina = t.login("gina");
        t.s.users[t.slotOf("Gina")].rank = 5;
    }
    // Runs the login dialogue by hand so that the address can be chosen. The output is taken at
    // the end, so a test starts without the login texts.
    std::unique_ptr<TestClient> loginFrom(const std::string& address, const std::string& name) {
        auto c = t.connect(address);
        c->type(name);
        c->type("secret1");
        // An account that exists is in after one password, while a new one has to repeat it. A
        // slot of 0 after the first password means the login is not finished, so only then is it
        // typed again.
        if (!t.slotOf(properCase(name))) c->type("secret1");
        c->takePlain();
        return c;
    }
    // Writes only a user file, with no connection or slot, which is what the commands find for
    // somebody who is not logged on.
    void absent(const std::string& name, const std::string& site, double lastlogin = 0) {
        UserSlot u;
        u.name = name;
        u.lastsite = site;
        u.desc = "was here once";
        u.lastlogin = lastlogin;
        saveUser(t.s, u);
    }
    // The output is emptied first because logins and broadcasts also land on this client. What is
    // taken afterwards belongs to this one line, with colour codes removed.
    std::string answer(TestClient& c, const std::string& line) {
        c.takePlain();
        c.type(line);
        return c.takePlain();
    }
    std::string answer(const std::string& line) { return answer(*gina, line); }
    // The name must be that of a logged-on user: slot 0 stands for nobody, and the reference would
    // then point there.
    UserSlot& live(const std::string& name) { return t.s.users[t.slotOf(name)]; }
    // Takes the name in lower case, as the user files are named, whatever case the command was
    // given.
    std::string history(const std::string& name) {
        return readTextFile(t.path("Users/" + name + ".His"));
    }

    // Declared before the client, so it is destroyed after it: the client goes while its server
    // still exists.
    TestServer t;
    std::unique_ptr<TestClient> gina;
};

const std::string rule = "+" + std::string(71, '-') + "+\r\n";

TEST_F(SystemCommands, SiteOfLoggedOnAndAbsentUsers) {
    auto anna = loginFrom("10.1.0.5", "anna");
    absent("Carl", "far.example");
    // A logged-on user is answered from the connection and an absent one from the stored last
    // site. The name may be in any case, but a second space is not skipped: ".site  anna" gets the
    // usage line just as a bare ".site" does.
    const std::pair<const char*, const char*> cases[] = {
        {".site anna", "Anna is logged in from 10.1.0.5"},
        {".site CARL", "Carl was last logged in from far.example"},
        {".site", "Usage: site <user>"},
        {".site  anna", "Usage: site <user>"},
        {".site zed", "There is no such beast"},
    };
    for (const auto& [line, reply] : cases)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
}

// Carl is logged on from another network and Erik's stored site differs too, so neither may appear
// in any list. Dora matches but is absent, so she shows only when "all" is given.
TEST_F(SystemCommands, SamesiteListsAbsentMatchesFirstWithAll) {
    auto anna = loginFrom("10.1.0.5", "anna");
    auto bert = loginFrom("10.1.0.9", "bert");
    auto carl = loginFrom("192.0.2.1", "carl");
    absent("Dora", "10.1.7.7");
    absent("Erik", "elsewhere.example");
    const std::string anyone = "     Anna is new here\r\n     Bert is new here\r\n";
    EXPECT_EQ(answer(".samesite site 10.1.*"),
              rule + "Users with the site of 10.1.*\r\n" + anyone + rule);
    EXPECT_EQ(answer(".samesite SITE 10.1.* ALL"),
              rule + "Users with the site of 10.1.*\r\n     Dora was here once\r\n" + anyone +
                  rule);
    EXPECT_EQ(answer(".samesite user anna"),
              rule + "Users with the same site as Anna [10.1.0.5]\r\n     Anna is new here\r\n" +
                  rule);
    // Dora is not logged on, so the site to compare comes from her file, and "all" makes her match
    // herself.
    EXPECT_EQ(answer(".samesite user dora all"),
              rule + "Users with the same site as Dora [10.1.7.7]\r\n     Dora was here once\r\n" +
                  rule);
    const std::pair<const char*, const char*> refusals[] = {
        {".samesite", "Usage: samesite user/site <user>/<site> [all]"},
        {".samesite site", "Usage: samesite user/site <user>/<site> [all]"},
        {".samesite host 10.1.*", "Usage: samesite user/site <user>/<site> [all]"},
        {".samesite user zed", "There is no such beast"},
    };
    for (const auto& [line, reply] : refusals)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
}

TEST_F(SystemCommands, AddhistWritesToAnotherUsersHistory) {
    absent("Bert", "x");
    // Everything after the name is kept as typed, including the double space before "twice".
    EXPECT_EQ(answer(".addhist bert was rude  twice"),
              "You add a comment to Bert's history file\r\n");
    // The search begins at the two spaces before the colour code, so whatever the line starts with
    // is not checked.
    EXPECT_NE(history("bert").find("  ~FBGina adds: ~RSwas rude  twice\r\n"), std::string::npos);
    const std::pair<const char*, const char*> refusals[] = {
        {".addhist bert", "Usage: addhist <username> <comment>"},
        {".addhist zed hello", "There is no such beast"},
        {".addhist GINA hello", "You cannot add to your own history"},
    };
    for (const auto& [line, reply] : refusals)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
}

TEST_F(SystemCommands, HistoryEndsWithOneMoreLineEnd) {
    // The underline is as long as the title: "The History of Bert" has 19 characters.
    const std::string heading = "\r\nThe History of Bert\r\n" + std::string(19, '=') + "\r\n";
    // The three counts cover a part-filled last group, a full one and an empty file. An empty file
    // still gets the heading, unlike a missing one.
    for (int count : {7, 5, 0}) {
        std::string file, shown;
        for (int i = 1; i <= count; ++i) {
            file += "event ~FR" + std::to_string(i) + "\r\n";
            shown += "event " + std::to_string(i) + "\r\n";
        }
        writeTextFile(t.path("Users/bert.His"), file);
        // The history is sent in groups of five, and the last send carries a line end of its own.
        // With 7 lines it holds events 6 and 7, which leaves one extra line end. With 5 or 0 it
        // holds nothing else, so two line ends follow.
        const std::string ending = count % 5 == 0 ? "\r\n\r\n" : "\r\n";
        EXPECT_EQ(answer(".history BERT"), heading + shown + ending) << count;
    }
    // A name with a path in it is refused as unknown, even though bert.His exists by now. A
    // well-formed name without a file gets the other answer.
    const std::pair<const char*, const char*> refusals[] = {
        {".history", "Usage: history <user>"},
        {".history bert carl", "Usage: history <user>"},
        {".history ../bert", "There is no such beast"},
        {".history zed", "Could not find a history file for Zed"},
        {".history bert2", "Could not find a history file for Bert2"},
    };
    for (const auto& [line, reply] : refusals)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
}

TEST_F(SystemCommands, HistoryGoesOutFiveLinesToASend) {
    // A visitor's answers travel as one block per send, so the pieces show.
    live("Gina").remote = true;
    live("Gina").homeLink = gina->conn();
    netlinks(t.s).push_back(linkRecord("Home", "", linkOperational, gina->conn()));
    // Between talkers the text keeps its colour codes and plain "\n" line ends, where a local user
    // gets "\r\n" and no codes.
    const std::string heading = "\n~FYThe History of Bert\n" + std::string(19, '=');
    struct Case {
        int count;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {7, {heading, "event 1\nevent 2\nevent 3\nevent 4\nevent 5", "event 6\nevent 7\n"}},
        {5, {heading, "event 1\nevent 2\nevent 3\nevent 4\nevent 5", "\n"}},
    };
    for (const Case& k : cases) {
        std::string file;
        for (int i = 1; i <= k.count; ++i) file += "event " + std::to_string(i) + "\r\n";
        writeTextFile(t.path("Users/bert.His"), file);
        gina->takePlain();
        gina->type(".history bert");
        const std::string out = gina->takePlain();
        std::vector<std::string> blocks;
        // Cuts the output into the texts between "MSG Gina\n", which is 9 characters, and
        // "\nEMSG\n". The line end before EMSG belongs to the marker, so a block that still ends
        // in "\n" was sent with one of its own.
        for (std::size_t at = 0; (at = out.find("MSG Gina\n", at)) != std::string::npos;) {
            at += 9;
            const std::size_t end = out.find("\nEMSG\n", at);
            ASSERT_NE(end, std::string::npos) << out;
            blocks.push_back(out.substr(at, end - at));
            at = end;
        }
        EXPECT_EQ(blocks, k.blocks) << k.count;
    }
}

TEST_F(SystemCommands, ExpireTogglesTheFlag) {
    absent("Bert", "x");
    EXPECT_EQ(answer(".expire bert"),
              "You have set it so that Bert WILL NOT expire with purge\r\n");
    UserSlot stored;
    // Bert is not logged on, so the flag can only be checked in his file, which is read again
    // after each toggle.
    applyUserData(stored, readTextFile(t.path("Users/bert.D")));
    EXPECT_FALSE(stored.expires);
    EXPECT_EQ(answer(".expire bert"), "You have set it so that Bert WILL expire with purge\r\n");
    applyUserData(stored, readTextFile(t.path("Users/bert.D")));
    EXPECT_TRUE(stored.expires);
    const std::string h = history("bert");
    EXPECT_LT(h.find("Gina ~OL~FMDISABLES~RS expiration with purge\r\n"),
              h.find("Gina ~OL~FMENABLES~RS expiration with purge\r\n"));
    // Needed beside the comparison above: a missing ENABLES line would give npos, the largest
    // position, and the order check would still pass.
    EXPECT_NE(h.find("ENABLES"), std::string::npos);

    // For somebody logged on, the change has to reach the live slot.
    auto anna = t.login("anna");
    EXPECT_EQ(answer(".expire anna"),
              "You have set it so that Anna WILL NOT expire with purge\r\n");
    EXPECT_FALSE(live("Anna").expires);

    EXPECT_EQ(answer(".expire zed"), "There is no such beast\r\n");
    // A refused name must not leave a user file or a history behind.
    EXPECT_FALSE(std::filesystem::exists(t.path("Users/zed.D")));
    EXPECT_FALSE(std::filesystem::exists(t.path("Users/zed.His")));
    EXPECT_EQ(answer(".expire"), "Usage: expire <user>\r\n");
}

// Five accounts exist, the four absent ones and Gina. Olda and Olga are old enough to go, Newt at
// 10 days is not, and three remain.
TEST_F(SystemCommands, PurgeReportsWhatItDid) {
    // Taken from the test server's clock, so the ages are exact whatever the real time is; 86400
    // is a day in seconds.
    const double now = t.clock.localSeconds();
    absent("Olda", "x", now - 100 * 86400.0);
    absent("Olga", "x", now - 50 * 86400.0);
    absent("Newt", "x", now - 10 * 86400.0);
    absent("Kept", "x", now - 100 * 86400.0);
    // Kept is as old as Olda, so the flag alone decides that the account stays.
    answer(".expire kept");
    EXPECT_EQ(answer(".purge"), "\r\nPurging userfiles...\r\nPurge Completed\r\n"
                                "2 users were expunged\r\nThere are now 3 user accounts\r\n\r\n");
    for (const char* name : {"olda", "olga"})
        EXPECT_FALSE(std::filesystem::exists(t.path(std::string("Users/") + name + ".D")));
    for (const char* name : {"newt", "kept", "gina"})
        EXPECT_TRUE(std::filesystem::exists(t.path(std::string("Users/") + name + ".D")));
}

TEST_F(SystemCommands, SyslogShowsTheOldestLineFirst) {
    // Cleared by hand so that nothing logged during the setup shows.
    t.s.logbook = {};
    t.s.logbookPos = 0;
    EXPECT_EQ(answer(".syslog"), "The system logbook is empty.\r\n");
    t.s.logbook[198] = "oldest ~FGline";
    t.s.logbook[199] = "older line";
    t.s.logbook[0] = "newest line";
    // The logbook is a ring whose position marks where the oldest entry may be. Reading starts at
    // 198, goes on to 199, wraps to 0 and skips the empty entries after it.
    t.s.logbookPos = 198;
    EXPECT_EQ(answer(".syslog"), "oldest line\r\nolder line\r\nnewest line\r\n");

    t.s.logbook = {};
    t.s.logbookPos = 0;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        t.s.logbook[i] = "line number " + std::to_string(i) + " of a long logbook";
        expected += t.s.logbook[i] + "\r\n";
    }
    // With entries 0 to 39 filled, reading from 40 passes the empty rest first and then shows all
    // forty, about 1350 characters, without a cut.
    t.s.logbookPos = 40;
    EXPECT_EQ(answer(".syslog"), expected);
}

TEST_F(SystemCommands, ShutdownAndRebootRefusals) {
    // The size check goes by digits and not by value: "00000" is refused just like 12345. A sign
    // or a letter gives the usage line instead.
    const std::pair<const char*, const char*> cases[] = {
        {".shutdown cancel", "A shutdown is not in affect"},
        {".reboot cancel", "A reboot is not in affect"},
        {".shutdown -5", "Usage: shutdown [countdown]|cancel"},
        {".reboot 5s", "Usage: reboot [countdown]|cancel"},
        {".shutdown 12345", "Countdown too big"},
        {".reboot 00000", "Countdown too big"},
    };
    for (const auto& [line, reply] : cases)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
    // A refusal must come before the question, so Gina is not left in the confirm stage and no
    // countdown is stored.
    EXPECT_EQ(live("Gina").stage, stageLoggedOn);
    EXPECT_EQ(t.s.shutdownCountdown, 0);
}

TEST_F(SystemCommands, RemoteUsersCannotStopTheTalker) {
    // A visitor's answers travel to his home talker; here that is his own line.
    live("Gina").remote = true;
    live("Gina").homeLink = gina->conn();
    netlinks(t.s).push_back(linkRecord("Home", "", linkOperational, gina->conn()));
    gina->takePlain();
    gina->type(".shutdown 5");
    const std::string out = gina->takePlain();
    EXPECT_NE(out.find("MSG Gina\nThis command is unavailable to remote users\nEMSG\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(live("Gina").stage, stageLoggedOn);
}

TEST_F(SystemCommands, TheQuestionComesFirst) {
    EXPECT_EQ(answer(".shutdown 5"), "Are you sure you want to shut down the talker?");
    // The countdown is stored as one more than was typed, before the question is answered; the
    // mode stays 0 until a yes.
    EXPECT_EQ(t.s.shutdownCountdown, 6);
    EXPECT_EQ(live("Gina").stage, stageConfirm);
    EXPECT_EQ(live("Gina").confirm, 1);
    EXPECT_EQ(t.s.shutdownMode, 0);
    // With a countdown the log line waits for the answer. Without one, or with 0, it is written
    // when the question is asked, as Anna's reboot and the last command here show.
    EXPECT_FALSE(sawLog(t.console, "has initiated"));

    // A second member of staff may ask his own question meanwhile.
    auto anna = t.login("anna");
    live("Anna").rank = 5;
    EXPECT_EQ(answer(*anna, ".reboot"), "Are you sure you want to reboot the talker?");
    // The countdown belongs to the server and not to the person asking, so Anna's question
    // replaces Gina's 6. What each of them is confirming is kept in their own slot: 1 for a
    // shutdown, 2 for a reboot.
    EXPECT_EQ(t.s.shutdownCountdown, 0);
    EXPECT_TRUE(sawLog(t.console, "Anna has initiated a reboot"));
    EXPECT_EQ(live("Anna").confirm, 2);

    EXPECT_EQ(answer("no"), "");
    EXPECT_EQ(live("Gina").stage, stageLoggedOn);
    EXPECT_EQ(t.s.shutdownMode, 0);
    EXPECT_FALSE(t.loop.shutdownTimerRunning);

    answer(".shutdown 0");
    EXPECT_TRUE(sawLog(t.console, "Gina has initiated a shutdown"));
}

// Gina's question is still open when Anna's reboot is confirmed. Her late "n" may close only her
// own question and must leave the mode, the timer and the running countdown alone.
TEST_F(SystemCommands, AStaleNoLeavesAnotherCountdownAsItWas) {
    auto anna = t.login("anna");
    live("Anna").rank = 5;
    answer(".shutdown 5");
    answer(*anna, ".reboot 30");
    answer(*anna, "y");
    ASSERT_EQ(t.s.shutdownMode, 4);
    answer("n");
    EXPECT_EQ(t.s.shutdownMode, 4);
    EXPECT_TRUE(t.loop.shutdownTimerRunning);
    // A countdown of 30 needs 31 steps, the last one being the close-down. The bound of 32 keeps a
    // countdown that never ends from hanging the test.
    for (int step = 0; step <= 31 && t.loop.quitCalls == 0; ++step) shutdownStep(t.s);
    EXPECT_TRUE(t.loop.rebootRequested);
}

// Takes the client's output and returns the announcements without their 8-character "SYSTEM: "
// prefix. Other lines are dropped, and so is a tail without a line end.
std::vector<std::string> systemLines(TestClient& c) {
    std::vector<std::string> lines;
    std::string text = c.takePlain();
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2))
        if (text.compare(0, 8, "SYSTEM: ") == 0) lines.push_back(text.substr(8, at - 8));
    return lines;
}

TEST_F(SystemCommands, AConfirmedCountdownRunsTickByTickAndClosesDown) {
    struct Case {
        const char* command;
        const char* word;
        const char* initiated;
        bool reboot;
    };
    const Case cases[] = {
        {".shutdown 3", "Shutting down", "*Gina has initiated a shutdown*", false},
        {".reboot 3", "Rebooting", "*Gina has initiated a reboot*", true},
    };
    for (const Case& k : cases) {
        // A close-down ends the server, so each case needs its own. These locals hide the
        // fixture's t and gina.
        TestServer t;
        auto gina = t.login("gina");
        auto anna = t.login("anna");
        t.s.users[t.slotOf("Gina")].rank = 5;
        // Changed only in memory; finding it in the file at the end proves that the close-down
        // saves those still logged on.
        t.s.users[t.slotOf("Anna")].desc = "saved on the way out";
        gina->type(k.command);
        gina->type("Y");
        EXPECT_EQ(t.s.shutdownMode, k.reboot ? 4 : 3);
        EXPECT_TRUE(t.loop.shutdownTimerRunning);
        EXPECT_EQ(anna->takePlain(), std::string(k.initiated) + "\r\n");
        const std::string word = k.word;
        // A countdown of 3 takes four steps: three announcements, then the close-down. The plural
        // stays at "1 seconds".
        const std::vector<std::vector<std::string>> steps = {
            {word + " in 3 seconds"}, {word + " in 2 seconds"}, {word + " in 1 seconds"}};
        for (const auto& expected : steps) {
            shutdownStep(t.s);
            EXPECT_EQ(systemLines(*anna), expected);
            EXPECT_EQ(t.loop.quitCalls, 0);
        }
        // This one step announces NOW, closes both connections, asks the loop to quit once and
        // sets the mode back to 0.
        shutdownStep(t.s);
        const std::string last = anna->plain();
        EXPECT_NE(last.find("SYSTEM: " + word + " NOW!\r\n"), std::string::npos);
        EXPECT_NE(last.find("PROGRAM TERMINATING... SHUTTING DOWN NOW!"), std::string::npos);
        EXPECT_TRUE(anna->closedByServer());
        EXPECT_TRUE(gina->closedByServer());
        EXPECT_EQ(t.loop.quitCalls, 1);
        EXPECT_EQ(t.loop.rebootRequested, k.reboot);
        EXPECT_EQ(t.s.shutdownMode, 0);
        EXPECT_NE(readTextFile(t.path("Users/anna.D")).find("desc      = saved on the way out"),
                  std::string::npos);
    }
}

TEST_F(SystemCommands, CancelStopsOnlyItsOwnCountdown) {
    auto anna = t.login("anna");
    answer(".reboot 30");
    answer("yes");
    ASSERT_EQ(t.s.shutdownMode, 4);
    shutdownStep(t.s);
    // While a reboot is running, mode 4, even another ".reboot" is refused, and cancelling the
    // other kind gets the same answer.
    const std::pair<const char*, const char*> busy[] = {
        {".shutdown", "A reboot is already in affect"},
        {".shutdown cancel", "A reboot is already in affect"},
        {".reboot 10", "A reboot is already in affect"},
    };
    for (const auto& [line, reply] : busy)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
    anna->takePlain();
    answer(".reboot cancel");
    // The notice goes to everybody, so it is checked on Anna and not on the one who cancelled.
    EXPECT_EQ(anna->takePlain(), "Reboot has been canceled\r\n");
    EXPECT_TRUE(sawLog(t.console, "Gina has canceled the reboot"));
    EXPECT_EQ(t.s.shutdownMode, 0);
    // The countdown and the timer have to be cleared with the mode, so that the shutdown below can
    // start afresh.
    EXPECT_EQ(t.s.shutdownCountdown, 0);
    EXPECT_FALSE(t.loop.shutdownTimerRunning);

    answer(".shutdown 20");
    answer("y");
    ASSERT_EQ(t.s.shutdownMode, 3);
    EXPECT_EQ(answer(".reboot cancel"), "A shutdown is already in affect\r\n");
    EXPECT_EQ(answer(".reboot"), "A shutdown is already in affect\r\n");
    anna->takePlain();
    answer(".shutdown CANCEL");
    EXPECT_EQ(anna->takePlain(), "Shutdown has been canceled\r\n");
    EXPECT_TRUE(sawLog(t.console, "Gina has canceled the shutdown"));
    EXPECT_EQ(t.s.shutdownMode, 0);
    EXPECT_EQ(t.loop.quitCalls, 0);
}

} // namespace
