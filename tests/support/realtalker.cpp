/*
 * Runs the server binary as a child process and talks to it over loopback TCP. TalkerProcess joins
 * the child's standard output and error in one pipe; pump moves what has arrived into out, and
 * both waitForOutput and wait call it, so the pipe keeps draining while a test waits. With the
 * ports in the script set to 0, the order is installMasterScript, TalkerProcess, port(), and then
 * a TcpClient on the number found. Timed waits count down to a steady clock deadline.
 */
#include "support/realtalker.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/controlsocket.h"
#include "support/testserver.h"

namespace {

using Steady = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as no limit, which would make a bounded wait
// endless.
int msLeft(Steady::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

void installMasterScript(const std::string& dir) {
    std::string script = readTextFile(std::string(FENMARROW_SOURCE_DIR) + "/master.ap");
    // Groups 1 and 2 keep the name and its spacing, so "main_port  = 7000" becomes "main_port  =
    // 0".
    static const std::regex ports(
        "(main_port|netlink_port|http_port|tls_port|https_port)( *)= *[0-9]+");
    writeTextFile(dir + "/master.ap", std::regex_replace(script, ports, "$1$2= 0"));
}

TalkerProcess::TalkerProcess(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& binary, bool windowed) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // Changing directory comes before execv, so a relative binary path is looked up inside
        // dir. Failure of either gives exit status 127, and _exit skips the exit handlers and
        // buffered output inherited from the test process.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<std::string> all = {binary};
        if (!windowed) all.push_back("-headless");
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of all, which must not change before execv.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!windowed) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // Made non-blocking so that the read loop in pump ends once the pipe is empty, even while the
    // child still runs.
    pipeFd = fds[0];
    ::fcntl(pipeFd, F_SETFL, O_NONBLOCK);
}

TalkerProcess::~TalkerProcess() {
    // wait(0) collects a child that has already ended. A result of -1 means it still runs, so it
    // is killed and then reaped, leaving no zombie.
    if (pid > 0 && wait(0) == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (pipeFd >= 0) ::close(pipeFd);
}

void TalkerProcess::pump(int timeoutMs) {
    pollfd p{pipeFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
}

bool TalkerProcess::waitForOutput(const std::string& text, int timeoutMs, std::size_t from) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    // The text is sought before the clock is checked, so output that already holds it succeeds
    // even with a timeout of 0.
    while (out.find(text, from) == std::string::npos) {
        if (msLeft(end) == 0) return false;
        pump(std::min(msLeft(end), 100));
    }
    return true;
}

int TalkerProcess::port(const std::string& which) {
    const std::regex line(which + " initialized and listening on port ([0-9]+)");
    std::smatch m;
    if (!waitForOutput(which + " initialized and listening on port ")) return 0;
    waitForOutput("\n");
    if (!std::regex_search(out, m, line)) return 0;
    return std::stoi(m[1]);
}

void TalkerProcess::signal(int number) {
    // The guard matters: kill with -1, the value pid has after wait() succeeds, would signal every
    // process the user may reach.
    if (pid > 0) ::kill(pid, number);
}

int TalkerProcess::wait(int timeoutMs) {
    if (pid <= 0) return -1;
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Takes the last output, then clears pid, since the system may reuse the number. Death
            // by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
            pump(0);
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (msLeft(end) == 0) return -1;
        // Pumping serves as the pause between checks; a child blocked on a full pipe could never
        // exit.
        pump(std::min(msLeft(end), 50));
    }
}

long TalkerProcess::peakMemoryKb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The label is six characters long, hence substr(6); stol skips the blanks and stops before
    // the unit. After wait() has reaped the process there is no such file, and the result is -1.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TcpClient::TcpClient(int port, const std::string& from) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!from.empty()) {
        // The port stays 0, so the system picks a free one on that address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
}

TcpClient::~TcpClient() {
    if (fd >= 0) ::close(fd);
}

bool TcpClient::send(const std::string& text) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < text.size()) {
        // One call may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed
        // peer an error here instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return fd >= 0;
}

std::string TcpClient::until(const std::string& text, int timeoutMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    std::string raw;
    while (fd >= 0) {
        // All of raw is stripped again each round, because a terminal code or the text may be
        // split between two reads. Bytes that came in behind the text are returned too and not
        // kept for the next call.
        std::size_t at = stripTerminalCodes(raw).find(text);
        if (at != std::string::npos) break;
        pollfd p{fd, POLLIN, 0};
        if (msLeft(end) == 0 || ::poll(&p, 1, msLeft(end)) <= 0) return "";
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        raw.append(buffer, n);
    }
    return stripTerminalCodes(raw);
}

bool TcpClient::createAccount(const std::string& name, const std::string& password) {
    if (until("Enter your name: ").empty()) return false;
    line(name);
    if (until("Enter your password: ").empty()) return false;
    line(password);
    if (until("Please retype your password: ").empty()) return false;
    line(password);
    return !until("Current topic: ").empty();
}

bool TcpClient::logIn(const std::string& name, const std::string& password) {
    if (until("Enter your name: ").empty()) return false;
    line(name);
    if (until("Enter your password: ").empty()) return false;
    line(password);
    return !until("Current topic: ").empty();
}

bool TcpClient::closedByServer(int timeoutMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (msLeft(end) == 0 || ::poll(&p, 1, msLeft(end)) <= 0) return false;
        // Pending bytes are read and dropped, since the end of the stream only shows behind them.
        // A reset counts as closed too.
        char buffer[4096];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

void syncTalker(const std::string& dir) {
    askRunningTalker(dir + "/fenmarrow.ctl", "sync", 10000);
}
