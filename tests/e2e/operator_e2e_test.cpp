// What an operator meets running the real binary on a Linux machine: the
// standard-output log, signals, -dir, a busy port, and -setrank.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// A port some other program holds.
class BusyPort {
public:
    // Binds to port 0, so the kernel chooses a free port, and asks getsockname which one it was.
    // If a step fails, number stays 0, and the tests check for that before they use it.
    BusyPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            number = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(fd); }
    int number = 0;

private:
    int fd = -1;
};

// Changes a value in master.ap, so it has to run before the talker starts from that script.
// Whatever spacing stands around the "=" becomes one space on each side: "http_port   = 0" turns
// into "http_port = 40123". A key that is not found leaves the text as it was.
void setInstalledKey(const std::string& dir, const std::string& key, const std::string& value) {
    const std::string file = dir + "/master.ap";
    writeTextFile(file, std::regex_replace(readTextFile(file), std::regex(key + " *= *[0-9a-z]+"),
                                           key + " = " + value));
}

// Reads the level from the account file on disk, not from a running talker: "rank      = 5" gives
// "5". Without such a line the result is empty, which matches no level a test expects.
std::string rankIn(const std::string& dir, const std::string& name) {
    std::smatch m;
    const std::string data = readTextFile(dir + "/Users/" + name + ".D");
    return std::regex_search(data, m, std::regex("rank += ([0-9]+)")) ? m[1].str() : "";
}

// A web port that is taken is logged and the talker runs on, unlike a taken main port. The rest
// follows one run: the settings file wins over -port, a hangup reloads, and a SIGTERM ends it with
// status 0.
TEST(Operator, StampedLogSignalsReloadDirAndABusyWebPort) {
    TempDir dir, elsewhere;
    installMasterScript(dir.path());
    BusyPort web;
    ASSERT_GT(web.number, 0);
    setInstalledKey(dir.path(), "http_port", std::to_string(web.number));
    // The working directory differs from the one -dir names, so a file written to the wrong place
    // would show up in elsewhere.
    TalkerProcess talker(elsewhere.path(), {"-dir", dir.path(), "-port", "5999"});
    ASSERT_GT(talker.port("Main socket"), 0) << talker.output();
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/fenmarrow.s"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/fenmarrow.s"));

    EXPECT_TRUE(talker.waitForOutput("HTTP server could not listen on port " +
                                     std::to_string(web.number) + ": Address already in use"))
        << talker.output();
    EXPECT_TRUE(
        talker.waitForOutput("The command line's -port 5999 is overridden by main_port = 0"));
    // Two booleans are compared: the warning must be there when the test runs as root and must be
    // absent otherwise.
    EXPECT_EQ(talker.output().find("WARNING: running as root") != std::string::npos,
              ::geteuid() == 0)
        << talker.output();

    // Nobody has edited fenmarrow.s since the start, so the reload must find no difference.
    talker.signal(SIGHUP);
    EXPECT_TRUE(talker.waitForOutput("Received SIGHUP: reloading fenmarrow.s"));
    EXPECT_TRUE(talker.waitForOutput("Settings reloaded: nothing changed"));
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
    EXPECT_NE(talker.output().find("Received SIGTERM: closing down"), std::string::npos);

    // A date and time with a numeric offset from UTC, then a space and at least one character.
    // regex_match needs the whole line to fit, so a single line without a stamp fails the test.
    const std::regex stamped(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} .+");
    std::istringstream lines(talker.output());
    int count = 0;
    // The process has ended by now, so the output is complete. The count keeps the loop from
    // passing on a log that is empty or nearly so.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_GT(count, 5);
}

// The main port is the one the talker cannot do without, so here it must exit with status 1. The
// reason is expected twice: as a log message and as a final error line.
TEST(Operator, ABusyMainPortEndsTheTalkerWithTheReasonOnOneLine) {
    TempDir dir;
    installMasterScript(dir.path());
    BusyPort telnet;
    ASSERT_GT(telnet.number, 0);
    setInstalledKey(dir.path(), "main_port", std::to_string(telnet.number));
    TalkerProcess talker(dir.path());
    EXPECT_EQ(talker.wait(), 1) << talker.output();
    const std::string port = std::to_string(telnet.number);
    EXPECT_NE(talker.output().find("Main socket could not listen on port " + port +
                                   ": Address already in use"),
              std::string::npos)
        << talker.output();
    // The newline at each end makes the message stand alone on its line, with no time stamp in
    // front of it.
    EXPECT_NE(talker.output().find("\nFenmarrow - Error: The main socket is in use by another "
                                   "application or instance of Fenmarrow. Configure the sockets "
                                   "correctly using Fenmarrow Tools. (port " +
                                   port + ": Address already in use)\n"),
              std::string::npos)
        << talker.output();
}

// The second copy must give up before it boots or touches the settings. The third one shows that
// the directory can be used again once the first has ended.
TEST(Operator, ASecondCopyInTheSameDirectoryRefusesToStart) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess first(dir.path());
    ASSERT_GT(first.port("Main socket"), 0) << first.output();
    // Kept to compare with the file after the second copy has run, which must not have rewritten
    // it.
    const std::string settings = readTextFile(dir.path() + "/fenmarrow.s");

    TalkerProcess second(dir.path());
    EXPECT_EQ(second.wait(), 1) << second.output();
    EXPECT_NE(second.output().find("fenmarrow: another Fenmarrow is running in " + dir.path() +
                                   "; this one does not start"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("Server is booting"), std::string::npos) << second.output();
    EXPECT_EQ(readTextFile(dir.path() + "/fenmarrow.s"), settings);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
    TalkerProcess third(dir.path());
    EXPECT_GT(third.port("Main socket"), 0) << third.output();
}

