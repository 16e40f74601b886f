// The real binary from an empty directory, reached over real TCP.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// Follows one user through a first run: the talker creates its settings from the master script,
// zelda makes an account prompt by prompt, leaves and comes back, and SIGTERM closes the talker
// while she is on. Her account file is read last, to see what was saved.
TEST(EndToEnd, FirstRunNewUserComesBackAndSigtermSaves) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    EXPECT_TRUE(talker.waitForOutput("Server is booting"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/fenmarrow.s"));

    {
        TcpClient c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_NE(c.until("Enter your name: "), "");
        c.line("zelda");
        ASSERT_NE(c.until("Enter your password: "), "");
        c.line("triforce1");
        ASSERT_NE(c.until("Please retype your password: "), "");
        c.line("triforce1");
        ASSERT_NE(c.until("Current topic: "), "") << talker.output();
        c.line(".who");
        EXPECT_NE(c.until("Zelda"), "");
        c.line(".look");
        EXPECT_NE(c.until("You are all alone here"), "");
        c.line(".rules");
        EXPECT_NE(c.until("\r\n"), "");
        c.line(".system");
        EXPECT_NE(c.until("Invalid command"), "");
        c.line(".quit");
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_TRUE(talker.waitForOutput("Zelda has disconnected"));

    TcpClient again(port);
    again.until("Enter your name: ");
    // The account was made as "zelda"; the capital letter must lead to the same one.
    again.line("Zelda");
    again.until("Enter your password: ");
    again.line("triforce1");
    ASSERT_NE(again.until("Logon success!"), "");
    again.line(".who");
    // Waiting for the answer makes sure she is fully logged on when the signal comes.
    again.until("Current users on");

    talker.signal(SIGTERM);
    EXPECT_NE(again.until("PROGRAM TERMINATING... SHUTTING DOWN NOW!"), "");
    // The account file is read only after the process has ended, when the final save is done.
    EXPECT_EQ(talker.wait(), 0) << talker.output();
    const std::string data = readTextFile(dir.path() + "/Users/zelda.D");
    // Making the account counts as the first logon and coming back as the second.
    EXPECT_NE(data.find("logins    = 2"), std::string::npos) << data;
    // The password must not be stored as typed; "$y$" is the prefix of a yescrypt hash.
    EXPECT_EQ(data.find("password  = triforce1"), std::string::npos);
    EXPECT_NE(data.find("password  = $y$"), std::string::npos);
}

// Edits fenmarrow.s under a running talker, sends SIGHUP, and checks that the new values are in
// use without a restart. The sign is the hash of a password stored after the reload.
TEST(EndToEnd, HangupReloadsTheSettings) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    ASSERT_GT(talker.port("HTTP server"), 0) << talker.output();
    std::string settings = readTextFile(dir.path() + "/fenmarrow.s");
    // The telnet listener is reopened on the port it has, so that it stays put.
    const int port = talker.port("Main socket");
    // "main_port = 0" is 13 characters long, which is the length replaced below.
    const auto at = settings.find("main_port = 0");
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, 13, "main_port = " + std::to_string(port));
    // The new lines go at the end, and the file's own http_port line stays above them, so the
    // reload meets that key twice.
    writeTextFile(dir.path() + "/fenmarrow.s",
                  settings + "\r\nmaxUsers = 2\r\npassword_cost = 1\r\nhttp_port = 0\r\n");
    talker.signal(SIGHUP);
    // The script's own http_port line and then the last line each move the web
    // listener; the second message means the reload is over.
    const std::string redirect = "Redirecting HTTP port to 0";
    ASSERT_TRUE(talker.waitForOutput(redirect)) << talker.output();
    // Searching from one character past the first message finds the second one and not the same
    // text again.
    const std::size_t first = talker.output().find(redirect);
    ASSERT_TRUE(talker.waitForOutput(redirect, 20000, first + 1)) << talker.output();
    // Passwords stored from now on are hashed at the reloaded cost.
    TcpClient c(port);
    ASSERT_TRUE(c.createAccount("yorick", "skull1")) << talker.output();
    syncTalker(dir.path());
    const std::string data = readTextFile(dir.path() + "/Users/yorick.D");
    // The field after "$y$" holds the hash's cost settings; "j75" is what a password_cost of 1
    // gives.
    EXPECT_NE(data.find("password  = $y$j75$"), std::string::npos) << data;
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0);
}

// Both flags print their text and exit with status 0, even in a directory without a master script.
TEST(EndToEnd, HelpAndVersionFlags) {
    TempDir dir;
    TalkerProcess help(dir.path(), {"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.output().find("Usage: fenmarrow"), std::string::npos);
    TalkerProcess version(dir.path(), {"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_NE(version.output().find("fenmarrow 1.0.0"), std::string::npos);
}

} // namespace
