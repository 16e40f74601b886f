// The real binary delivering mail to a real SMTP server on loopback (Debian's
// aiosmtpd, driven by tests/smtp/relay.py). Delivery starts at a heartbeat
// tick, so each test waits for the talker's first real tick.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

namespace fs = std::filesystem;

// The real program ticks every two seconds in these tests.
constexpr int tickWaitMs = 20000;
// The initialiser runs before main, so talkers started by the tests inherit the value. Only this
// side effect matters, hence maybe_unused.
[[maybe_unused]] const bool fastHeartbeat = ::setenv("FENMARROW_HEARTBEAT_MS", "2000", 1) == 0;

// A python that can run aiosmtpd, or "" when none is installed.
std::string relayPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        // The output is thrown away; the exit status alone tells whether the import worked.
        const std::string check = std::string(python) + " -c 'import aiosmtpd' >/dev/null 2>&1";
        if (std::system(check.c_str()) == 0) return python;
    }
    return "";
}

// tests/smtp/relay.py in a process of its own; it ends with this object, or
// when the test process dies and its standard input closes.
class Relay {
public:
    // Starts the script and waits until it has printed its port. With wantedPort 0 no port
    // argument is passed and the script's own choice is read back. Whatever goes wrong on the way
    // leaves port at 0, which is why callers check it before they go on.
    Relay(const std::string& python, const std::string& folder, int wantedPort = 0,
          const std::string& misbehave = "", const std::vector<std::string>& more = {}) {
        // in becomes the child's standard input and out its standard output; index 0 is the
        // reading end of a pipe, 1 the writing end.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = std::string(FENMARROW_SOURCE_DIR) + "/tests/smtp/relay.py";
            std::vector<std::string> args = {python, script, folder};
            if (wantedPort) args.push_back(std::to_string(wantedPort));
            if (!misbehave.empty()) args.insert(args.end(), {"--misbehave", misbehave});
            args.insert(args.end(), more.begin(), more.end());
            std::vector<char*> argv;
            // The pointers lead into the strings of args, so args must be complete before this
            // loop and stay untouched until execvp.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(python.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Nothing is written here. The end is held open because closing it is what the script sees
        // as the end of its input.
        stdinFd = in[1];
        std::string text;
        pollfd p{out[0], POLLIN, 0};
        // Output may come in pieces, so it is gathered until a whole line is there. The 20 seconds
        // apply to each wait, not to the sum. If the child could not run python, it exits, the
        // pipe closes and read returns 0, which ends the loop.
        while (text.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, n);
        }
        ::close(out[0]);
        std::smatch m;
        // "PORT 40123" gives 40123; text without such a line leaves 0.
        if (std::regex_search(text, m, std::regex("PORT ([0-9]+)"))) port = std::stoi(m[1]);
    }
    ~Relay() { stop(); }
    // Can be called more than once: pid becomes -1 and later calls, such as the destructor's,
    // return at once. Waiting for the child means that it has really ended, and no longer holds
    // its port, when this returns.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(stdinFd);
        pid = -1;
    }
    // The port the script announced, 0 when it did not start properly.
    int port = 0;

private:
    int pid = -1;
    int stdinFd = -1;
};

// The settings of the talker about to be installed point at the relay.
void pointAtRelay(const std::string& dir, int port) {
    // Must run after installMasterScript and before the TalkerProcess is made, so that the talker
    // starts with these settings.
    std::string script = readTextFile(dir + "/master.ap");
    // The group keeps the spaces before the equals sign, and the value stops short of the line
    // end, so the rest of the layout stays. "smtp_port   = 25" becomes "smtp_port   = 40123" in
    // the same way below. A key that is not in the file is not added.
    script = std::regex_replace(script, std::regex("smtp_server( *)= *[^\r\n]*"),
                                "smtp_server$1= 127.0.0.1");
    script = std::regex_replace(script, std::regex("smtp_port( *)= *[0-9]+"),
                                "smtp_port$1= " + std::to_string(port));
    writeTextFile(dir + "/master.ap", script);
}

// Creates the account over a real connection and leaves again. The password is the one logIn uses.
void newUser(int port, const std::string& name) {
    TcpClient c(port);
    ASSERT_TRUE(c.createAccount(name, "secret99"));
    // Waiting for the server to close the connection makes sure the user has left before a test
    // edits the account file.
    c.line(".quit");
    ASSERT_TRUE(c.closedByServer());
}

