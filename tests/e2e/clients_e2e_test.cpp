// The real talker with real clients: Debian's telnet and tintin++ driven in
// tmux, and a small client of our own that inflates MCCP2.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// Debian puts tintin++ among the games, off the usual PATH.
std::string programPath(const std::string& name) {
    if (std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0) return name;
    if (::access(("/usr/games/" + name).c_str(), X_OK) == 0) return "/usr/games/" + name;
    return "";
}

bool haveProgram(const std::string& name) {
    return !programPath(name).empty();
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A terminal of its own (a tmux server on a socket of this test) running one
// program; keys are typed into it and its screen is read back.
class Terminal {
public:
    explicit Terminal(const std::string& command)
        : socket("fenmarrow-test-" + std::to_string(::getpid())) {
        run(tmux() + "new-session -d -x 120 -y 50 '" + command + "'");
    }
    ~Terminal() { run(tmux() + "kill-server 2>/dev/null"); }
    void type(const std::string& text) { run(tmux() + "send-keys -t 0 -l '" + text + "'"); }
    void key(const std::string& name) { run(tmux() + "send-keys -t 0 " + name); }
    void line(const std::string& text) {
        type(text);
        key("Enter");
    }
    std::string screen() { return run(tmux() + "capture-pane -t 0 -p -S -1000"); }
    // Waits (bounded) until the screen shows the text (without trailing spaces).
    bool waitFor(const std::string& text, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux() const { return "tmux -L " + socket + " -f /dev/null "; }
    std::string socket;
};

// A talker with the heartbeat of the real program, whatever the other tests
// of this process set: typing into a real client takes longer than their
// short login time-out.
struct Talker {
    Talker() : process(start(dir.path())) {
        // The process has its copy; the rest of this test process keeps its own.
        if (saved)
            ::setenv("FENMARROW_HEARTBEAT_MS", saved->c_str(), 1);
        else
            ::unsetenv("FENMARROW_HEARTBEAT_MS");
    }
    std::string start(const std::string& path) {
        installMasterScript(path);
        if (const char* before = std::getenv("FENMARROW_HEARTBEAT_MS")) saved = before;
        ::setenv("FENMARROW_HEARTBEAT_MS", "60000", 1);
        return path;
    }
    int port() { return process.port("Main socket"); }
    std::optional<std::string> saved;
    TempDir dir;
    TalkerProcess process;
};

const std::string greeting = "Привет, как дела у тебя? 中文 😀";

TEST(RealClients, DebianTelnetSurvivesCtrlCAndSendsUtf8Whole) {
    if (!haveProgram("tmux") || !haveProgram("telnet")) GTEST_SKIP() << "needs tmux and telnet";
    Talker talker;
    const int port = talker.port();
    ASSERT_GT(port, 0);
    TcpClient watcher(port);
    ASSERT_TRUE(watcher.createAccount("watcher", "secret1"));

    Terminal telnet("telnet 127.0.0.1 " + std::to_string(port));
    ASSERT_TRUE(telnet.waitFor("Enter your name:")) << telnet.screen();
    telnet.line("tessa");
    ASSERT_TRUE(telnet.waitFor("Enter your password:")) << telnet.screen();
    telnet.line("secret1");
    ASSERT_TRUE(telnet.waitFor("Please retype your password:"));
    telnet.line("secret1");
    ASSERT_TRUE(telnet.waitFor("Current topic")) << telnet.screen();
    watcher.until("Entering:");

    // Ctrl-C: telnet sends IP and waits for a TIMING-MARK before it shows more.
    telnet.type("half typed");
    telnet.key("C-c");
    telnet.line(greeting);
    const std::string heard = watcher.until("Tessa says: " + greeting);
    EXPECT_NE(heard, "") << telnet.screen();
    EXPECT_EQ(heard.find("half typed"), std::string::npos);
    EXPECT_TRUE(telnet.waitFor("You say: " + greeting)) << telnet.screen();
}

TEST(RealClients, TintinGetsPromptMarksServerStatusAndGmcp) {
    if (!haveProgram("tmux") || !haveProgram("tt++")) GTEST_SKIP() << "needs tmux and tintin++";
    Talker talker;
    const int port = talker.port();
    ASSERT_GT(port, 0);
    TcpClient watcher(port);
    ASSERT_TRUE(watcher.createAccount("watcher", "secret1"));
    const std::string script = talker.dir.path() + "/client.tin";
    writeTextFile(script, "#config {debug telnet} {on}\n"
                          "#event {IAC WILL GMCP} {#send {\\xFF\\xFD\\xC9\\}}\n"
                          "#session fen 127.0.0.1 " +
                              std::to_string(port) + "\n");
    Terminal tintin(programPath("tt++") + " -G " + script);
    ASSERT_TRUE(tintin.waitFor("Enter your name:")) << tintin.screen();
    EXPECT_TRUE(tintin.waitFor("RCVD IAC SB MSSP VAR NAME")) << tintin.screen();
    EXPECT_TRUE(tintin.waitFor("INFO MCCP2 INITIALIZED"));
    tintin.line("tilda");
    tintin.line("secret1");
    tintin.line("secret1");
    EXPECT_TRUE(tintin.waitFor("RCVD IAC EOR"));
    EXPECT_TRUE(tintin.waitFor("IAC SB GMCP Room.Info IAC SE")) << tintin.screen();
    watcher.line("hello tilda");
    EXPECT_TRUE(tintin.waitFor("IAC SB GMCP Comm.Channel.Text IAC SE")) << tintin.screen();
    EXPECT_TRUE(talker.process.waitForOutput("Tilda, logged on from"));
    EXPECT_TRUE(talker.process.waitForOutput("using TINTIN++"));
}

// A client of our own that asks for MCCP2 and inflates everything after it.
class CompressedClient {
public:
    explicit CompressedClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd = -1;
        inflateInit(&z);
    }
    ~CompressedClient() {
        inflateEnd(&z);
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }
    // Reads (bounded) until the text, inflated once the stream began, holds
    // what is awaited; false on timeout or when the connection ends first.
    bool until(const std::string& awaited, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stripTerminalCodes(text).find(awaited) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !readSome()) return false;
        }
        return true;
    }
    // Reads to the end of the connection; true when the stream ended cleanly.
    bool streamEndsWithTheConnection() {
        while (readSome()) {
        }
        return ended;
    }
    std::string text;

