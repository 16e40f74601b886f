// The login dialogue, as a telnet user goes through it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accounts/userfile.h"
#include "core/files.h"
#include "support/testserver.h"

namespace {

TEST(Login, NewAccountIsCreatedAndComesBack) {
    TestServer t;
    auto c = t.connect();
    EXPECT_TRUE(c->saw("Welcome to Testmarrow"));
    EXPECT_TRUE(c->saw("Enter your name: "));
    c->takePlain();
    c->type("aNNa");
    EXPECT_EQ(c->takePlain(), "New user...\r\nEnter your password: ");
    c->type("secret1");
    const std::string rules = c->takePlain();
    EXPECT_NE(rules.find("Be kind\r\nbe brief\r\nNo spam, ever\r\n"), std::string::npos) << rules;
    EXPECT_NE(rules.find("Please retype your password: "), std::string::npos);
    c->type("secret1");
    const std::string logon = c->takePlain();
    EXPECT_EQ(logon.rfind("\r\nLogon success!\r\n\r\n\r\n", 0), 0u) << logon;
    EXPECT_NE(logon.find("Room: Lobby"), std::string::npos);
    EXPECT_NE(logon.find("A plain lobby."), std::string::npos);

    int slot = t.slotOf("Anna");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(t.s.users[slot].rank, 1);
    // What is stored before he leaves is what a crash would leave behind.
    const std::string stored = readTextFile(t.path("Users/anna.D"));
    EXPECT_NE(stored.find("lastlogin = " + formatSeconds(t.clock.localSeconds()) + "\r\n"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("rank      = 1\r\n"), std::string::npos) << stored;
    EXPECT_NE(readTextFile(t.path("Users/anna.His")).find("Account was initially created"),
              std::string::npos);
    EXPECT_TRUE(sawLog(t.console, "New user, Anna, logged on from 127.0.0.1"));

    c->type(".quit");
    EXPECT_TRUE(c->closedByServer());
    EXPECT_EQ(t.slotOf("Anna"), 0);

    auto again = t.connect();
    again->takePlain();
    again->type("anna");
    EXPECT_EQ(again->takePlain(), "Enter your password: ");
    again->type("secret1");
    EXPECT_TRUE(again->saw("Logon success!"));
    slot = t.slotOf("Anna");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(t.s.users[slot].logins, 2);
    EXPECT_EQ(t.s.users[slot].rank, 1);
}

TEST(Login, PasswordTurnsBackToTheNamePrompt) {
    struct Case {
        const char* password;
        const char* retype; // nullptr for an existing account
        const char* answer;
    };
    const Case cases[] = {
        {"ab", nullptr, "\r\nMust enter a valid password\r\nEnter your name: "},
        {"has space", nullptr,
         "\r\nMust enter a valid password... Numbers and letters only\r\n"
         "Enter your name: "},
        {"wrong1", nullptr, "\r\nIncorrect Password\r\nEnter your name: "},
        {"Secret1", nullptr, "\r\nIncorrect Password\r\nEnter your name: "},
    };
    for (const Case& k : cases) {
        TestServer t;
        t.makeAccount("bert", 1);
        auto c = t.connect();
        c->type("bert");
        c->takePlain();
        c->type(k.password);
        EXPECT_EQ(c->takePlain(), k.answer) << k.password;
        EXPECT_EQ(t.s.users[1].stage, stageName);
        c->type("bert");
        c->type("secret1");
        EXPECT_TRUE(c->saw("Logon success!")) << k.password;
    }
}

TEST(Login, RetypedPasswordMustMatch) {
    TestServer t;
    auto c = t.connect();
    c->type("carla");
    c->type("first1");
    c->takePlain();
    c->type("second2");
    EXPECT_EQ(c->takePlain(), "\r\nPasswords do not match\r\nEnter your name: ");
    EXPECT_FALSE(fileExists(t.path("Users/carla.D")));
    EXPECT_EQ(t.s.users[1].stage, stageName);
}

TEST(Login, NamePromptAnswers) {
    TestServer t;
    writeTextFile(t.path("Misc/BannedUsers.S"), "bad*\r\n");
    auto c = t.connect();
    c->takePlain();
    c->type("ab");
    EXPECT_EQ(c->takePlain(), "Enter your name: ");
    c->type("abc1");
    EXPECT_EQ(c->takePlain(), "Enter your name: ");
    c->type("badger");
    EXPECT_EQ(c->takePlain(), "This account has been frozen\r\nEnter your name: ");
    c->type("WHO");
    const std::string who = c->takePlain();
    EXPECT_NE(who.find("Current users on Sunday 20th December 2026 at 14:05"), std::string::npos)
        << who;
    EXPECT_EQ(who.substr(who.size() - 17), "Enter your name: ");
    c->type("quit");
    EXPECT_EQ(c->takePlain(), "Abandoning login\r\n");
    EXPECT_TRUE(c->closedByServer());
}

// The client echoes neither the hidden password nor its Enter, so the
// server's answer to each must begin with a line end of its own.
TEST(Login, EchoIsOffForThePasswordAndItsLineIsEnded) {
    TestServer t;
    auto c = t.connect();
    c->type("dora");
    EXPECT_NE(c->output().find("\xff\xfb\x01"), std::string::npos);
    c->send("\xff\xfd\x01"); // the client agrees, as telnet does
    std::size_t seen = c->output().size();
    c->type("pass12");
    EXPECT_EQ(c->output().substr(seen, 2), "\r\n");
    seen = c->output().size();
    c->type("pass12");
    EXPECT_EQ(c->output().substr(seen, 2), "\r\n");
    EXPECT_NE(c->output().find("\xff\xfc\x01", seen), std::string::npos);
}

TEST(Login, SecondLoginTakesTheSessionOver) {
    TestServer t;
    auto first = t.login("emil");
    auto watcher = t.login("fred");
    const int oldSlot = t.slotOf("Emil");
    t.s.users[oldSlot].room = "Bar";
    t.s.users[oldSlot].desc = "kept this";
    first->takePlain();
    watcher->takePlain();

    auto second = t.connect();
    second->type("emil");
    second->type("secret1");
    EXPECT_TRUE(first->saw("Switching sessions..."));
    EXPECT_TRUE(first->closedByServer());
    EXPECT_TRUE(second->saw("Already logged in..."));
    const int slot = t.slotOf("Emil");
    ASSERT_GT(slot, 0);
    EXPECT_NE(slot, oldSlot);
    EXPECT_EQ(t.s.users[slot].room, "Bar");
    EXPECT_EQ(t.s.users[slot].desc, "kept this");
    EXPECT_TRUE(watcher->saw("Leaving: Emil kept this"));
    EXPECT_TRUE(watcher->saw("Entering: Emil"));

    // The console's rows follow: the old row goes, the new one keeps its place.
    EXPECT_EQ(t.s.connectionsList, (std::vector<std::string>{"Fred", "Emil"}));
    second->type(".quit");
    EXPECT_EQ(t.s.connectionsList, std::vector<std::string>{"Fred"});
}

// In a wave of logons each announcement is held to share its sends with the
// next; the logon that leaves none being checked lets them all go.
TEST(Login, AnnouncementsWhileOthersAreCheckedAreHeldForTheLastLogon) {
    TestServer t;
    auto watcher = t.login("fred");
    t.makeAccount("gina", 2);
    t.makeAccount("hugo", 2);
    t.hasher.deferred = true;
    const int releases = t.sockets.releases;
    auto gina = t.connect("10.1.0.1");
    gina->type("gina");
    gina->type("secret1");
    auto hugo = t.connect("10.1.0.2");
    hugo->type("hugo");
    hugo->type("secret1");
    ASSERT_TRUE(t.hasher.runNext());
    EXPECT_TRUE(watcher->saw("Entering: Gina"));
    EXPECT_EQ(t.sockets.heldWrites(watcher->conn()), 1) << "Hugo's password is being checked";
    EXPECT_EQ(t.sockets.releases, releases);
    ASSERT_TRUE(t.hasher.runNext());
    EXPECT_TRUE(watcher->saw("Entering: Hugo"));
    EXPECT_EQ(t.sockets.heldWrites(watcher->conn()), 1);
    EXPECT_EQ(t.sockets.releases, releases + 1);
}

TEST(Login, LinesTypedWhileThePasswordIsCheckedWaitTheirTurn) {
    TestServer t;
    t.makeAccount("gina", 2);
    t.hasher.deferred = true;
    auto c = t.connect();
    c->type("gina");
    c->send("secret1\r\n.cls\r\n.who\r\n");
    EXPECT_EQ(t.s.users[1].stage, stagePassword);
    c->takePlain();
    t.hasher.runPending();
    const std::string out = c->takePlain();
    const auto logon = out.find("Logon success!");
    const auto who = out.find("Current users on");
    ASSERT_NE(logon, std::string::npos) << out;
    ASSERT_NE(who, std::string::npos) << out;
    EXPECT_LT(logon, who);
}

// The queue holds at least 32, and six for every hash the hasher works on at
// once, so that its hashers never wait on a busy loop.
TEST(Login, TheHashQueueIsBoundedAndALogonThatFindsItFullMayTryAgain) {
    for (const auto [hashers, limit] : {std::pair{1, 32}, std::pair{10, 60}}) {
        SCOPED_TRACE(std::to_string(hashers) + " at once");
        TestServer t("maxUsers = 200\r\n");
        t.hasher.deferred = true;
        t.hasher.hashers = hashers;
        std::vector<std::unique_ptr<TestClient>> waiting;
        for (int i = 0; i < limit; ++i) {
            waiting.push_back(t.connect("10.9.0." + std::to_string(i)));
            waiting.back()->send("newbie\r\nabc123\r\n");
            ASSERT_FALSE(waiting.back()->saw("Too many logons at once")) << i;
        }
        EXPECT_EQ(t.hasher.pendingCount(), limit);
        // Past the limit a logon waits for a place; one from an address that
        // already holds its share of the places is told to wait until its own
        // hash is answered.
        auto queued = t.connect("10.9.1.1");
        queued->send("queued\r\nabc123\r\n");
        EXPECT_FALSE(queued->saw("Too many logons at once"));
        EXPECT_EQ(t.hasher.pendingCount(), limit);
        auto late = t.connect("10.9.0.0");
        late->send("latecomer\r\nabc123\r\n");
        EXPECT_EQ(t.hasher.pendingCount(), limit);
        EXPECT_TRUE(late->saw(
            "Too many logons at once... Try again in a moment\r\nEnter your password: "));
        EXPECT_FALSE(late->closedByServer());
        t.hasher.runNext();
        EXPECT_EQ(t.hasher.pendingCount(), limit) << "the queued one took the place";
        t.hasher.runNext();
        late->type("abc123");
        EXPECT_EQ(t.hasher.pendingCount(), limit);
        t.hasher.runPending();
        EXPECT_TRUE(queued->saw("Please retype your password: "));
        EXPECT_TRUE(late->saw("Please retype your password: "));
    }
}

// Many guessing connections from a few addresses take only their share of
// the hash queue: a logon from another address is not turned away, and takes
// the first place that comes free.
TEST(Login, EachAddressHasAFairShareOfTheHashQueue) {
    TestServer t("maxUsers = 200\r\n");
    t.hasher.deferred = true;
    std::vector<std::unique_ptr<TestClient>> guessers;
    int refused = 0;
    for (int address = 0; address < 8; ++address)
        for (int i = 0; i < 10; ++i) {
            guessers.push_back(t.connect("10.8.0." + std::to_string(address)));
            guessers.back()->send("newbie\r\nabc123\r\n");
            if (guessers.back()->saw("Too many logons at once")) ++refused;
        }
    EXPECT_EQ(t.hasher.pendingCount(), hashQueueLimit(t.s));
    EXPECT_GT(refused, 0);

    auto real = t.connect("10.8.1.1");
    real->send("realuser\r\nabc123\r\n");
    EXPECT_FALSE(real->saw("Too many logons at once"));
    int ahead = 0;
    while (!real->saw("Please retype your password: ") && t.hasher.runNext()) ++ahead;
    EXPECT_LE(ahead, hashQueueLimit(t.s) + 8) << "behind those already hashing and one of each";

    // A connection that leaves while its hash waits gives its place up.
    auto leaving = t.connect("10.8.1.2");
    leaving->send("leaver\r\nabc123\r\n");
    leaving->close();
    const int pending = t.hasher.pendingCount();
    t.hasher.runNext();
    EXPECT_EQ(t.hasher.pendingCount(), pending - 1);
}

// Sockets that never log on, spread over many addresses, may hold only half
// of the slots; those logged on are not counted against them.
TEST(Login, ConnectionsStillLoggingOnHoldAtMostHalfTheSlots) {
    TestServer t("maxUsers = 100\r\n");
    std::vector<std::unique_ptr<TestClient>> on;
    for (int i = 0; i < 20; ++i) on.push_back(t.login("user" + std::string(1, char('a' + i))));
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int address = 0; address < 10; ++address)
        for (int i = 0; i < 5; ++i) {
            idle.push_back(t.connect("10.7.0." + std::to_string(address)));
            ASSERT_FALSE(idle.back()->closedByServer()) << address << " " << i;
        }
    auto refused = t.connect("10.7.1.1");
    EXPECT_TRUE(refused->saw("Too many people are logging on at once... Try again later\r\n"));
    EXPECT_TRUE(refused->closedByServer());

    // One of them logs on: his place in the dialogue is free again.
    idle.front()->type("newcomer");
    idle.front()->type("secret1");
    idle.front()->type("secret1");
    ASSERT_NE(t.slotOf("Newcomer"), 0);
    auto next = t.connect("10.7.1.2");
    EXPECT_FALSE(next->closedByServer());
    EXPECT_TRUE(next->saw("Enter your name: "));
}

TEST(Login, ArrivalIsAnnouncedToOthers) {
    TestServer t;
    auto watcher = t.login("hugo");
    auto c = t.login("ines");
    EXPECT_TRUE(watcher->saw("Entering: Ines is new here\a"));
    EXPECT_FALSE(c->saw("Entering: Ines"));
}

TEST(Login, DotAfterNewLoginRepeatsNothing) {
    TestServer t;
    auto c = t.login("jack");
    c->type(".");
    EXPECT_EQ(c->takePlain(), "");
}

} // namespace