// The caller keeps the session open by holding the pointer. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
std::unique_ptr<TcpClient> logIn(int port, const std::string& name) {
    auto c = std::make_unique<TcpClient>(port);
    EXPECT_TRUE(c->logIn(name, "secret99"));
    return c;
}

// Sets keys of an account that is not logged on, as an operator would.
void editAccount(const std::string& dir, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string path = dir + "/Users/" + name + ".D";
    syncTalker(dir);
    std::string text = readTextFile(path);
    for (const auto& [key, value] : values)
        text =
            std::regex_replace(text, std::regex("(^|\n)(" + key + " *= )[^\r\n]*"), "$1$2" + value);
    writeTextFile(path, text);
}

// Reads one value from the account file on disk, "" when the key has no line there.
std::string accountValue(const std::string& dir, const std::string& name, const std::string& key) {
    std::smatch m;
    syncTalker(dir);
    // The matches in m point into this string, so it has to be a named variable that lives until
    // the result is copied out.
    const std::string text = readTextFile(dir + "/Users/" + name + ".D");
    // The key must stand at the start of a line; otherwise a search for "email" could end up in
    // the "verified_email" line.
    if (!std::regex_search(text, m, std::regex("(^|\n)" + key + " *= ([^\r\n]*)"))) return "";
    return m[2];
}

// The relay's n-th message, "" when it has not come within the time.
std::string waitForMessage(const std::string& folder, int n, int timeoutMs) {
    // Messages count from 1, so the first is message1.txt.
    const std::string path = folder + "/message" + std::to_string(n) + ".txt";
    // The steady clock is not moved by changes of the system time, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Looks once more after the loop, so a message that came during the last sleep still counts.
    return fs::exists(path) ? readTextFile(path) : "";
}

// Checks a message line by line; a line of the expected text that begins
// with "~" is a pattern.
void expectMessage(const std::string& message, const std::string& expected) {
    // Splits at CRLF and keeps what follows the last one: "a\r\nb\r\n" gives "a", "b" and "". A
    // missing final line end therefore changes the number of lines, and a bare newline stays
    // inside its line and fails the comparison.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        out.push_back(text.substr(start));
        return out;
    };
    const auto got = lines(message), want = lines(expected);
    // Has to stop here on a difference, because the loop uses one index for both lists.
    ASSERT_EQ(got.size(), want.size()) << message;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // regex_match covers the whole line, so the patterns need no anchors. Line numbers in the
        // output start at 1.
        if (!want[i].empty() && want[i][0] == '~')
            EXPECT_TRUE(std::regex_match(got[i], std::regex(want[i].substr(1))))
                << "line " << i + 1 << ": " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    }
}

// The time of sending is not known beforehand, so only its form is checked: two-digit day, short
// month name, year and time, with nothing after the seconds.
const std::string dateLine = "~Date: [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// Has no "~" of its own because it is put in the middle of a line that already starts with one.
// The day of the month may have one or two digits here, unlike in the Date line.
const std::string onLine = "[A-Z][a-z]+day, [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} at "
                           "[0-9]{2}:[0-9]{2}:[0-9]{2}";

// What the relay's file should hold for Zelda's verification: the two envelope lines, an empty
// line, then headers and body. The code appears twice, in its own line and in the example command.
// Three tests share this text, so a change in the talker's wording has to be made here once.
std::string verificationMessage(const std::string& code) {
    return "MAIL FROM:talker@localhost.invalid\r\n"
           "RCPT TO:zelda@example.org\r\n"
           "\r\n" +
           dateLine +
           "\r\n"
           "From: Verification System <talker@localhost.invalid>\r\n"
           "Subject: Fenmarrow mail message\r\n"
           "To: Zelda <zelda@example.org>\r\n"
           "\r\n"
           "This is a forward message from Fenmarrow to Zelda\r\n"
           "~On " +
           onLine +
           " Verification System wrote:\r\n"
           "\r\n"
           "This is a verification message for your email forwarding services on Fenmarrow. \r\n"
           "Your verification code is: " +
           code +
           "\r\n"
           "\r\n"
           "When you are on Fenmarrow next time you should use this code with the verify "
           "command.\r\n"
           "Example: verify " +
           code +
           "\r\n"
           "\r\n"
           "Thank you,\r\n"
           "The Fenmarrow Admin\r\n"
           "\r\n"
           "\r\n";
}

