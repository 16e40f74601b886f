// The countdown and the close-down that saves everyone.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/shutdown.h"
#include "support/testserver.h"

namespace {

// The users are caught in different states: logged on, at a question, in the editor, and one
// connection that has not given a name. The descriptions are changed only in memory, so finding
// them in the account files proves that the close-down itself saved them.
TEST(CloseDown, EveryLoggedOnUserIsToldDroppedAndSaved) {
    TestServer t;
    auto a = t.login("anna");
    auto b = t.login("bert");
    auto pending = t.connect();
    t.s.users[t.slotOf("Anna")].desc = "saved at exit";
    t.s.users[t.slotOf("Bert")].stage = stageConfirm; // at a yes/no question
    auto writer = t.login("carl");
    t.s.users[t.slotOf("Carl")].stage = stageEditor;
    // With listening off, Carl is checked only for being closed and saved, not for having seen the
    // announcement.
    t.s.users[t.slotOf("Carl")].listening = false;
    t.s.users[t.slotOf("Carl")].desc = "was writing";
    closeDown(t.s);
    EXPECT_TRUE(writer->closedByServer());
    EXPECT_NE(readTextFile(t.path("Users/carl.D")).find("desc      = was writing"),
              std::string::npos);
    EXPECT_TRUE(a->saw("PROGRAM TERMINATING... SHUTTING DOWN NOW!"));
    EXPECT_TRUE(a->closedByServer());
    EXPECT_TRUE(b->closedByServer());
    EXPECT_NE(readTextFile(t.path("Users/anna.D")).find("desc      = saved at exit"),
              std::string::npos);
    EXPECT_TRUE(sawLog(t.console, "Bert has disconnected"));
    EXPECT_FALSE(t.sockets.isListening(telnetListener));
    EXPECT_EQ(t.loop.quitCalls, 1);
    // The shutdown mode was never set to 4 here, so the loop is asked to quit without a reboot.
    EXPECT_FALSE(t.loop.rebootRequested);
}

// Takes the client's pending output and returns the text of its system lines without the prefix:
// "SYSTEM: Rebooting NOW!" gives "Rebooting NOW!". Text after the last line end is dropped.
std::vector<std::string> warnings(TestClient& c) {
    std::vector<std::string> lines;
    std::string text = c.takePlain();
    // The loop step erases the line together with its two-byte end. A matching prefix contains no
    // line break, so the position found is at least 8 and the subtraction cannot wrap.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2))
        if (text.compare(0, 8, "SYSTEM: ") == 0) lines.push_back(text.substr(8, at - 8));
    return lines;
}

TEST(CloseDown, CountdownWarnsAtTheSpecifiedSeconds) {
    struct Case {
        int mode;
        int seconds;
        std::vector<std::string> first;
    };
    // Mode 3 shuts down and mode 4 reboots. Each list holds only the opening warnings; the final
    // ones are checked separately below.
    const Case cases[] = {
        {3, 10, {"Shutting down in 10 seconds", "Shutting down in 9 seconds"}},
        {3,
         90,
         {"Shutting down in one minute", "Shutting down in 30 seconds",
          "Shutting down in 10 seconds"}},
        {4, 0, {"Rebooting NOW!"}},
    };
    for (const Case& k : cases) {
        TestServer t;
        auto c = t.login("carl");
        t.s.shutdownMode = k.mode;
        // A step counts down before it warns, so the start is one higher than the first number
        // announced: 11 gives "in 10 seconds" on the first step. Zero stays zero, and its single
        // step announces NOW at once.
        t.s.shutdownCountdown = k.seconds == 0 ? 0 : k.seconds + 1;
        startCountdown(t.s);
        EXPECT_TRUE(t.loop.shutdownTimerRunning);
        // Clears the logon text and whatever starting the countdown sent, so that only the steps'
        // own warnings are collected.
        c->takePlain();
        std::vector<std::string> seen;
        // From 11 it takes eleven steps to announce 10 down to 1 and then NOW, hence seconds + 1.
        // The loop also stops as soon as the server asks to quit.
        for (int step = 0; step < k.seconds + 1 && t.loop.quitCalls == 0; ++step) {
            shutdownStep(t.s);
            for (auto& w : warnings(*c)) seen.push_back(w);
        }
        // This stops the test if there are too few warnings, so the indexing below stays within
        // the list.
        ASSERT_GE(seen.size(), k.first.size()) << k.seconds;
        for (std::size_t i = 0; i < k.first.size(); ++i) EXPECT_EQ(seen[i], k.first[i]);
        const std::string word = k.mode == 3 ? "Shutting down" : "Rebooting";
        EXPECT_EQ(seen.back(), word + " NOW!");
        // The unit stays plural even for one second. The zero-second case has a single warning and
        // therefore no second-to-last entry.
        if (k.seconds > 0) EXPECT_EQ(seen[seen.size() - 2], word + " in 1 seconds");
        EXPECT_EQ(t.loop.quitCalls, 1);
        EXPECT_EQ(t.loop.rebootRequested, k.mode == 4);
    }
}

TEST(CloseDown, ConfirmedShutdownStartsTheCountdown) {
    TestServer t;
    auto c = t.login("dora");
    auto other = t.login("emil");
    const int slot = t.slotOf("Dora");
    // Setting the stage and the question number puts the user at the question without typing the
    // command that asks it. Question 1 is the shutdown and 2 the reboot.
    t.s.users[slot].stage = stageConfirm;
    t.s.users[slot].confirm = 1;
    c->type("nope");
    EXPECT_EQ(t.s.shutdownMode, 0);
    EXPECT_FALSE(t.loop.shutdownTimerRunning);
    // Any answer ends the question and returns the user to the logged-on stage, so the stage has
    // to be set again before the next answer.
    t.s.users[slot].stage = stageConfirm;
    t.s.users[slot].confirm = 2;
    c->type("yes");
    EXPECT_EQ(t.s.shutdownMode, 4);
    EXPECT_TRUE(t.loop.shutdownTimerRunning);
    EXPECT_TRUE(other->saw("*Dora has initiated a reboot*"));
    cancelCountdown(t.s);
    EXPECT_FALSE(t.loop.shutdownTimerRunning);
    EXPECT_EQ(t.s.shutdownMode, 0);
}

// The whole line must match, so "ye", "yess" and "yes please" all count as a refusal. Every answer
// gets its own server, because a confirmed one leaves a countdown running.
TEST(CloseDown, OnlyYOrYesInAnyCaseConfirms) {
    const std::pair<const char*, bool> answers[] = {
        {"Y", true}, {"y", true},   {"YES", true},         {"yEs", true},   {"ye", false},
        {"", false}, {"no", false}, {"yes please", false}, {"yess", false}, {"ok", false},
    };
    for (const auto& [answer, confirms] : answers) {
        TestServer t;
        auto c = t.login("dora");
        const int slot = t.slotOf("Dora");
        t.s.users[slot].stage = stageConfirm;
        t.s.users[slot].confirm = 1;
        c->type(answer);
        EXPECT_EQ(t.s.shutdownMode, confirms ? 3 : 0) << '"' << answer << '"';
        EXPECT_EQ(t.loop.shutdownTimerRunning, confirms) << '"' << answer << '"';
        EXPECT_EQ(t.s.users[slot].stage, stageLoggedOn) << '"' << answer << '"';
    }
}

TEST(CloseDown, ConfirmedSuicideDeletesTheAccount) {
    TestServer t;
    auto c = t.login("finn");
    auto other = t.login("gwen");
    const int slot = t.slotOf("Finn");
    t.s.users[slot].stage = stageConfirm;
    t.s.users[slot].confirm = 3;
    // Empties the output so that the reply to the refusal can be compared exactly.
    c->takePlain();
    c->type("n");
    EXPECT_EQ(c->takePlain(), "\r\nGood choice\r\n");
    // The refusal left both the account and the connection in place, so the same session can be
    // asked again.
    t.s.users[slot].stage = stageConfirm;
    t.s.users[slot].confirm = 3;
    c->type("Y");
    EXPECT_TRUE(c->saw("So long\r\nHave a nice life\a"));
    EXPECT_TRUE(c->closedByServer());
    EXPECT_TRUE(other->saw("Finn commits suicide"));
    // Leaving normally saves the account. Here it must not, or the deleted file would come back.
    EXPECT_FALSE(std::filesystem::exists(t.path("Users/finn.D")));
    EXPECT_FALSE(std::filesystem::exists(t.path("Users/finn.His")));
}

} // namespace
