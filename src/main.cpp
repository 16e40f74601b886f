// The program: builds the platform, starts the talker in its directory (the
// working directory, or -dir), runs the event loop, and re-executes itself for
// a reboot. "-setrank" changes an account's level instead and ends. With a
// display the operator's console window opens.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "accounts/ranks.h"
#include "accounts/setrank.h"
#include "console/console.h"
#include "core/files.h"
#include "core/filewriter.h"
#include "core/heartbeat.h"
#include "core/output.h"
#include "core/reload.h"
#include "core/server.h"
#include "core/shutdown.h"
#include "core/startup.h"
#include "core/text.h"
#include "platform/controlsocket.h"
#include "platform/headlessconsole.h"
#include "platform/programpager.h"
#include "platform/qteventloop.h"
#include "platform/qtresolver.h"
#include "platform/qtshell.h"
#ifdef __linux__
#include "platform/epollsockets.h"
#else
#include "platform/qtsockets.h"
#endif
#include "platform/systemclock.h"
#include "platform/xcrypthasher.h"
#include "registerfeatures.h"

namespace {

int signalPipe[2] = {-1, -1};

// The running talker's control socket, in its directory.
const char* const controlSocketName = "fenmarrow.ctl";

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

void usage() {
    std::puts("Usage: fenmarrow [-dir DIR] [-port N] [-netport N] [-httpport N] [-reboot]\n"
              "                 [-systray] [-minimize] [-headless]\n"
              "       fenmarrow [-dir DIR] -setrank NAME LEVEL\n"
              "Runs the Fenmarrow talker in its directory; the first run installs the\n"
              "default talker there from master.ap.\n"
              "  -dir DIR     the talker's directory (default: the current directory)\n"
              "  -port N      telnet port (a port in fenmarrow.s wins)\n"
              "  -netport N   netlink port\n"
              "  -httpport N  web port\n"
              "  -reboot      started by the talker's own reboot\n"
              "  -headless    no console window\n"
              "  -systray     start with the console window hidden in the system tray\n"
              "  -minimize    start with the console window minimised\n"
              "  -setrank NAME LEVEL  set a stored account's level (a number or rank name)\n"
              "               and end; refused while that user is logged on\n"
              "  --help       this text\n"
              "  --version    the version");
}

// What the running talker answers on its control socket.
std::string answerControl(Server& s, const std::string& request) {
    const auto words = splitWordsOf(request);
    // Every account write queued so far is on disk once this answers, for
    // whoever reads the files from outside (a backup, the tests).
    if (words[0] == "sync" && words[1].empty()) {
        settleStores(s);
        reportStoreFailures(s);
        return "ok The files are written";
    }
    if (words[0] != "setrank" || words[2].empty() || !words[3].empty())
        return "refused Unknown request";
    const SetRankResult result = setStoredRank(s, words[1], words[2]);
    if (result.done) logEvent(s, "~FR" + result.message + ", set from the command line");
    return (result.done ? "ok " : "refused ") + result.message;
}

// -setrank: through the running talker when there is one, so that its live
// state and the files agree; else on the files directly.
int setRank(const std::string& name, const std::string& level) {
    std::string message;
    bool done = false;
    if (auto reply = askRunningTalker(controlSocketName, "setrank " + name + " " + level, 10000)) {
        done = reply->rfind("ok ", 0) == 0;
        message = done                               ? reply->substr(3)
                  : reply->rfind("refused ", 0) == 0 ? reply->substr(8)
                                                     : "The talker running here did not answer";
    } else {
        Server s;
        s.dir = std::filesystem::current_path().string();
        if (!loadRanks(s)) {
            std::fprintf(stderr, "fenmarrow: no talker in %s (Misc/Ranks.S is missing)\n",
                         s.dir.c_str());
            return 1;
        }
        s.users.assign(1, UserSlot{});
        const SetRankResult result = setStoredRank(s, name, level);
        done = result.done;
        message = result.message;
    }
    std::fprintf(done ? stdout : stderr, "%s%s\n", done ? "" : "fenmarrow: ", message.c_str());
    return done ? 0 : 1;
}

// The first run installs from master.ap in the talker's directory; a copy
// beside the program, or where "make install" puts it, serves when the
// directory has none.
void provideMasterScript() {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists("fenmarrow.s", error) || fs::exists("master.ap", error)) return;
    const fs::path beside = fs::read_symlink("/proc/self/exe", error).parent_path();
    for (const fs::path& candidate : {beside / "master.ap", beside / ".." / "master.ap",
                                      beside / ".." / "share" / "fenmarrow" / "master.ap"})
        if (fs::exists(candidate, error)) {
            fs::copy_file(candidate, "master.ap", error);
            return;
        }
}