// Gives each test its own folder with an installed talker and an inbox. The tests keep to one
// order: find the relay's port, write it to master.ap, start the talker, and only then make
// accounts. Relay and talker are locals of the test body, so they end before the folder member is
// destroyed.
class SmtpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before anything is installed, and GoogleTest then does not run the test
        // body.
        python = relayPython();
        if (python.empty())
            GTEST_SKIP() << "aiosmtpd is not installed (apt-get install python3-aiosmtpd)";
        inbox = dir.path() + "/inbox";
        installMasterScript(dir.path());
    }

    // Zelda, a member with an address to verify.
    void makeZelda(int port) {
        // The account is created through the talker and edited on disk afterwards, while nobody is
        // logged on to it; the next logIn then works with the new address.
        newUser(port, "zelda");
        editAccount(dir.path(), "zelda", {{"rank", "2"}, {"email", "zelda@example.org"}});
    }

    TempDir dir;
    std::string python;
    std::string inbox;
};

TEST_F(SmtpEndToEnd, TheVerificationCodeArrivesAtTheRelay) {
    // The relay comes first because its port is not known until it runs, and the talker's settings
    // need it.
    Relay relay(python, inbox);
    ASSERT_GT(relay.port, 0);
    pointAtRelay(dir.path(), relay.port);
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    makeZelda(port);
    // The code is not known to the test, so it is taken from the account file and later looked for
    // in the mail.
    const std::string code = accountValue(dir.path(), "zelda", "verification_code");
    // An empty result would mean that the key was not found, and the comparison below would then
    // expect a message without a code.
    ASSERT_EQ(code.size(), 6u);

    auto c = logIn(port, "Zelda");
    c->line(".sendver");
    ASSERT_NE(c->until("Sending verification to zelda@example.org"), "") << talker.output();
    // 20000 ms leave room for about ten ticks of two seconds.
    const std::string message = waitForMessage(inbox, 1, tickWaitMs);
    ASSERT_NE(message, "") << talker.output();
    expectMessage(message, verificationMessage(code));
    // The relay may have written its file before the talker has read the final reply and logged
    // it, so this waits instead of looking once.
    EXPECT_TRUE(talker.waitForOutput("A mail message sent successfully")) << talker.output();
}

// Goes the whole way from the line editor to the relay: Anna writes to Bert, who is not logged on,
// and the mail has to come out at Bert's address with Anna as the sender's name.
TEST_F(SmtpEndToEnd, MailToAnAwayUserIsForwardedToHisAddress) {
    Relay relay(python, inbox);
    ASSERT_GT(relay.port, 0);
    pointAtRelay(dir.path(), relay.port);
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    newUser(port, "bert");
    // Both flags are set along with the address while Bert is away, so they are in place before
    // Anna starts to write.
    editAccount(dir.path(), "bert",
                {{"email", "bert@example.org"}, {"verified_email", "-1"}, {"forward_email", "-1"}});
    newUser(port, "anna");

    auto c = logIn(port, "Anna");
    c->line(".smail bert");
    // The first line of the answer decides whether the editor has started or the test is skipped.
    const std::string reply = c->until("\n");
    if (reply.find("not available yet") != std::string::npos)
        GTEST_SKIP() << "smail is not built in this tree yet";
    ASSERT_NE(reply.find("Starting Line Editor"), std::string::npos) << reply;
    // The prompt may have arrived together with the reply. Waiting for it again would then wait
    // for a prompt that has already been read.
    if (reply.find(" 1> ") == std::string::npos) ASSERT_NE(c->until(" 1> "), "");
    // The colour codes ~FR and ~RS must not reach the mail: the expected text has plain "red" in
    // this place.
    c->line("Hello Bert, ~FRred~RS news");
    ASSERT_NE(c->until(" 2> "), "");
    // A line with a leading dot is the special case of SMTP, where the sender doubles the dot and
    // the receiver removes one. The expected message has exactly one dot again. It also shows that
    // the editor takes such a line as text and ends only at the lone dot below.
    c->line(".a line that begins with a dot");
    ASSERT_NE(c->until(" 3> "), "");
    c->line(".");
    ASSERT_NE(c->until("(A)bort"), "");
    c->line("s");
    ASSERT_NE(c->until("You have finished writing a mail message"), "");

    const std::string message = waitForMessage(inbox, 1, tickWaitMs);
    ASSERT_NE(message, "") << talker.output();
    expectMessage(message, "MAIL FROM:talker@localhost.invalid\r\n"
                           "RCPT TO:bert@example.org\r\n"
                           "\r\n" +
                               dateLine +
                               "\r\n"
                               "From: Anna <talker@localhost.invalid>\r\n"
                               "Subject: Fenmarrow mail message\r\n"
                               "To: Bert <bert@example.org>\r\n"
                               "\r\n"
                               "This is a forward message from Fenmarrow to Bert\r\n"
                               "~On " +
                               onLine +
                               " Anna wrote:\r\n"
                               "\r\n"
                               "Hello Bert, red news\r\n"
                               ".a line that begins with a dot\r\n"
                               "\r\n"
                               "\r\n");
}

