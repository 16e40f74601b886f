// The swear filter and its switch, the ban lists, and the tests that use them.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/swearfilter.h"
#include "support/testserver.h"

namespace {

// Gina is raised to rank 5 directly in her slot, so the tests can use the staff commands without
// setting up an account of that level.
class Filters : public ::testing::Test {
protected:
    void SetUp() override {
        god = t.login("gina");
        t.s.users[t.slotOf("Gina")].rank = 5;
    }
    // Output still waiting is dropped first, so the text returned belongs to this line alone.
    std::string answer(const std::string& line) {
        god->takePlain();
        god->type(line);
        return god->takePlain();
    }
    // The ban file is returned as it stands on disk, line ends included, so the tests pin its
    // exact form.
    std::string list(const char* file) { return readTextFile(t.path(std::string("Misc/") + file)); }

    TestServer t;
    std::unique_ptr<TestClient> god;
};

TEST(SwearFilter, ModesStarOrRefuse) {
    Server s;
    // The empty entry is there on purpose: it must match nothing, or mode 2 would refuse even a
    // harmless line.
    s.swears = {"darn", "", "HECK"};
    struct Case {
        int mode;
        const char* line;
        const char* result; // nullptr: refused
    };
    // Mode 0 leaves the line alone, 1 stars the word letter for letter, and 2 refuses the line.
    // Case counts: "darn" does not catch "DARN", and "HECK" catches only capitals. Mode 1 looks at
    // the line as typed, so a colour code inside the word keeps it from matching, while mode 2
    // finds the word across codes.
    const Case cases[] = {
        {0, "darn HECK", "darn HECK"}, {1, "darn it, darn", "**** it, ****"},
        {1, "DARN it", "DARN it"},     {1, "heck HECK", "heck ****"},
        {1, "da~FRrn", "da~FRrn"},     {1, "nothing bad", "nothing bad"},
        {2, "oh darn", nullptr},       {2, "oh d~FRa~RSrn", nullptr},
        {2, "oh DARN", "oh DARN"},     {2, "oh heck", "oh heck"},
        {2, "~FRfine", "~FRfine"},
    };
    for (const Case& k : cases) {
        s.config.swear_ban = k.mode;
        const std::string out = filterSwears(s, k.line);
        if (k.result)
            EXPECT_EQ(out, k.result) << k.mode << " " << k.line;
        else
            EXPECT_EQ(out, refusedLine) << k.mode << " " << k.line;
    }
}

TEST_F(Filters, SwbanCyclesTheModeForEveryone) {
    auto anna = t.login("anna");
    t.s.swears = {"darn"};
    // Starting from off, the modes run 1, 2, 0 and round to 1 again. Anna did not type the
    // command, so reading the announcement from her side shows that it goes to others too.
    for (const char* mode : {"MIN", "MAX", "OFF", "MIN"}) {
        god->type(".swban");
        EXPECT_EQ(anna->takePlain(), std::string("Swearing ban now set to ") + mode + "\r\n");
    }
    EXPECT_EQ(t.s.config.swear_ban, 1);
    // This moves the mode on to MAX. The ban command that follows is refused as a line holding a
    // swear before it can run, which is why no ban file may appear.
    god->type(".swban");
    EXPECT_EQ(answer(".ban user darn"), "Swearing is not allowed here\r\n");
    EXPECT_FALSE(std::filesystem::exists(t.path("Misc/BannedUsers.S")));
}

TEST_F(Filters, NamesHoldingASwearAreRefusedAtLogin) {
    writeTextFile(t.path("Misc/Swears.S"), "darn\r\n\r\n");
    loadSwears(t.s);
    auto c = t.connect();
    c->takePlain();
    // Names are checked in any case, unlike chat lines: "darn" is found inside "DARNELL". The
    // visitor is simply asked for a name again, with no reason given.
    c->type("DARNELL");
    EXPECT_EQ(c->takePlain(), "Enter your name: ");
    c->type("anna"); // the blank entry spoils no name
    EXPECT_NE(c->takePlain().find("Enter your password: "), std::string::npos);
}

TEST_F(Filters, BanAddsPatternsAndAnswersPerKind) {
    const std::pair<const char*, const char*> cases[] = {
        {".ban user tROLL", "User, Troll, banned"},
        {".ban user troll", "This user is already banned"},
        {".ban site 10.0.*", "All users from 10.0.* banned"},
        {".ban site 10.0.3.4", "This site is already banned"},
        {".ban new *.example", "New users from *.example banned"},
        {".ban new a.example", "This site is already banned"},
        {".ban", "Usage: ban user/site/new <user/site>"},
        {".ban site", "Usage: ban user/site/new <user/site>"},
        {".ban host 10.0.0.1", "Usage: ban user/site/new <user/site>"},
        {".ban site 10.0.0.1 extra", "Usage: ban user/site/new <user/site>"},
        {".ban site ", "Usage: ban user/site/new <user/site>"},
    };
    for (const auto& [line, reply] : cases)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
    // The name is stored as typed, though the reply tidies its capitals. One line per file shows
    // that the duplicates and the usage errors wrote nothing.
    EXPECT_EQ(list("BannedUsers.S"), "tROLL\r\n");
    EXPECT_EQ(list("BannedSites.S"), "10.0.*\r\n");
    EXPECT_EQ(list("BannedNews.S"), "*.example\r\n");
}

TEST_F(Filters, ABanListThatCannotBeWrittenIsReported) {
    // A folder under the file's name makes opening it for writing fail, whatever rights the test
    // runs with.
    std::filesystem::create_directories(t.path("Misc/BannedUsers.S"));
    EXPECT_EQ(answer(".ban user troll"), "The ban list could not be written\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(t.path("Misc/BannedUsers.S")));
}

TEST_F(Filters, BanKeepsAHandWrittenLastLineWhole) {
    // The last line has no line end. The new pattern must not be glued onto it, which would give
    // "b.examplec.example" and lose both bans.
    writeTextFile(t.path("Misc/BannedSites.S"), "a.example\r\nb.example");
    answer(".ban site c.example");
    EXPECT_EQ(list("BannedSites.S"), "a.example\r\nb.example\r\nc.example\r\n");
}

TEST_F(Filters, SitePatternsTurnConnectionsAway) {
    for (const char* pattern :
         {"10.0.*", "192.168.1.?", "172.16.#.#", "10.9.9.[13]", "10.8.8.[!0-4]", "*.EVIL.example"})
        answer(std::string(".ban site ") + pattern);
    const std::pair<const char*, bool> cases[] = {
        {"10.0.3.4", true},      {"10.1.3.4", false},  {"192.168.1.7", true},
        {"192.168.1.70", false}, {"172.16.4.2", true}, {"172.16.40.2", false},
        {"10.9.9.3", true},      {"10.9.9.2", false},  {"10.8.8.7", true},
        {"10.8.8.3", false},
    };
    for (const auto& [address, blocked] : cases) {
        TestClient c(t.sockets, address);
        EXPECT_EQ(c.saw("Your site has been blocked\r\n"), blocked) << address;
        EXPECT_EQ(c.closedByServer(), blocked) << address;
        EXPECT_EQ(c.saw("Enter your name: "), !blocked) << address;
    }
    // This address fits no pattern, so the visitor is let in at first. The host name arrives later
    // and is checked then, in any case of letters, and closes a connection that is already open.
    TestClient named(t.sockets, "198.51.100.1");
    EXPECT_FALSE(named.closedByServer());
    t.sockets.resolveHost(named.conn(), "Host.Evil.Example");
    EXPECT_TRUE(named.saw("Your site has been blocked\r\n"));
    EXPECT_TRUE(named.closedByServer());
}

TEST_F(Filters, ABlankLineInTheSiteListBlocksNobody) {
    // The blank line stands first, so a pattern matching everything would show at once.
    writeTextFile(t.path("Misc/BannedSites.S"), "\r\n10.0.*\r\n");
    TestClient c(t.sockets, "198.51.100.2");
    EXPECT_TRUE(c.saw("Enter your name: "));
    EXPECT_FALSE(c.closedByServer());
}

TEST_F(Filters, BannedNamesAreFrozenAtLogin) {
    answer(".ban user tr?ll*");
    auto c = t.connect();
    c->takePlain();
    c->type("TROLLS");
    // "tr?ll*" fits TROLLS with "o" for the question mark and "S" for the star. A banned name is
    // turned down but the connection stays open for another try, unlike a banned site.
    EXPECT_EQ(c->takePlain(), "This account has been frozen\r\nEnter your name: ");
    EXPECT_FALSE(c->closedByServer());
    c->type("anna");
    EXPECT_NE(c->takePlain().find("Enter your password: "), std::string::npos);
}

TEST_F(Filters, UnbanMatchesStoredLinesWithTheTypedPattern) {
    // The typed text is the pattern and the stored lines are what it is tried on, so "Anna"
    // removes three spellings of the name, blanks around it ignored, but not "A*". The rewritten
    // file also loses its blank line.
    writeTextFile(t.path("Misc/BannedUsers.S"), "anna\r\nA*\r\n\r\nANNA\r\n  Anna  \r\nbert\r\n");
    EXPECT_EQ(answer(".unban user Anna"), "User, Anna, unbanned\r\n");
    EXPECT_EQ(list("BannedUsers.S"), "A*\r\nbert\r\n");
    EXPECT_EQ(answer(".unban user carl"), "Carl is not banned\r\n");
    EXPECT_EQ(list("BannedUsers.S"), "A*\r\nbert\r\n");

    writeTextFile(t.path("Misc/BannedSites.S"), "10.0.*\r\n*.example\r\n");
    // A typed star fits every stored line, including those that hold wildcards themselves, and so
    // empties the list.
    EXPECT_EQ(answer(".unban site *"), "All users from * unbanned\r\n");
    EXPECT_EQ(list("BannedSites.S"), "");
    EXPECT_EQ(answer(".unban site *"), "* is not banned\r\n");
    // A list file that was never written gives the same answer as one without a match.
    EXPECT_EQ(answer(".unban new x.example"), "x.example is not banned\r\n");
    writeTextFile(t.path("Misc/BannedNews.S"), "x.example\r\n");
    EXPECT_EQ(answer(".unban new X.EXAMPLE"), "New users from X.EXAMPLE unbanned\r\n");
    EXPECT_EQ(answer(".unban user"), "Usage: unban user/site/new <user/site>\r\n");
    EXPECT_EQ(answer(".unban users anna"), "Usage: unban user/site/new <user/site>\r\n");
}

TEST_F(Filters, LbanListsTwoToARow) {
    const std::string rule = "+" + std::string(71, '-') + "+\r\n";
    const std::string longName(40, 'x');
    writeTextFile(t.path("Misc/BannedUsers.S"), "anna\r\nbob*\r\n" + longName + "\r\n");
    // An entry takes a cell of 32 columns after an indent of 5: "Anna" and 28 blanks. The
    // 40-letter name is cut to 31, so a blank would still part it from a neighbour. User names get
    // a capital, while sites below are shown as stored.
    EXPECT_EQ(answer(".lban users"), rule + " List of banned users\r\n" + rule + "     Anna" +
                                         std::string(28, ' ') + "Bob*\r\n" + "     X" +
                                         std::string(30, 'x') + "\r\n" +
                                         "Total of 3 users banned\r\n");

    writeTextFile(t.path("Misc/BannedNews.S"), "10.?.*\r\n");
    EXPECT_EQ(answer(".lban NEW"), rule + " List of restricted\r\n" + rule +
                                       "     10.?.*\r\nTotal of 1 sites banned\r\n");
    writeTextFile(t.path("Misc/BannedSites.S"), "a\r\nb\r\n");
    EXPECT_EQ(answer(".lban sites"), rule + " List of blocked sites\r\n" + rule + "     a" +
                                         std::string(31, ' ') + "b\r\nTotal of 2 sites banned\r\n");
}

TEST_F(Filters, LbanOfAnEmptyListAndItsUsage) {
    // An almost right word such as "user" gets a different usage text from a missing or surplus
    // one, so the two texts must not be merged.
    const std::pair<const char*, const char*> cases[] = {
        {".lban users", "No users are currently banned"},
        {".lban sites", "No sites are currently being blocked"},
        {".lban new", "No sites are currently restricted"},
        {".lban", "Usage: lban users/sites/new"},
        {".lban users sites", "Usage: lban users/sites/new"},
        {".lban user", "Usage: lban user/site/new"},
    };
    for (const auto& [line, reply] : cases)
        EXPECT_EQ(answer(line), std::string(reply) + "\r\n") << line;
    // An empty file has to read the same as an absent one, which the cases above covered.
    writeTextFile(t.path("Misc/BannedUsers.S"), "");
    EXPECT_EQ(answer(".lban users"), "No users are currently banned\r\n");
}

} // namespace