// A bad flag ends the program with status 2, where a busy port or directory gives 1. It must
// happen before fenmarrow.s is written.
TEST(Operator, APortFlagThatIsNoPortEndsTheProgram) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path(), {"-port", "abc"});
    EXPECT_EQ(talker.wait(), 2) << talker.output();
    EXPECT_NE(talker.output().find("fenmarrow: -port abc is not a port number (0 to 65535)"),
              std::string::npos)
        << talker.output();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/fenmarrow.s"));
}

// The directory is one that was not created, so the program must stop with status 1 and say why.
TEST(Operator, DirThatCannotBeUsedIsRefused) {
    TempDir elsewhere;
    TalkerProcess talker(elsewhere.path(), {"-dir", elsewhere.path() + "/missing"});
    EXPECT_EQ(talker.wait(), 1);
    EXPECT_NE(talker.output().find("cannot use the directory"), std::string::npos)
        << talker.output();
}

// Tries -setrank in two states: with a talker running in the directory, and after it has stopped,
// when the files are changed directly. Refusals are checked first, while zelda is logged on, and
// must leave her rank alone.
TEST(Operator, SetRankGoesThroughTheRunningTalkerOrTheFiles) {
    TempDir dir, elsewhere;
    installMasterScript(dir.path());
    // Runs the binary a second time as a command and waits for it to end. It starts in another
    // directory, so only -dir leads it to the talker: {"zelda", "5"} becomes "-dir DIR -setrank
    // zelda 5". The exit status is returned and the printed text is left in out.
    auto setRank = [&](std::vector<std::string> args, std::string& out) {
        args.insert(args.begin(), {"-dir", dir.path(), "-setrank"});
        TalkerProcess run(elsewhere.path(), args);
        const int status = run.wait();
        out = run.output();
        return status;
    };
    std::string out;
    {
        TalkerProcess talker(dir.path());
        const int port = talker.port("Main socket");
        ASSERT_GT(port, 0) << talker.output();
        TcpClient zelda(port);
        ASSERT_TRUE(zelda.createAccount("zelda", "triforce1"));

        // The arguments after -setrank, and a part of the message that must answer them.
        struct Refusal {
            std::vector<std::string> args;
            const char* says;
        };
        // The first case has a valid name and level and fails only because zelda is on. "../zelda"
        // would lead out of the Users directory if it were used as a path.
        const Refusal refusals[] = {
            {{"zelda", "5"}, "Zelda is logged on"},
            {{"nobody", "5"}, "There is no account named Nobody"},
            {{"../zelda", "5"}, "There is no account named"},
            {{"zelda", "6"}, "There is no level 6"},
            {{"zelda", "Emperor"}, "There is no level Emperor"},
            {{"zelda"}, "Usage: fenmarrow [-dir DIR] -setrank NAME LEVEL"},
        };
        for (const Refusal& k : refusals) {
            EXPECT_NE(setRank(k.args, out), 0) << k.says;
            EXPECT_NE(out.find(k.says), std::string::npos) << out;
        }
        // A new account starts at level 1, so none of the refused commands has changed the file.
        EXPECT_EQ(rankIn(dir.path(), "zelda"), "1");

        // Zelda must be off before her rank can be set, as the first refusal showed. Waiting for
        // the log line makes sure the talker has finished with her session.
        zelda.line(".quit");
        ASSERT_TRUE(zelda.closedByServer());
        ASSERT_TRUE(talker.waitForOutput("Zelda has disconnected"));
        // A level can be given by name as well as by number, and here its case does not matter.
        EXPECT_EQ(setRank({"zelda", "reeve"}, out), 0) << out;
        EXPECT_NE(out.find("Zelda is now at level 5 (Reeve)"), std::string::npos) << out;
        // The line in the talker's own log shows that the command went through the running
        // process.
        EXPECT_TRUE(talker.waitForOutput("Zelda is now at level 5 (Reeve), set from the command "
                                         "line"));

        // The talker reads the new level at the next logon.
        TcpClient again(port);
        ASSERT_TRUE(again.logIn("zelda", "triforce1"));
        again.line(".who");
        EXPECT_NE(again.until("Reeve"), "");
        again.line(".quit");
        ASSERT_TRUE(again.closedByServer());
        // The talker has to end here, so that the commands after this block find none running.
        talker.signal(SIGTERM);
        EXPECT_EQ(talker.wait(), 0) << talker.output();
    }
    // The rank set through the talker is still in the file after its shutdown.
    EXPECT_EQ(rankIn(dir.path(), "zelda"), "5");

    // No talker runs now: the files are changed directly.
    EXPECT_EQ(setRank({"zelda", "2"}, out), 0) << out;
    EXPECT_NE(out.find("Zelda is now at level 2 (Fenwalker)"), std::string::npos) << out;
    EXPECT_EQ(rankIn(dir.path(), "zelda"), "2");
    // An unknown name is refused on the direct route too.
    EXPECT_NE(setRank({"nobody", "2"}, out), 0);
}

} // namespace
