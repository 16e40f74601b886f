// The real binary from an empty directory, reached over real TCP.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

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
    again.line("Zelda");
    again.until("Enter your password: ");
    again.line("triforce1");
    ASSERT_NE(again.until("Logon success!"), "");
    again.line(".who");
    again.until("Current users on");

    talker.signal(SIGTERM);
    EXPECT_NE(again.until("PROGRAM TERMINATING... SHUTTING DOWN NOW!"), "");
    EXPECT_EQ(talker.wait(), 0) << talker.output();
    const std::string data = readTextFile(dir.path() + "/Users/zelda.D");
    EXPECT_NE(data.find("logins    = 2"), std::string::npos) << data;
    EXPECT_EQ(data.find("password  = triforce1"), std::string::npos);
    EXPECT_NE(data.find("password  = $y$"), std::string::npos);
}

TEST(EndToEnd, HangupReloadsTheSettings) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    ASSERT_GT(talker.port("HTTP server"), 0) << talker.output();
    std::string settings = readTextFile(dir.path() + "/fenmarrow.s");
    const auto at = settings.find("talker_name");
    ASSERT_NE(at, std::string::npos);
    writeTextFile(dir.path() + "/fenmarrow.s", settings + "\r\nmaxUsers = 2\r\nhttp_port = 0\r\n");
    talker.signal(SIGHUP);
    EXPECT_TRUE(talker.waitForOutput("Redirecting HTTP port to 0")) << talker.output();
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0);
}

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