// One talker to a directory: a second one would overwrite the first one's
// accounts. The lock lasts as long as the process (and is not inherited by the
// programs it starts); false when another talker holds it.
bool lockDirectory() {
    const int fd = ::open("fenmarrow.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr,
                     "fenmarrow: cannot create fenmarrow.lock in %s (%s); starting "
                     "without a guard against a second copy\n",
                     std::filesystem::current_path().c_str(), std::strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    std::fprintf(stderr, "fenmarrow: another Fenmarrow is running in %s; this one does not start\n",
                 std::filesystem::current_path().c_str());
    ::close(fd);
    return false;
}

// The heartbeat ticks once a minute; FENMARROW_HEARTBEAT_MS shortens it for
// tests that watch what a tick does to the real program.
int heartbeatInterval() {
    const char* value = std::getenv("FENMARROW_HEARTBEAT_MS");
    const int ms = value ? std::atoi(value) : 0;
    return ms >= 100 ? ms : 60000;
}

// The window opens when there is a display to open it on and -headless is
// not given.
bool windowed(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments)
        if (a == "-headless") return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// A display that cannot be opened (a stale DISPLAY over ssh) must not stop
// the talker: Qt falls back to its offscreen platform, and the talker then runs
// headless.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool& window) {
    if (!window) return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;offscreen"
                                       : "wayland;xcb;offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    window = QGuiApplication::platformName() != "offscreen";
    // Closing the splash or hiding the window in the tray ends nothing; only
    // the close-down ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// Runs the talker until its close-down; true when it asked for a reboot. Every
// platform object is gone when this returns, so what was queued for the users
// has been handed to the kernel.
bool runTalker(int argc, char** argv, const std::vector<std::string>& arguments, int& status) {
    // Forked first, while the process is small and has no threads or sockets,
    // and before the lock, which the worker must not hold past a reboot.
    const int hashers = QThread::idealThreadCount();
    const HashWorker hashWorker = startHashWorker(hashers);
    if (!lockDirectory()) {
        status = 1;
        return false;
    }
    provideMasterScript();
    bool window = windowed(arguments);
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, window);
    Server s;
    s.dir = std::filesystem::current_path().string();
    s.arguments = arguments;
    s.writer = std::make_shared<FileWriter>();
    // What waited for a file to be on disk (a goodbye, a welcome) goes on in the loop.
    s.writer->setWake([receiver = app.get(), &s] {
        QMetaObject::invokeMethod(
            receiver, [&s] { deliverStores(s); }, Qt::QueuedConnection);
    });

#ifdef __linux__
    EpollSocketLayer sockets;
#else
    QtSocketLayer sockets;
#endif
    SystemClock clock;
    QtShell shell;
    ProgramPager pager(featureState<ConsoleSettings>(s).pager_command);
    const int heartbeatMs = heartbeatInterval();
    QtEventLoop loop([&s] { shutdownStep(s); }, [&s] { heartbeat(s); }, heartbeatMs);
    HeadlessConsole headless;
    std::unique_ptr<Console> windowConsole;
    if (window)
        windowConsole =
            makeConsoleWindow(s, {heartbeatMs, [&loop](int ms) { loop.setHeartbeatInterval(ms); }});
    Console* console = windowConsole ? windowConsole.get() : &headless;
    XcryptHasher hasher(s.config.password_cost);
    hasher.useWorker(hashWorker);
    QtResolver resolver;
    s.platform = {&sockets, &clock, &hasher, console, &shell, &pager, &loop, &resolver};

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, [&s, &hasher] {
            char byte = 0;
            if (::read(signalPipe[0], &byte, 1) != 1) return;
            if (byte == SIGHUP) {
                logEvent(s, "Received SIGHUP: reloading fenmarrow.s");
                reloadSettings(s);
                hasher.setCost(s.config.password_cost);
            } else {
                logEvent(s, std::string("Received ") + (byte == SIGTERM ? "SIGTERM" : "SIGINT") +
                                ": closing down");
                closeDown(s);
            }
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::signal(SIGHUP, onSignal);
    }

    if (::geteuid() == 0)
        logEvent(s, "~FRWARNING: running as root. A talker needs no special rights: run it as "
                    "a user of its own (see \"Running as a service\" in the README)");
    registerFeatures(s);
    if (!startServer(s)) {
        status = 1;
        return false;
    }
    ControlSocket control([&s](const std::string& request) { return answerControl(s, request); });
    if (std::string why; !control.open(controlSocketName, why))
        logEvent(s, "~FRWARNING: -setrank cannot reach this talker: " + why);
    // The cost is a setting, known only once the settings are read.
    hasher.setCost(s.config.password_cost);
    loop.start();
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
    // The operator's flags take their values; the talker ignores them.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-dir") {
            if (i + 1 >= arguments.size()) {
                std::fputs("fenmarrow: -dir needs a directory\n", stderr);
                return 2;
            }
            const std::string& dir = arguments[++i];
            if (::chdir(dir.c_str()) != 0) {
                std::fprintf(stderr, "fenmarrow: cannot use the directory %s: %s\n", dir.c_str(),
                             std::strerror(errno));
                return 1;
            }
        } else {
            kept.push_back(a);
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] != "-setrank") continue;
        if (i + 2 >= kept.size()) {
            std::fputs("Usage: fenmarrow [-dir DIR] -setrank NAME LEVEL\n", stderr);
            return 2;
        }
        return setRank(kept[i + 1], kept[i + 2]);
    }
    if (const std::string fault = commandLineFault(kept); !fault.empty()) {
        std::fprintf(stderr, "fenmarrow: %s\n", fault.c_str());
        return 2;
    }
    int status = 0;
    if (!runTalker(argc, argv, kept, status)) return status;

    // The reboot runs in the directory already chosen, so -dir is not repeated.
    std::vector<std::string> again = {argv[0]};
    for (const std::string& a : kept)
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