// A relay that fails the first try in one way or another: the message waits
// in the queue and reaches the relay at a later tick. "refused" has no relay
// at all at first, so the connect itself fails and arrives as a socket error.
class MisbehavingRelay : public SmtpEndToEnd, public ::testing::WithParamInterface<const char*> {};

// Each mode makes the first try fail and lets a later one succeed. The talker's log has to show
// the failure first, so a relay that simply worked would not pass.
TEST_P(MisbehavingRelay, TheMessageArrivesAtALaterTry) {
    const std::string mode = GetParam();
    int relayPort = 0;
    {
        // This relay runs only to find a free port, and the end of the block stops it. The port
        // must be known before the talker starts, even when the real relay comes later.
        Relay probe(python, inbox);
        relayPort = probe.port;
    }
    ASSERT_GT(relayPort, 0);
    pointAtRelay(dir.path(), relayPort);
    std::unique_ptr<Relay> relay;
    // For "refused" the pointer stays empty, so nothing listens on the port at the first try.
    if (mode != "refused") relay = std::make_unique<Relay>(python, inbox, relayPort, mode);
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    makeZelda(port);
    const std::string code = accountValue(dir.path(), "zelda", "verification_code");
    auto c = logIn(port, "Zelda");
    c->line(".sendver");
    ASSERT_NE(c->until("Sending verification to zelda@example.org"), "");
    ASSERT_TRUE(talker.waitForOutput("A mail message was unsuccessfully sent", tickWaitMs))
        << talker.output();
    if (mode == "refused") {
        // A wait of 0 means that the line must already be there: the reason is expected before the
        // failure line just seen.
        EXPECT_TRUE(talker.waitForOutput("The mail relay could not be reached", 0))
            << talker.output();
        relay = std::make_unique<Relay>(python, inbox, relayPort);
        // The talker goes on calling the port it read at its start, so a relay on another port
        // would never be found.
        ASSERT_EQ(relay->port, relayPort);
    }
    const std::string message = waitForMessage(inbox, 1, tickWaitMs);
    ASSERT_NE(message, "") << talker.output();
    expectMessage(message, verificationMessage(code));
    EXPECT_TRUE(talker.waitForOutput("A mail message sent successfully")) << talker.output();
    EXPECT_EQ(accountValue(dir.path(), "zelda", "verification_code"), code)
        << "a relay's failure is not the address's";
}

// The first three names go to relay.py as its --misbehave argument; "refused" is handled by the
// test itself.
INSTANTIATE_TEST_SUITE_P(Relays, MisbehavingRelay,
                         ::testing::Values("drop", "garbage", "silent", "refused"));

// Queued mail is in the spool from the moment it is queued: an orderly
// close-down and a kill alike leave it there for the next start.
class QueuedMail : public SmtpEndToEnd, public ::testing::WithParamInterface<int> {};

