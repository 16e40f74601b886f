// The web pages of the real binary, as headless Chromium shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.h"
#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// Directories are the outer loop, so PATH order wins over the order of names: with /a:/b,
// /a/chromium-browser is found before /b/chromium. An empty result means none was found.
std::string findOnPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= gives an empty last entry its turn: for "/a:" the second pass starts at 3, the
    // length, and looks in the current directory, which is what an empty PATH entry means.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        for (const std::string& name : names) {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Runs a program in a process group of its own and returns its standard output;
// whatever is left of the group is killed once the program ends or the time is up.
std::string runCapture(const std::vector<std::string>& args, const std::string& home,
                       int timeoutMs) {
    // The parent must close its copy of the write end after the fork, or read would never report
    // the end of the output. A failed pipe returns the same empty string as a silent program.
    int fds[2];
    if (::pipe(fds) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[1], 1);
        // Error output is dropped, so the result holds standard output alone.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::setenv("HOME", home.c_str(), 1);
        // execv wants a null-terminated array of writable pointers and does not search PATH, so
        // args[0] has to be a path such as findOnPath returns. If it fails, the child leaves
        // through _exit, which skips the exit handlers and buffered output copied from the test
        // process.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    // One deadline is fixed for the whole run; each poll gets only what is left of it, so a
    // program that keeps writing cannot stretch the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout and a poll error both end the reading, and what has arrived until then is
        // kept.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    // Neither the exit status nor a timeout is reported; callers notice a failed run by what the
    // text lacks.
    return out;
}

// Holds only the command line: each dom() call starts a new browser process and waits for it, and
// the calls share one profile directory.
class Browser {
public:
    Browser(std::string program, std::string profile, std::vector<std::string> flags = {})
        : program(std::move(program)), profile(std::move(profile)), flags(std::move(flags)) {}

    // The document as the browser built it, serialised.
    std::string dom(const std::string& url) const {
        std::vector<std::string> args = {program,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + profile};
        // Chromium refuses to start as root while its sandbox is on.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back("--dump-dom");
        args.push_back(url);
        // The profile directory also serves as HOME, which keeps the browser's files out of the
        // real one. A page gets at most 60000 ms, one minute.
        return runCapture(args, profile, 60000);
    }

private:
    std::string program, profile;
    std::vector<std::string> flags;
};

// The links of a document that lead to user records, as the browser would follow them.
std::vector<std::string> recordLinks(const std::string& dom) {
    // The browser serialises attribute names in lower case and & as &amp;, so the server's
    // HREF="/&Zelda" is found as href="/&amp;Zelda" and handed back as "/&Zelda". Links such as
    // "/who" do not match.
    static const std::regex href("href=\"(/&amp;[^\"]*)\"");
    std::vector<std::string> links;
    for (std::sregex_iterator it(dom.begin(), dom.end(), href), end; it != end; ++it)
        links.push_back(replaceAll((*it)[1].str(), "&amp;", "&"));
    return links;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WebBrowser, PagesOfTheRealTalkerInChromium) {
    const std::string chromium = findOnPath({"chromium", "chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "No Chromium on PATH (Debian package chromium, which make test "
                        "installs): the pages were not checked in a browser";

    // Declared before the talker, so the directory is removed only after the talker object is
    // destroyed.
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int port = talker.port("HTTP server");
    ASSERT_GT(port, 0) << talker.output();
    const int telnet = talker.port("Main socket");
    ASSERT_GT(telnet, 0) << talker.output();

    // Creating the account also leaves her logged on, which the who page below depends on.
    TcpClient zelda(telnet);
    ASSERT_TRUE(zelda.createAccount("zelda", "triforce1")) << talker.output();
    // Mallory exists only as a file, so he belongs in the examine list but not on the who page.
    // His description carries markup, a script that would change the title, and a ~FR code.
    writeTextFile(dir.path() + "/Users/mallory.D",
                  "password  = x\r\ndesc      = <b>bold</b> <script>document.title='owned'"
                  "</script>~FRred\r\nrank      = 1");

    TempDir profile;
    Browser browser(chromium, profile.path());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const std::string index = browser.dom(base + "/");
    ASSERT_TRUE(has(index, "Web Interface")) << index;
    EXPECT_TRUE(has(index, "<a href=\"/who\">Who</a>")) << index;
    EXPECT_TRUE(has(index, "<a href=\"/examine\">Examine</a>")) << index;

    const std::string who = browser.dom(base + "/who");
    // Comparing the whole list also proves that Mallory, who is not logged on, is absent.
    EXPECT_EQ(recordLinks(who), std::vector<std::string>{"/&Zelda"}) << who;

    const std::string list = browser.dom(base + "/examine");
    const std::vector<std::string> links = recordLinks(list);
    // As sets, the links are compared without regard to order or repeats.
    EXPECT_EQ(std::set<std::string>(links.begin(), links.end()),
              (std::set<std::string>{"/&Mallory", "/&Zelda"}))
        << list;
    for (const std::string& link : links) {
        const std::string record = browser.dom(base + link);
        // substr(2) drops the "/&", so "/&Zelda" looks for "Zelda's User Data".
        EXPECT_TRUE(has(record, link.substr(2) + "'s User Data")) << record;
    }

    const std::string mallory = browser.dom(base + "/&Mallory");
    // Markup that stayed text is serialised with &lt; and &gt; again, while quotes in text come
    // out plain. The ~FR is gone and only "red" is left.
    EXPECT_TRUE(has(mallory, "Desc: </strong>&lt;b&gt;bold&lt;/b&gt; &lt;script&gt;document."
                             "title='owned'&lt;/script&gt;red<br>"))
        << mallory;
    EXPECT_FALSE(has(mallory, "<b>")) << mallory;
    EXPECT_FALSE(has(mallory, "<script")) << mallory;
    // Had the script run, the dumped title would be "owned".
    EXPECT_FALSE(has(mallory, "owned</title>")) << mallory;

    // The lower-case name has to find her too, and the Room row appears only in the record of a
    // logged-on user.
    const std::string zeldaRecord = browser.dom(base + "/&zelda");
    EXPECT_TRUE(has(zeldaRecord, "Room: </strong>")) << zeldaRecord;
    EXPECT_TRUE(has(browser.dom(base + "/nowhere"), "Error")) << talker.output();
}

TEST(WebBrowser, TheSamePagesOverHttpsWithTheTalkersOwnCertificate) {
    const std::string chromium = findOnPath({"chromium", "chromium-browser"});
    if (chromium.empty()) GTEST_SKIP() << "No Chromium on PATH: HTTPS was not checked in a browser";
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int port = talker.port("HTTPS server");
    ASSERT_GT(port, 0) << talker.output();
    // The account is made over the plain telnet port; only the pages go through TLS.
    TcpClient zelda(talker.port("Main socket"));
    ASSERT_TRUE(zelda.createAccount("zelda", "triforce1")) << talker.output();

    TempDir profile;
    // The certificate is the self-signed one the talker made at its first start.
    Browser browser(chromium, profile.path(), {"--ignore-certificate-errors"});
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(has(browser.dom(base + "/"), "Web Interface")) << talker.output();
    EXPECT_EQ(recordLinks(browser.dom(base + "/who")), std::vector<std::string>{"/&Zelda"});
    // A lower-case name in the address still gives the record under its stored spelling.
    EXPECT_TRUE(has(browser.dom(base + "/&zelda"), "Zelda's User Data"));
}

} // namespace
