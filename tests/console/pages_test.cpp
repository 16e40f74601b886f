// The console tree and the pages its entries show, built without a window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/pages.h"
#include "core/files.h"
#include "core/output.h"
#include "support/testserver.h"

namespace {

// Takes one level of the tree in its given order, without descending, so tests can compare each
// level separately.
std::vector<std::string> keys(const std::vector<TreeEntry>& entries) {
    std::vector<std::string> out;
    for (const TreeEntry& e : entries) out.push_back(e.key);
    return out;
}

TEST(ConsoleTree, RootsInOrderAndAccountsSortedByName) {
    TestServer t;
    std::vector<TreeEntry> tree = buildConsoleTree(t.s);
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"GRAPHER", "USER DATA", "USER HISTORIES",
                                                    "SERVER_INFO", "SYSLOG"}));
    EXPECT_EQ(keys(tree[0].children),
              (std::vector<std::string>{"USER ACTIVITY", "USER LOGINS", "HTTP CONNECTIONS",
                                        "HTTP REQUESTS"}));
    // The label differs from the key here, so one cannot be derived from the other.
    EXPECT_EQ(tree[0].children[2].text, "HTTP Connects");
    EXPECT_TRUE(tree[1].children.empty());

    // Created in reverse order, so the sorted result below cannot come from creation order.
    t.makeAccount("zed", 1);
    t.makeAccount("amy", 1);
    // A history file is enough for an entry under USER HISTORIES: bob has no account here and gets
    // no "UD" entry.
    writeTextFile(t.path("Users/bob.His"), "01-02-2003 11:45am  x\r\n");
    // Three records, two with names. The unnamed third must not appear, and the NETLINKS root
    // shows up now that there are named links.
    netlinks(t.s).assign(3, NetlinkRecord{});
    netlinks(t.s)[0].name = "Alpha";
    netlinks(t.s)[1].name = "Beta";
    tree = buildConsoleTree(t.s);
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"GRAPHER", "USER DATA", "USER HISTORIES",
                                                    "NETLINKS", "SERVER_INFO", "SYSLOG"}));
    EXPECT_EQ(keys(tree[1].children), (std::vector<std::string>{"UD AMY", "UD ZED"}));
    EXPECT_EQ(tree[1].children[0].text, "Amy");
    EXPECT_EQ(keys(tree[2].children), (std::vector<std::string>{"UH BOB"}));
    ASSERT_EQ(tree[3].children.size(), 2u);
    EXPECT_EQ(tree[3].children[1].text, "Beta");
}

// Strips colour codes so that the checks compare plain text. Tests about the colours themselves
// have to search the raw page.
std::vector<std::string> linesOf(const std::string& page) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(page)) lines.push_back(stripColours(line));
    return lines;
}

// Follows one user through three states: online, offline with an account file, and deleted. The
// page is asked for by the same key each time.
TEST(ConsolePages, AUserOnlineAndOffline) {
    TestServer t;
    auto bob = t.login("bob");
    const int slot = t.slotOf("Bob");
    t.s.users[slot].age = "31";
    t.s.users[slot].idle = 2;
    auto page = pageOf(t.s, "UD BOB", "Bob");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Bob's User Data");
    std::vector<std::string> lines = linesOf(page->text);
    // Stops the test here if the count is wrong, since the fixed indexes below would otherwise run
    // past the end.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "   Desc: is new here");
    EXPECT_EQ(lines[1], "   Rank: Newbie");
    EXPECT_EQ(lines[4], "   Idle For: 2 minutes");
    EXPECT_EQ(lines[5], "   Room: Lobby");
    EXPECT_EQ(lines[13], "   Age: 31");
    EXPECT_EQ(lines[18], "   Email Fwd: No");
    EXPECT_EQ(page->text.find("\r\n   ~OLSite: ~RS") != std::string::npos, true);

    // A client that named itself and its window is shown last.
    bob->send(std::string("\xff\xfb\x18\xff\xfa\x18\x00TINTIN++\xff\xf0", 17) +
              std::string("\xff\xfa\x18\x00XTERM\xff\xf0\xff\xfb\x1f", 14) +
              std::string("\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0", 9));
    // The bytes just sent are telnet negotiation: two terminal type answers and a window size.
    // Each string carries an explicit length because it contains zero bytes, which would end a
    // plain literal early. In the size message 0x00 0x64 is 100 columns and 0x00 0x28 is 40 rows,
    // hence 100x40.
    lines = linesOf(pageOf(t.s, "UD BOB", "Bob")->text);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[19], "   Client: TINTIN++ (XTERM), 100x40");

    bob->type(".quit");
    // Moves the test clock 10800 seconds after the logout, which the page must report as 3 hours.
    t.clock.advance(3 * 3600);
    page = pageOf(t.s, "UD BOB", "Bob");
    ASSERT_TRUE(page);
    lines = linesOf(page->text);
    // Back to 19 lines: the client line goes with the connection, and the lines about the last
    // visit take the place of the live ones.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[3].rfind("   Last Login: ", 0), 0u);
    EXPECT_EQ(lines[4], "   Which Was: 3 hours ago");
    EXPECT_EQ(lines[6], "   Enter Message: enters from the");
    EXPECT_EQ(lines[8].rfind("   Last Site: ", 0), 0u);
    EXPECT_EQ(lines[13], "   Age: 31");

    // With the account file gone and the user offline there is nothing left to build a page from,
    // so the result is empty.
    std::remove(t.path("Users/bob.D").c_str());
    EXPECT_FALSE(pageOf(t.s, "UD BOB", "Bob"));
}

