// The real binary against clients that mean it harm: floods while a password
// is checked, logins that never finish, silent web sockets, password guessing
// and the debris of crashed saves. Other local addresses of 127.0.0.0/8 play
// other machines.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A talker of its own, with settings changed from the installed defaults.
struct Talker {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    explicit Talker(const Settings& settings = {}) {
        installMasterScript(dir.path());
        std::string script = readTextFile(dir.path() + "/master.ap");
        for (const auto& [key, value] : settings)
            script = std::regex_replace(script, std::regex("> " + key + "( *)= *[^\r\n]*"),
                                        "> " + key + "$1= " + value);
        writeTextFile(dir.path() + "/master.ap", script);
        process = std::make_unique<TalkerProcess>(dir.path());
        port = process->port("Main socket");
    }
    TempDir dir;
    std::unique_ptr<TalkerProcess> process;
    int port = 0;
};

void newAccount(int port, const std::string& name) {
    TcpClient c(port);
    ASSERT_TRUE(c.createAccount(name, "secret99"));
    c.line(".quit");
    ASSERT_TRUE(c.closedByServer());
}

// Lines while a password is checked are held, a few of them; a client that
// sends megabytes meanwhile is dropped and the server does not grow.
TEST(HostileClients, AFloodWhilePasswordsAreCheckedCostsNoMemory) {
    Talker t;
    ASSERT_GT(t.port, 0) << t.process->output();
    TcpClient warmUp(t.port);
    ASSERT_TRUE(warmUp.createAccount("warm", "secret99"));
    const long before = t.process->peakMemoryKb();
    ASSERT_GT(before, 0);

    // A new name, a password and a different retype: two hashes a round and
    // never a failed logon.
    TcpClient flood(t.port);
    ASSERT_NE(flood.until("Enter your name: "), "");
    std::string round;
    for (int i = 0; i < 4096; ++i) round += "visitor\r\nabc123\r\nxyz789\r\n";
    std::size_t sent = 0;
    while (sent < 16 * 1024 * 1024 && flood.send(round)) sent += round.size();
    EXPECT_TRUE(flood.closedByServer()) << "sent " << sent;
    EXPECT_TRUE(t.process->waitForOutput("that sent too much while its password was checked"))
        << t.process->output();

    // Everything sent has been taken in once another client is served.
    TcpClient probe(t.port);
    ASSERT_NE(probe.until("Enter your name: "), "");
    const long grown = t.process->peakMemoryKb() - before;
    EXPECT_LT(grown, 16 * 1024) << "kB after " << sent << " bytes";
}

// A login has a deadline from its connect that stray bytes cannot put off.
TEST(HostileClients, ALoginThatNeverFinishesTimesOut) {
    ::setenv("FENMARROW_HEARTBEAT_MS", "500", 1);
    Talker t;
    ::unsetenv("FENMARROW_HEARTBEAT_MS");
    ASSERT_GT(t.port, 0) << t.process->output();

    TcpClient dribbler(t.port, "127.0.2.1");
    ASSERT_NE(dribbler.until("Enter your name: "), "");
    bool timedOut = false;
    for (int i = 0; i < 50 && !timedOut; ++i) {
        dribbler.send("x");
        timedOut = !dribbler.until("Login timeout", 200).empty();
    }
    EXPECT_TRUE(timedOut);
}

TEST(HostileClients, OneAddressHoldsTenLoginsAtMost) {
    Talker t;
    ASSERT_GT(t.port, 0) << t.process->output();
    std::vector<std::unique_ptr<TcpClient>> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<TcpClient>(t.port, "127.0.2.2"));
        ASSERT_NE(held.back()->until("Enter your name: "), "") << i;
    }
    TcpClient eleventh(t.port, "127.0.2.2");
    EXPECT_NE(eleventh.until("Too many connections from your site are logging on"), "");
    EXPECT_TRUE(eleventh.closedByServer());
    TcpClient elsewhere(t.port, "127.0.2.3");
    EXPECT_NE(elsewhere.until("Enter your name: "), "");
}

