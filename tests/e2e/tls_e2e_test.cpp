// TLS on the real binary, spoken to by real clients: openssl s_client,
// gnutls-cli and tintin++ on the TLS telnet port, two talkers linked with
// pinned certificates, and a certificate swapped by SIGHUP.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tls.h"
#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

using Steady = std::chrono::steady_clock;

// A command's standard output, through the shell (for pipes of tools).
std::string shell(const std::string& command) {
    // Only standard output is collected and the exit status is dropped. A command that could not
    // be started gives an empty string, just like one that printed nothing, and the callers take
    // that as failure.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    // fread returns 0 at the end of the output, so the loop lasts until the command has closed its
    // side of the pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// The shell's "command -v" prints where it found a program and prints nothing if there is none.
bool onPath(const std::string& program) {
    return !shell("command -v " + program + " 2>/dev/null").empty();
}

// "sha256 Fingerprint=AB:CD..." as the openssl tool prints it.
std::string fingerprintAfterEquals(const std::string& text) {
    // What stands before the first "=" is dropped and the line end is trimmed, so "sha256
    // Fingerprint=AB:CD" and a newline give "sha256:AB:CD". Text without "=", as when openssl
    // failed, gives an empty string.
    const auto at = text.find('=');
    if (at == std::string::npos) return "";
    std::string fp = text.substr(at + 1);
    while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
    return "sha256:" + fp;
}

// Gives the same form as fingerprintServed, so that a file can be compared with what a port shows.
std::string fingerprintOfFile(const std::string& path) {
    return fingerprintAfterEquals(
        shell("openssl x509 -noout -fingerprint -sha256 -in '" + path + "' 2>/dev/null"));
}

// A self-signed certificate made by the openssl tool, as an operator would;
// returns its fingerprint.
std::string makeCertificate(const std::string& dir, const std::string& name = "tls") {
    // Both files are made under .new names and moved into place only if openssl succeeded, so a
    // talker that is running does not meet a half-written one. The -nodes flag leaves the key
    // without a passphrase, which a talker started by a test could not be asked for.
    shell("cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 " +
          "-nodes -days 30 -subj /CN=localhost -keyout " + name + ".key.new -out " + name +
          ".crt.new 2>/dev/null && mv " + name + ".key.new " + name + ".key && mv " + name +
          ".crt.new " + name + ".crt");
    return fingerprintOfFile(dir + "/" + name + ".crt");
}

// The certificate a new connection to the port is shown.
std::string fingerprintServed(int port) {
    // With /dev/null as its input, s_client ends after the handshake instead of waiting for
    // typing. The certificate it prints goes to the second command, which takes the fingerprint.
    return fingerprintAfterEquals(
        shell("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
              " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null"));
}

// A program spoken to through its standard input and output, as a user at a
// terminal speaks through it.
class Tool {
public:
    // Starts the program with one pipe to its input and one from its output; args[0] is looked up
    // on the PATH. If a pipe cannot be made, pid stays -1 and later waits fail.
    explicit Tool(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        // The child leads a process group of its own, so that the destructor can end whatever it
        // starts as well, such as the shell and client under script. Its standard output and error
        // share one pipe, so seen holds both. Should exec fail, it leaves with 127, as a shell
        // does for an unknown command.
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            // execvp wants an array of pointers ended by a null pointer. They point into the
            // child's own copy of args, which lasts until the new program replaces it.
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed the child's ends. If it kept the writing end of the output pipe,
        // read would not report the end when the program exits.
        input = in[1];
        output = out[0];
    }
    // The negative id kills the whole process group, and waitpid then collects the child so that
    // no zombie stays. After ended() has collected it, pid is -1 and both steps are left out.
    ~Tool() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(input);
        ::close(output);
    }
    // Ends the text with CR and LF, as a telnet line ends; keys() sends just the bytes it is
    // given.
    void line(const std::string& text) { keys(text + "\r\n"); }
    // Bytes as typed at a terminal, Enter being CR.
    void keys(const std::string& bytes) {
        [[maybe_unused]] auto n = ::write(input, bytes.data(), bytes.size());
    }
    // Reads until what it printed, terminal codes removed, holds the text.
    bool until(const std::string& text, int timeoutMs = 20000) {
        // One deadline covers the whole call, however many reads it takes.
        const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
        // All the text is stripped again on each turn, because a terminal code may be split
        // between two reads and can be recognised only once it is complete.
        while (stripTerminalCodes(seen).find(text, from) == std::string::npos) {
            if (!pump(end)) return false;
        }
        // The next call searches after this match, so a prompt seen once does not satisfy a later
        // wait. After a timeout the position stays where it was.
        from = stripTerminalCodes(seen).find(text, from) + text.size();
        return true;
    }
    // True once the program has ended by itself.
    bool ended(int timeoutMs = 20000) {
        const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
        // Reads the output to its end first: a program blocked on a full pipe could not exit. If
        // the time runs out here, the loop below is skipped and the result is false.
        while (pump(end)) {
        }
        int status = 0;
        while (Steady::now() < end) {
            // WNOHANG returns at once while the program is still running, so the deadline is
            // looked at every 20 milliseconds.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been collected and its id may be given to another process, so the
                // destructor must not signal it.
                pid = -1;
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }
    // Everything the program printed, terminal codes included; the tests show it when a step
    // fails.
    std::string seen;

private:
    // Makes one read, waiting no longer than the time left until the deadline. False stands for a
    // timeout, the end of the output or an error alike, and its callers stop on it.
    bool pump(Steady::time_point end) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
        // poll takes a negative timeout as "wait without limit", so a deadline that has passed
        // must return here.
        if (left.count() <= 0) return false;
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid = -1;
    int input = -1, output = -1;
    // A position in the stripped text, not in seen, where the codes would shift it.
    std::size_t from = 0;
};

// Puts the port a listener has into fenmarrow.s, so that a reload keeps it.
void pinPort(const std::string& dir, const std::string& key, int port) {
    std::string settings = readTextFile(dir + "/fenmarrow.s");
    const auto at = settings.find(key + " = 0");
    // A failed ASSERT leaves only this function, not the test that called it, though the test is
    // still marked as failed.
    ASSERT_NE(at, std::string::npos) << key;
    // The 4 is the length of " = 0": for tls_port, 8 + 4 = 12 characters are replaced.
    settings.replace(at, key.size() + 4, key + " = " + std::to_string(port));
    writeTextFile(dir + "/fenmarrow.s", settings);
}

// Each client makes an account over TLS, speaks to bert, who is on the plain telnet port, and
// quits. The directory starts without a certificate, so the talker must make one and log the
// fingerprint that openssl reads from the file.
TEST(TlsEndToEnd, OpensslAndGnutlsClientsLogOnTalkAndQuit) {
    if (!onPath("openssl") || !onPath("gnutls-cli"))
        GTEST_SKIP() << "openssl and gnutls-cli (Debian openssl, gnutls-bin) are needed";
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int tls = talker.port("TLS socket");
    const int telnet = talker.port("Main socket");
    ASSERT_GT(tls, 0) << talker.output();
    ASSERT_TRUE(talker.waitForOutput("Made a self-signed TLS certificate")) << talker.output();
    EXPECT_TRUE(talker.waitForOutput(fingerprintOfFile(dir.path() + "/tls.crt")))
        << "the log names the certificate's fingerprint\n"
        << talker.output();

    TcpClient bert(telnet);
    ASSERT_TRUE(bert.createAccount("bert", "millpond1"));
    const std::string port = std::to_string(tls);
    // With -quiet, s_client passes typed lines on and does not take some of them as commands of
    // its own. With --insecure, gnutls-cli goes on although nobody has signed the talker's
    // certificate but itself.
    const std::vector<std::pair<std::string, std::vector<std::string>>> clients = {
        {"zelda", {"openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + port}},
        {"gwen", {"gnutls-cli", "--insecure", "-p", port, "127.0.0.1"}},
    };
    for (const auto& [name, args] : clients) {
        SCOPED_TRACE(args[0]);
        Tool user(args);
        ASSERT_TRUE(user.until("Enter your name: ")) << user.seen;
        user.line(name);
        ASSERT_TRUE(user.until("password: ")) << user.seen;
        user.line("secret" + name + "1");
        ASSERT_TRUE(user.until("retype your password: ")) << user.seen;
        user.line("secret" + name + "1");
        ASSERT_TRUE(user.until("Logon success!")) << user.seen;
        EXPECT_TRUE(talker.waitForOutput(" (TLS)")) << talker.output();
        user.line("hello over " + args[0]);
        // Bert hears it over plain TCP, so both ports lead into the same room.
        EXPECT_NE(bert.until("says: hello over " + args[0]), "");
        user.line(".quit");
        EXPECT_TRUE(user.ended()) << "the client ends when the talker closes\n" << user.seen;
    }
}

// tintin++ wants a terminal: script(1) gives it one.
TEST(TlsEndToEnd, TintinLogsOnWithItsSslCommand) {
    // Debian puts tintin++ in /usr/games, which a test's PATH may lack.
    const std::string tintin =
        ::access("/usr/games/tt++", X_OK) == 0 ? "/usr/games/tt++" : std::string("tt++");
    // The bare name means that the full path was not usable, so the PATH has to provide the
    // program.
    if (tintin == "tt++" && !onPath("tt++")) GTEST_SKIP() << "tintin++ is needed";
    if (!onPath("script")) GTEST_SKIP() << "script (util-linux) is needed";
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int tls = talker.port("TLS socket");
    ASSERT_GT(tls, 0) << talker.output();
    // tintin++ pins a server's certificate by address and port under its
    // home; a home of its own keeps a port an earlier run used from failing
    // this one against a stale pin.
    TempDir home;
    // script runs the command on a new terminal and sends its record to /dev/null. Its own input
    // is a pipe without a window size, so stty sets 24 rows by 80 columns first. The -e option
    // after -G gives tintin++ its first command, which opens the connection.
    Tool user({"env", "TERM=xterm", "HOME=" + home.path(), "script", "-qfec",
               "stty rows 24 cols 80; " + tintin + " -G -e '#ssl fen 127.0.0.1 " +
                   std::to_string(tls) + "'",
               "/dev/null"});
    ASSERT_TRUE(user.until("Enter your name")) << user.seen;
    user.keys("zorro\r");
    ASSERT_TRUE(user.until("password")) << user.seen;
    user.keys("secret1\r");
    ASSERT_TRUE(user.until("retype")) << user.seen;
    user.keys("secret1\r");
    ASSERT_TRUE(user.until("Logon success")) << user.seen;
    EXPECT_TRUE(talker.waitForOutput("Zorro, logged on from")) << talker.output();
    EXPECT_TRUE(talker.waitForOutput("(TLS)")) << talker.output();
    user.keys("hello from tintin\r");
    EXPECT_TRUE(user.until("hello from tintin")) << user.seen;
    user.keys(".quit\r");
    EXPECT_TRUE(talker.waitForOutput("Zorro has disconnected")) << talker.output();
    // Ends tintin++ itself, which can outlive its connection; the destructor stops whatever is
    // left.
    user.keys("#end\r");
}

// Replaces the certificate files under a running talker and sends SIGHUP. A new connection must be
// shown the new certificate, while one opened before goes on working.
TEST(TlsEndToEnd, HangupServesAReplacedCertificateToNewConnections) {
    if (!onPath("openssl")) GTEST_SKIP() << "the openssl tool is needed";
    TempDir dir;
    installMasterScript(dir.path());
    // Made before the talker starts, so that it finds the files and has no reason to make its own.
    const std::string first = makeCertificate(dir.path());
    TalkerProcess talker(dir.path());
    const int tls = talker.port("TLS socket");
    ASSERT_GT(tls, 0) << talker.output();
    // The line must not appear, so this waits out its half second when all is well.
    EXPECT_FALSE(talker.waitForOutput("Made a self-signed", 500)) << "the files were there";
    EXPECT_TRUE(sameFingerprint(fingerprintServed(tls), first));

    // A reload that read tls_port = 0 could move the listener, and the later connections go to the
    // old number.
    pinPort(dir.path(), "tls_port", tls);
    Tool open({"openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(tls)});
    ASSERT_TRUE(open.until("Enter your name: ")) << open.seen;
    const std::string second = makeCertificate(dir.path());
    ASSERT_FALSE(sameFingerprint(first, second));
    // Only output from after this point counts, so the certificate line logged at the start cannot
    // be taken for the one from the reload.
    const std::size_t mark = talker.output().size();
    talker.signal(SIGHUP);
    ASSERT_TRUE(talker.waitForOutput("TLS certificate tls.crt: ", 20000, mark)) << talker.output();
    const std::string served = fingerprintServed(tls);
    EXPECT_TRUE(sameFingerprint(served, second)) << served;
    // The connection made before keeps its session.
    open.line("who");
    EXPECT_TRUE(open.until("Current users")) << open.seen;
}

// A link file that asks for TLS and pins the certificate the other talker must show. The pin has
// the "sha256:AB:CD..." form that makeCertificate returns.
std::string tlsLinkFile(int port, const std::string& pin, bool autoconnect) {
    return "site = 127.0.0.1\r\nnetport = " + std::to_string(port) +
           "\r\npassword = e2e-shared-secret\r\nincoming = yes\r\noutgoing = yes\r\n"
           "autoconnect = " +
           (autoconnect ? "yes" : "no") +
           "\r\nroom = Causeway\r\ntls = yes\r\nfingerprint = " + pin + "\r\n";
}

// Ashby calls Brill with the right pin on each side, and a user crosses the link. Crane then calls
// the same port with a pin that belongs to another certificate and must break off.
TEST(TlsEndToEnd, TwoTalkersLinkOverTlsWithPinnedCertificatesAndAWrongPinIsRefused) {
    if (!onPath("openssl")) GTEST_SKIP() << "the openssl tool is needed";
    TempDir brillDir, ashbyDir, craneDir;
    for (const TempDir* d : {&brillDir, &ashbyDir, &craneDir}) installMasterScript(d->path());
    // The certificates come before the talkers, because each side's fingerprint goes into the
    // other's link file.
    const std::string brillPrint = makeCertificate(brillDir.path());
    const std::string ashbyPrint = makeCertificate(ashbyDir.path());
    // Brill only waits for the call, so port 1 is a filler; what matters here is Ashby's
    // fingerprint.
    writeTextFile(brillDir.path() + "/Netlinks/Ashby.S", tlsLinkFile(1, ashbyPrint, false));
    TalkerProcess brill(brillDir.path());
    const int brillLink = brill.port("Netlink socket");
    ASSERT_GT(brillLink, 0) << brill.output();

    // Written once Brill is up and its port is known; autoconnect then makes Ashby call as it
    // starts.
    writeTextFile(ashbyDir.path() + "/Netlinks/Brill.S", tlsLinkFile(brillLink, brillPrint, true));
    TalkerProcess ashby(ashbyDir.path());
    ASSERT_TRUE(brill.waitForOutput("Incoming netlink from Ashby")) << brill.output();
    const int ashbyMain = ashby.port("Main socket");
    TcpClient zelda(ashbyMain);
    ASSERT_TRUE(zelda.createAccount("zelda", "triforce1"));
    zelda.line(".go brill");
    EXPECT_NE(zelda.until("You have entered Brill"), "") << ashby.output();

    // Crane pins Ashby's certificate for Brill: it hangs up before saying a word.
    writeTextFile(craneDir.path() + "/Netlinks/Brill.S", tlsLinkFile(brillLink, ashbyPrint, true));
    TalkerProcess crane(craneDir.path());
    EXPECT_TRUE(crane.waitForOutput("is not the fingerprint its link file pins")) << crane.output();
    // Had Crane gone on to log in, Brill, which has no link file for it, could have complained; a
    // second without that line is taken as silence.
    EXPECT_FALSE(brill.waitForOutput("Wrong netlink password", 1000));
}

} // namespace
