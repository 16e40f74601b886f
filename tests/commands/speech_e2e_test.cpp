// Two users talking over real telnet to the real binary and its default talker.
#include <gtest/gtest.h>

#include <csignal>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

void logOnNew(TcpClient& c, const std::string& name) {
    // In Google Test an ASSERT returns from the function it stands in, so a failure here ends this
    // helper, not the test that called it.
    ASSERT_TRUE(c.createAccount(name, "reedbed7"));
}

TEST(SpeechEndToEnd, UsersTalkTellAndAskForHelpOverTelnet) {
    // Declared before the talker, so the process object is destroyed before its folder.
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();

    TcpClient anna(port);
    logOnNew(anna, "anna");
    TcpClient bert(port);
    logOnNew(bert, "bert");
    // Waits until Bert has entered, or Anna might speak before he can hear her. until gives an
    // empty string when the text does not come.
    ASSERT_NE(anna.until("Entering: Bert"), "");

    anna.line("good evening, all!");
    EXPECT_NE(anna.until("You exclaim: good evening, all!"), "");
    EXPECT_NE(bert.until("Anna exclaims: good evening, all!"), "");
    bert.line(";waves");
    EXPECT_NE(anna.until("Bert waves"), "");
    bert.line(".tell an meet me at the mere");
    EXPECT_NE(anna.until("Bert tells you: meet me at the mere"), "");
    EXPECT_NE(bert.until("You tell Anna: meet me at the mere"), "");

    anna.line(".who");
    EXPECT_NE(anna.until("Bert is new here"), "");
    anna.line(".help Say");
    EXPECT_NE(anna.until(".say - speak to your room"), "");
    anna.line(".help ../Misc/Rules");
    EXPECT_NE(anna.until("Im afraid I cant do that"), "");

    // SIGTERM must lead to an orderly end with exit code 0, not to death by the signal.
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
}

} // namespace