private:
    bool readSome() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        take(std::string(buffer, static_cast<std::size_t>(n)));
        return true;
    }
    void take(std::string bytes) {
        if (!compressed) {
            text += bytes;
            const std::string start = "\xff\xfa\x56\xff\xf0";
            const std::size_t at = text.find(start);
            if (text.find("\xff\xfb\x56") != std::string::npos && !asked) {
                asked = true;
                send("\xff\xfd\x56");
            }
            if (at == std::string::npos) return;
            compressed = true;
            bytes = text.substr(at + start.size());
            text.erase(at + start.size());
        }
        z.next_in = reinterpret_cast<Bytef*>(bytes.data());
        z.avail_in = static_cast<uInt>(bytes.size());
        while (z.avail_in > 0 && !ended) {
            char out[4096];
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            const int result = inflate(&z, Z_SYNC_FLUSH);
            text.append(out, sizeof out - z.avail_out);
            if (result == Z_STREAM_END) ended = true;
            if (result != Z_OK) break;
        }
    }

    int fd = -1;
    z_stream z{};
    bool asked = false, compressed = false, ended = false;
};

TEST(RealClients, CompressedOutputInflatesAndEndsCleanly) {
    Talker talker;
    const int port = talker.port();
    ASSERT_GT(port, 0);
    CompressedClient c(port);
    ASSERT_TRUE(c.until("Enter your name: "));
    c.send("zoe\r\n");
    ASSERT_TRUE(c.until("Enter your password: "));
    c.send("secret1\r\n");
    ASSERT_TRUE(c.until("Please retype your password: "));
    c.send("secret1\r\n");
    ASSERT_TRUE(c.until("Current topic")) << c.text;
    c.send(greeting + "\r\n");
    ASSERT_TRUE(c.until("You say: " + greeting));
    c.send(".quit\r\n");
    EXPECT_TRUE(c.streamEndsWithTheConnection());
}

} // namespace
