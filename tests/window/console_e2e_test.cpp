// The real program on a display (run under xvfb-run): its window comes up,
// shows a telnet user in the connections list and the tree, and is pictured
// for the README.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

namespace fs = std::filesystem;

// The window's own report, written at every heartbeat, once it holds the text.
bool reportHolds(const std::string& dir, const std::vector<std::string>& texts, int boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < end) {
        const std::string report =
            fs::exists(dir + "/console.txt") ? readTextFile(dir + "/console.txt") : "";
        bool all = !report.empty();
        for (const std::string& text : texts) all = all && report.find(text) != std::string::npos;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(ConsoleOnDisplay, TheWindowShowsAConnectedUser) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    TempDir dir;
    installMasterScript(dir.path());
    ::setenv("FENMARROW_CONSOLE_SNAPSHOT", dir.path().c_str(), 1);
    ::setenv("FENMARROW_HEARTBEAT_MS", "400", 1);
    // This test program draws offscreen; the talker must use the display.
    ::unsetenv("QT_QPA_PLATFORM");
    TalkerProcess talker(dir.path(), {}, FENMARROW_BINARY, true);
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();

    TcpClient zelda(port);
    ASSERT_TRUE(zelda.createAccount("zelda", "triforce1")) << talker.output();
    for (const char* line : {"hello, anyone?", ".look", "so quiet"}) zelda.line(line);
    ASSERT_TRUE(reportHolds(
        dir.path(), {"visible: yes", "platform: xcb", "connection: Zelda", "tree: UD ZELDA"},
        20000))
        << "the console window never showed the user\n"
        << talker.output();

    const std::string picture = dir.path() + "/console.png";
    QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 600);
    // The picture stays beside the tests; the README's copy is renewed on request.
    fs::copy_file(picture, "console.png", fs::copy_options::overwrite_existing);
    if (std::getenv("FENMARROW_UPDATE_DOCS"))
        fs::copy_file(picture, std::string(FENMARROW_SOURCE_DIR) + "/docs/console.png",
                      fs::copy_options::overwrite_existing);

    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
}

} // namespace

namespace {

TEST(StaleDisplay, ADisplayThatCannotBeOpenedLeavesTheTalkerHeadless) {
    TempDir dir;
    installMasterScript(dir.path());
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", ":97", 1); // no X server answers there
    ::unsetenv("QT_QPA_PLATFORM");
    TalkerProcess talker(dir.path(), {}, FENMARROW_BINARY, true);
    const int port = talker.port("Main socket");
    if (display.empty())
        ::unsetenv("DISPLAY");
    else
        ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_GT(port, 0) << talker.output();
    TcpClient zelda(port);
    EXPECT_TRUE(zelda.createAccount("zelda", "triforce1")) << talker.output();
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
}

} // namespace