TEST(ConsolePages, HistoryLogbookServerAndLinks) {
    TestServer t;
    writeTextFile(t.path("Users/bob.His"),
                  "01-02-2003 11:45am  one\r\n01-02-2003 11:46am  two\r\n");
    auto history = pageOf(t.s, "UH BOB", "Bob");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->title, "Bob's History File");
    // The line end after the last entry is dropped, while the one between entries stays.
    EXPECT_EQ(history->text, "01-02-2003 11:45am  one\r\n01-02-2003 11:46am  two");
    EXPECT_FALSE(pageOf(t.s, "UH ANN", "Ann"));

    // Blanks the logbook first, so that start-up entries cannot mix with the ones placed below.
    t.s.logbook.fill("");
    t.s.logbookPos = 0;
    EXPECT_EQ(logbookPage(t.s), "   The system logbook is empty.");
    t.s.logbook[199] = "oldest";
    t.s.logbook[0] = "newer";
    // Reading starts at logbookPos and wraps from index 199 to 0, so the entry at 199 comes out
    // first. The blank entries in between add no lines.
    t.s.logbookPos = 199;
    EXPECT_EQ(pageOf(t.s, "SYSLOG", "System's Logbook")->text, "oldest\r\nnewer");

    const std::string info = serverInfoPage(t.s);
    EXPECT_EQ(linesOf(info)[0], "   Name: Testmarrow");
    EXPECT_EQ(linesOf(info)[1], "Host: fenmarrow.test");
    EXPECT_EQ(linesOf(info)[3], "   Fenmarrow Version: 1.0.0");
    EXPECT_EQ(linesOf(info)[4], "   Main Port: 2000");
    EXPECT_EQ(linesOf(info)[6], "   HTTP Port: 2080");
    // Searched in the raw page because linesOf would remove the colour codes being checked.
    EXPECT_NE(info.find("~OLSMTP Server: ~RS~FRNot Found~RS"), std::string::npos);

    NetlinkRecord link;
    link.name = "Alpha";
    link.state = linkVerifying;
    link.site = "alpha.test";
    link.netport = 2001;
    link.incoming = true;
    link.bytesIn = 42;
    // Replaces the list with one named and one unnamed record. Fields not set on the link must
    // show as No or 0, as with outgoing access and bytes out.
    netlinks(t.s) = {link, NetlinkRecord{}};
    const auto page = pageOf(t.s, "NL ALPHA", "Alpha");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Alpha Netlink Information");
    EXPECT_EQ(linesOf(page->text),
              (std::vector<std::string>{"   Name: Alpha", "Status: Verifying", "Host: alpha.test",
                                        "Port: 2001", "   Outgoing Access: No",
                                        "   Incoming Access: Yes", "   Automaticly Connect: No",
                                        "   Bytes In: 42", "   Bytes Out: 0"}));
    EXPECT_FALSE(pageOf(t.s, "NL GAMMA", "Gamma"));
    // These roots have no record behind them, yet must still give a page, here recognised by its
    // three leading spaces.
    for (const char* root : {"GRAPHER", "USER DATA", "USER HISTORIES", "NETLINKS"})
        EXPECT_EQ(pageOf(t.s, root, "")->text.substr(0, 3), "   ") << root;
}

} // namespace