// Runs two talkers one after the other in the same folder. The first queues the message and ends
// by the signal given as the parameter, the spool file is then read, and the second talker must
// load it and deliver it.
TEST_P(QueuedMail, SurvivesARestart) {
    int relayPort = 0;
    {
        // Only to find a port a relay can have; the relay is down until the restart.
        Relay probe(python, inbox);
        relayPort = probe.port;
    }
    ASSERT_GT(relayPort, 0);
    pointAtRelay(dir.path(), relayPort);
    std::string code;
    {
        // No tick may start the delivery before the close-down spools it.
        ::setenv("FENMARROW_HEARTBEAT_MS", "3600000", 1);
        // A process takes over the environment at its start. The beat of 3600000 ms, one hour,
        // therefore holds for this talker, and the 2000 ms set right after it for the next.
        TalkerProcess talker(dir.path());
        ::setenv("FENMARROW_HEARTBEAT_MS", "2000", 1);
        const int port = talker.port("Main socket");
        ASSERT_GT(port, 0) << talker.output();
        makeZelda(port);
        code = accountValue(dir.path(), "zelda", "verification_code");
        auto c = logIn(port, "Zelda");
        c->line(".sendver");
        ASSERT_NE(c->until("Sending verification to zelda@example.org"), "");
        talker.signal(GetParam());
        // An orderly end gives 0. A killed process is reported the way a shell does it, 128 plus
        // the signal number, so 137 for SIGKILL.
        ASSERT_EQ(talker.wait(), GetParam() == SIGTERM ? 0 : 128 + SIGKILL) << talker.output();
        // The process has ended, so nothing more can come and no waiting is needed.
        EXPECT_TRUE(talker.waitForOutput("Spooling Verification System as ", 0)) << talker.output();
    }
    std::vector<std::string> spooled;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/Spool"))
        spooled.push_back(entry.path().filename().string());
    // Exactly one file: the close-down must not write a second copy of a message that was spooled
    // when it was queued.
    ASSERT_EQ(spooled.size(), 1u);
    ASSERT_TRUE(std::regex_match(spooled[0], std::regex("[0-9]{6}\\.S")));
    const std::string file = readTextFile(dir.path() + "/Spool/" + spooled[0]);
    // The file has one field per line: recipient's address, recipient's name, sender's address,
    // owner, creation time; the body follows. "[^\r]*" stays within one line, while "(.|\r|\n)*"
    // runs across lines, which a dot alone does not do.
    EXPECT_TRUE(std::regex_match(
        file, std::regex("zelda@example\\.org\r\nZelda\r\ntalker@localhost\\.invalid\r\n"
                         "Verification System\r\n[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} "
                         "[0-9]{1,2}:[0-9]{2}:[0-9]{2} [AP]M\r\n"
                         "This is a verification message [^\r]*\r\n"
                         "Your verification code is: " +
                         code + "\r\n(.|\r|\n)*The Fenmarrow Admin\r\n")))
        << file;

    // The relay is up before the second talker starts, on the port that master.ap already names.
    Relay relay(python, inbox, relayPort);
    ASSERT_EQ(relay.port, relayPort);
    TalkerProcess again(dir.path());
    // The log names the entry by its six digits, without the ".S".
    ASSERT_TRUE(again.waitForOutput("Loading " + spooled[0].substr(0, 6) + " from spool"))
        << again.output();
    const std::string message = waitForMessage(inbox, 1, tickWaitMs);
    ASSERT_NE(message, "") << again.output();
    expectMessage(message, verificationMessage(code));
    EXPECT_TRUE(again.waitForOutput("A mail message sent successfully"));
    // The spool file has to stay until the relay has taken the message, so its absence is checked
    // after the success line.
    EXPECT_FALSE(fs::exists(dir.path() + "/Spool/" + spooled[0]));
}

// SIGTERM lets the talker close down in order; SIGKILL cannot be caught, so only what was on disk
// before it can survive.
INSTANTIATE_TEST_SUITE_P(Signals, QueuedMail, ::testing::Values(SIGTERM, SIGKILL));

// A relay that takes mail only over STARTTLS receives it with smtp_tls =
// required, which also checks the relay's certificate: the system's
// authorities are here the relay's own certificate.
TEST_F(SmtpEndToEnd, ARelayThatInsistsOnStartTlsReceivesTheMail) {
    const std::string cert = dir.path() + "/relay.crt";
    const std::string key = dir.path() + "/relay.key";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                             "-nodes -days 30 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout '" +
                             key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the openssl tool is needed";
    // Port 0 and an empty misbehaviour keep the defaults; the STARTTLS options go through as extra
    // arguments.
    Relay relay(python, inbox, 0, "", {"--starttls", cert, key});
    ASSERT_GT(relay.port, 0);
    pointAtRelay(dir.path(), relay.port);
    // Read again after pointAtRelay, so that its changes to the file are kept.
    std::string script = readTextFile(dir.path() + "/master.ap");
    script =
        std::regex_replace(script, std::regex("smtp_tls( *)= *[a-z]+"), "smtp_tls$1= required");
    writeTextFile(dir.path() + "/master.ap", script);
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // SSL_CERT_FILE names the file in which OpenSSL looks for its default authorities. The talker
    // inherits it at its start, and it is removed right afterwards so that later processes do not.
    TalkerProcess talker(dir.path());
    ::unsetenv("SSL_CERT_FILE");
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    makeZelda(port);
    auto c = logIn(port, "Zelda");
    c->line(".sendver");
    ASSERT_NE(c->until("Sending verification to zelda@example.org"), "") << talker.output();
    const std::string message = waitForMessage(inbox, 1, tickWaitMs);
    ASSERT_NE(message, "") << talker.output();
    EXPECT_NE(message.find("Your verification code is: "), std::string::npos) << message;
    EXPECT_TRUE(talker.waitForOutput("A mail message sent successfully")) << talker.output();
}

} // namespace
