// Two real talkers on loopback link up, and a user walks across and back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// Builds the text of a link file, one "key = value" pair to a line with CRLF endings. Both talkers
// get the same password and room, and both files allow incoming and outgoing calls. The arguments
// say where the other talker is and whether this one places the call by itself.
std::string linkText(const std::string& site, int port, bool autoconnect) {
    return "site = " + site + "\r\nnetport = " + std::to_string(port) +
           "\r\npassword = e2e-shared-secret\r\nincoming = yes\r\noutgoing = yes\r\n"
           "autoconnect = " +
           (autoconnect ? "yes" : "no") + "\r\nroom = Causeway\r\n";
}

// What a caller from another loopback address is told by a netlink port.
std::string callFrom(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    std::string heard;
    // Binding before connecting fixes the source address the talker sees; the local port stays 0,
    // so the kernel picks one. If either call fails, the result is an empty string.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        // Gathers a reply that comes in several pieces: the five seconds start again after each
        // one, and a close or an error by the other side ends the loop.
        while (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            heard.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return heard;
}

TEST(EndToEnd, TwoTalkersLinkAndAUserWalksAcrossAndBack) {
    // Brill knows Ashby by name, so it looks the name up before taking the call.
    TempDir brillDir;
    installMasterScript(brillDir.path());
    // Ashby has not started, so its port is unknown; with autoconnect off, Brill waits to be
    // called and port 1 is only a filler.
    writeTextFile(brillDir.path() + "/Netlinks/Ashby.S", linkText("localhost", 1, false));
    TalkerProcess brill(brillDir.path());
    const int brillLink = brill.port("Netlink socket");
    const int brillMain = brill.port("Main socket");
    ASSERT_GT(brillLink, 0) << brill.output();

    TempDir ashbyDir;
    installMasterScript(ashbyDir.path());
    // Brill has to be up by now, because the port it was given at start goes into this file.
    // Autoconnect makes Ashby the caller.
    writeTextFile(ashbyDir.path() + "/Netlinks/Brill.S", linkText("127.0.0.1", brillLink, true));
    TalkerProcess ashby(ashbyDir.path());
    const int ashbyMain = ashby.port("Main socket");
    ASSERT_GT(ashbyMain, 0) << ashby.output();
    // The link must stand before zelda tries to cross it.
    ASSERT_TRUE(brill.waitForOutput("Incoming netlink from Ashby")) << brill.output();

    TcpClient bert(brillMain);
    ASSERT_TRUE(bert.createAccount("bert", "millpond1"));
    TcpClient zelda(ashbyMain);
    ASSERT_TRUE(zelda.createAccount("zelda", "triforce1"));

    zelda.line(".go brill");
    const std::string there = zelda.until("Current topic: ");
    ASSERT_NE(there.find("You have entered Brill"), std::string::npos) << ashby.output();
    EXPECT_NE(there.find("Bert"), std::string::npos) << "Brill shows her where she stands";
    EXPECT_NE(bert.until("Zelda steps in from cyberspace"), "");
    zelda.line("hello from Ashby");
    EXPECT_NE(bert.until("Zelda says: hello from Ashby"), "");
    EXPECT_NE(zelda.until("You say: hello from Ashby"), "");
    bert.line(".who");
    EXPECT_NE(bert.until("Zelda"), "");

    zelda.line(".home");
    const std::string back = zelda.until("Current topic: ");
    EXPECT_NE(back.find("You drift back across the Ethers"), std::string::npos) << back;
    EXPECT_TRUE(brill.waitForOutput("Zelda returns to Ashby"));

    const std::string stranger = callFrom("127.0.0.2", brillLink);
    EXPECT_EQ(stranger, "NUTS 3.3.3Fenmarrow1.0\nDENIED CONNECT 1\n");

    // Ashby stops first, so that Brill is still running to log the lost link.
    ashby.signal(SIGTERM);
    EXPECT_EQ(ashby.wait(), 0) << ashby.output();
    EXPECT_TRUE(brill.waitForOutput("Ashby has disconnected")) << brill.output();
    brill.signal(SIGTERM);
    EXPECT_EQ(brill.wait(), 0) << brill.output();
}

} // namespace
