// The program: builds the platform, starts the talker in the working
// directory, runs the event loop, and re-executes itself for a reboot.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "core/heartbeat.h"
#include "core/server.h"
#include "core/shutdown.h"
#include "core/startup.h"
#include "platform/headlessconsole.h"
#include "platform/programpager.h"
#include "platform/qteventloop.h"
#include "platform/qtshell.h"
#include "platform/qtsockets.h"
#include "platform/systemclock.h"
#include "platform/xcrypthasher.h"
#include "registerfeatures.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void usage() {
    std::puts("Usage: fenmarrow [-port N] [-netport N] [-httpport N] [-reboot] [-systray]\n"
              "                 [-minimize] [-headless]\n"
              "Runs the Fenmarrow talker in the current directory; the first run installs\n"
              "the default talker there from master.ap.\n"
              "  -port N      telnet port (a port in fenmarrow.s wins)\n"
              "  -netport N   netlink port\n"
              "  -httpport N  web port\n"
              "  -reboot      started by the talker's own reboot\n"
              "  -headless    no console window\n"
              "  -systray     start with the console window hidden in the system tray\n"
              "  -minimize    start with the console window minimised"
              "  --help       this text\n"
              "  --version    the version");
}

// The first run installs from master.ap in the talker's directory; a copy
// beside the program serves when the directory has none.
void provideMasterScript(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists("fenmarrow.s", error) || fs::exists("master.ap", error)) return;
    const fs::path beside = fs::weakly_canonical(fs::path(argv0), error).parent_path();
    for (const fs::path& candidate : {beside / "master.ap", beside / ".." / "master.ap"})
        if (fs::exists(candidate, error)) {
            fs::copy_file(candidate, "master.ap", error);
            return;
        }
}

// The heartbeat ticks once a minute; FENMARROW_HEARTBEAT_MS shortens it for
// tests that watch what a tick does to the real program.
int heartbeatInterval() {
    const char* value = std::getenv("FENMARROW_HEARTBEAT_MS");
    const int ms = value ? std::atoi(value) : 0;
    return ms >= 100 ? ms : 60000;
}

// Runs the talker until its close-down; true when it asked for a reboot. Every
// platform object is gone when this returns, so what was queued for the users
// has been handed to the kernel.
// The window opens when there is a display to open it on and -headless is
// not given.
bool windowed(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments)
        if (a == "-headless") return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

bool runTalker(int argc, char** argv, const std::vector<std::string>& arguments, int& status) {
    const bool window = windowed(arguments);
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv)
                                                 : new QCoreApplication(argc, argv));
    Server s;
    s.dir = std::filesystem::current_path().string();
    s.arguments = arguments;

    QtSocketLayer sockets;
    SystemClock clock;
    QtShell shell;
    ProgramPager pager(s.config.pager_command);
    const int heartbeatMs = heartbeatInterval();
    QtEventLoop loop([&s] { shutdownStep(s); }, [&s] { heartbeat(s); }, heartbeatMs);
    HeadlessConsole headless;
    std::unique_ptr<Console> windowConsole;
    if (window)
        windowConsole =
            makeConsoleWindow(s, {heartbeatMs, [&loop](int ms) { loop.setHeartbeatInterval(ms); }});
    Console* console = windowConsole ? windowConsole.get() : &headless;
    XcryptHasher hasher(s.config.password_cost);
    s.platform = {&sockets, &clock, &hasher, console, &shell, &pager, &loop};

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, [&s, &hasher] {
            char byte = 0;
            if (::read(signalPipe[0], &byte, 1) != 1) return;
            if (byte == SIGHUP) {
                loadSystem(s);
                hasher.setCost(s.config.password_cost);
            } else {
                closeDown(s);
            }
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::signal(SIGHUP, onSignal);
    }

    registerFeatures(s);
    if (!startServer(s)) {
        status = 1;
        return false;
    }
    // The cost is a setting, known only once the settings are read.
    hasher.setCost(s.config.password_cost);
    loop.start();
    // The window's last-window-closed must not end the loop before the close-down.
    if (window) QApplication::setQuitOnLastWindowClosed(false);
    app->exec();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    status = 0;
    return loop.rebootRequested();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& a : arguments) {
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a == "--version") {
            std::printf("fenmarrow %d.%d.%d\n", versionMajor, versionMinor, versionRevision);
            return 0;
        }
    }
    provideMasterScript(argv[0]);
    int status = 0;
    if (!runTalker(argc, argv, arguments, status)) return status;

    std::vector<std::string> again = {argv[0]};
    for (const std::string& a : arguments)
        if (a != "-reboot") again.push_back(a);
    again.push_back("-reboot");
    std::vector<char*> raw;
    for (std::string& a : again) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout);
    ::execv("/proc/self/exe", raw.data());
    std::perror("fenmarrow: reboot failed");
    return 1;
}