// Silent sockets from one address take two request slots at most, and those
// for two seconds only: real requests from elsewhere are all answered.
TEST(HostileClients, SilentWebSocketsLeaveRoomForRealRequests) {
    Talker t;
    const int web = t.process->port("HTTP server");
    ASSERT_GT(web, 0) << t.process->output();
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<TcpClient>(web, "127.0.3.1"));
    EXPECT_TRUE(t.process->waitForOutput("Web requests refused"));
    for (int i = 0; i < 5; ++i) {
        TcpClient browser(web);
        browser.send("GET /who HTTP/1.0\r\n\r\n");
        EXPECT_NE(browser.until("Who Port"), "") << "request " << i;
    }
    EXPECT_TRUE(silent[0]->closedByServer(4000)) << "two seconds for the request line";
    const std::string log = t.process->output();
    std::size_t refusals = 0;
    for (std::size_t at = log.find("Web requests refused"); at != std::string::npos;
         at = log.find("Web requests refused", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << "once a minute at most";
}

// Every failed logon is logged with the address; three end the connection;
// an address with ten failures waits two seconds for each further answer.
TEST(HostileClients, PasswordGuessingIsLoggedCutOffAndSlowedDown) {
    Talker t;
    ASSERT_GT(t.port, 0) << t.process->output();
    newAccount(t.port, "bob");
    auto guess = [&](TcpClient& c, const std::string& password) {
        c.line("bob");
        if (c.until("Enter your password: ").empty()) return std::string();
        c.line(password);
        return c.until("Incorrect Password");
    };
    int failures = 0;
    for (int connection = 0; connection < 3; ++connection) {
        TcpClient c(t.port, "127.0.4.1");
        ASSERT_NE(c.until("Enter your name: "), "");
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(guess(c, "wrong" + std::to_string(failures)), "") << failures;
            ++failures;
        }
        EXPECT_TRUE(c.closedByServer()) << "after three wrong passwords";
    }
    EXPECT_TRUE(t.process->waitForOutput("Failed logon for Bob from 127.0.4.1"));
    TcpClient last(t.port, "127.0.4.1");
    ASSERT_NE(last.until("Enter your name: "), "");
    ASSERT_NE(guess(last, "wrong9"), "");
    const auto start = Clock::now();
    ASSERT_NE(guess(last, "wrong10"), "");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));

    auto logged = [&] {
        const std::string& log = t.process->output();
        std::size_t count = 0;
        for (std::size_t at = log.find("Failed logon for Bob from 127.0.4.1");
             at != std::string::npos; at = log.find("Failed logon for Bob", at + 1))
            ++count;
        return count;
    };
    // The logbook's last lines may still be on their way; "\x01" never comes.
    for (int i = 0; i < 50 && logged() < 11; ++i) t.process->waitForOutput("\x01", 100);
    EXPECT_EQ(logged(), 11u);
}

TEST(HostileClients, TemporaryFilesOfCrashedSavesAreRemovedAtStartup) {
    TempDir dir;
    installMasterScript(dir.path());
    {
        TalkerProcess first(dir.path());
        ASSERT_GT(first.port("Main socket"), 0) << first.output();
        first.signal(SIGKILL);
        first.wait();
    }
    for (const char* debris : {"Users/.bob.M.tmpAb3XyZ", "Users/.bob.D.tmp000001",
                               "Rooms/.Lobby.B.tmpQQQQQQ", ".fenmarrow.s.tmpa1b2c3"})
        writeTextFile(dir.path() + "/" + debris, "half a save");
    for (const char* kept : {"Users/.keep", "Users/bob.tmpABCDEF", "Rooms/.tmpABCDEF"})
        writeTextFile(dir.path() + "/" + kept, "not ours");
    TalkerProcess again(dir.path());
    ASSERT_GT(again.port("Main socket"), 0) << again.output();
    EXPECT_TRUE(again.waitForOutput("Removed 2 temporary files of interrupted saves from Users"))
        << again.output();
    EXPECT_TRUE(again.waitForOutput("Removed 1 temporary files of interrupted saves from Rooms"));
    EXPECT_FALSE(fs::exists(dir.path() + "/Users/.bob.M.tmpAb3XyZ"));
    EXPECT_FALSE(fs::exists(dir.path() + "/.fenmarrow.s.tmpa1b2c3"));
    for (const char* kept : {"Users/.keep", "Users/bob.tmpABCDEF", "Rooms/.tmpABCDEF"})
        EXPECT_TRUE(fs::exists(dir.path() + "/" + kept)) << kept;
}

} // namespace
