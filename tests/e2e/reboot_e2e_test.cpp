// A staff member reboots the real binary over telnet; it comes back on its port.
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// A port that nothing listens on right now, below 32768 as the settings
// file's ports must be; each call starts where the last one stopped.
int freePort() {
    // The process id spreads the starting point over 20000 to 29999, so that test programs running
    // side by side seldom try the same ports: id 12345 starts at 22345. Being static, it also
    // gives a different port to each of several calls in a row.
    static int next = 20000 + ::getpid() % 10000;
    for (int tries = 0; tries < 2000; ++tries) {
        const int port = next++;
        if (next > 32767) next = 20000;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // A successful bind is proof enough, without listening. The socket is closed at once,
        // because the talker has to bind the port itself.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    // No port was found in 2000 tries; the test checks the main port for this value.
    return 0;
}

// The talker's own master script with fixed ports, so that a reboot must find
// the same ones again.
void installWithPorts(const std::string& dir, int main, int netlink, int http) {
    // With a port of 0 the system would pick one at each start, and a reboot could come back
    // somewhere else.
    installMasterScript(dir);
    std::string script = readTextFile(dir + "/master.ap");
    // The group keeps the spaces before the "=", so the script's layout stays: "main_port   = 0"
    // becomes "main_port   = 22345". The "= " after $1 also keeps the digits of the port from
    // being read as part of the group number.
    script = std::regex_replace(script, std::regex("main_port( *)= 0"),
                                "main_port$1= " + std::to_string(main));
    script = std::regex_replace(script, std::regex("netlink_port( *)= 0"),
                                "netlink_port$1= " + std::to_string(netlink));
    script = std::regex_replace(script, std::regex("http_port( *)= 0"),
                                "http_port$1= " + std::to_string(http));
    writeTextFile(dir + "/master.ap", script);
}

// Linux ends each argument in this file with a NUL. With spaces in their place, a flag can be
// searched for as plain text, such as " -reboot".
std::string commandLine(int pid) {
    std::string text = readTextFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Makes an account, raises it to staff by editing its file, reboots through it, and then logs on
// again at the same port. The ports and the process id must both survive the restart.
TEST(EndToEnd, StaffRebootComesBackOnTheSamePort) {
    TempDir dir;
    const int port = freePort();
    ASSERT_GT(port, 0);
    installWithPorts(dir.path(), port, freePort(), freePort());
    TalkerProcess talker(dir.path());
    ASSERT_EQ(talker.port("Main socket"), port) << talker.output();

    {
        TcpClient c(port);
        ASSERT_TRUE(c.createAccount("mara", "lantern7"));
        c.line(".quit");
        ASSERT_TRUE(c.closedByServer());
    }
    ASSERT_TRUE(talker.waitForOutput("Mara has disconnected"));
    // Her session must be over and its data on disk before the file is edited; a save that came
    // later could put the old rank back.
    syncTalker(dir.path());
    const std::string file = dir.path() + "/Users/mara.D";
    // The pattern has the exact spacing of the account file. The next logon reads the new rank.
    writeTextFile(file, std::regex_replace(readTextFile(file), std::regex("rank      = [0-9]+"),
                                           "rank      = 5"));

    TcpClient staff(port);
    ASSERT_TRUE(staff.logIn("mara", "lantern7")) << talker.output();
    staff.line(".reboot 2");
    ASSERT_NE(staff.until("Are you sure you want to reboot the talker?"), "");
    staff.line("y");
    // One read to the end: the countdown lines may arrive together.
    const std::string countdown = staff.until("PROGRAM TERMINATING... SHUTTING DOWN NOW!");
    // Each search starts where the last match began, so the messages must come in this order and
    // not merely be present.
    std::size_t at = 0;
    for (const char* expected : {"*Mara has initiated a reboot*", "SYSTEM: Rebooting in 2 seconds",
                                 "SYSTEM: Rebooting in 1 seconds", "SYSTEM: Rebooting NOW!",
                                 "PROGRAM TERMINATING... SHUTTING DOWN NOW!"}) {
        at = countdown.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << "\n" << countdown;
    }
    EXPECT_TRUE(staff.closedByServer());

    // The same process image starts again with "-reboot" and logs its boot.
    ASSERT_TRUE(talker.waitForOutput("Mara has disconnected", 20000,
                                     talker.output().find("Mara has disconnected") + 1));
    // The last disconnect belongs to the reboot, the first to the session that made the account.
    // Searching from here leaves out the "listening" line of the first boot, which names the same
    // port.
    const std::size_t rebootAt = talker.output().rfind("Mara has disconnected");
    ASSERT_TRUE(talker.waitForOutput(
        "Main socket initialized and listening on port " + std::to_string(port), 20000, rebootAt))
        << talker.output();
    // The process id is still the one the test started, while the command line has changed.
    EXPECT_NE(commandLine(talker.processId()).find(" -reboot"), std::string::npos)
        << commandLine(talker.processId());

    TcpClient again(port);
    ASSERT_TRUE(again.logIn("mara", "lantern7")) << talker.output();
    // The prompt shows that the staff rank was kept; the answer "n" must leave the talker running.
    again.line(".reboot");
    EXPECT_NE(again.until("Are you sure you want to reboot the talker?"), "");
    again.line("n");
    again.line(".quit");
    EXPECT_TRUE(again.closedByServer());

    // The rebooted program must still handle the signal and end with status 0.
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
}

} // namespace
