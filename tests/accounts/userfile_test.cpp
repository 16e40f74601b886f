/*
 * Runs the account files under Users through their whole life: formatting and saving a slot,
 * reading it back, creating, deleting, the history, logon bookkeeping and the purge of long absent
 * accounts. Every test works in a scratch folder with a clock that stands still until the test
 * moves it and a console that records hints, so files, stamps and hints can be compared exactly.
 * Slots are filled by hand or by loadUser, and the tests then look at both the slot and the bytes
 * on disk. The purge tests build on the same fixture and add a helper that makes accounts of a
 * chosen age.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "accounts/userfile.h"
#include "core/scratch.h"
#include "core/server.h"
#include "core/times.h"

namespace {

// Built from local time, because history stamps are expected in local time: this moment must print
// as 06:16pm in whatever zone the tests run.
const double june18 = localSecondsOf(1999, 6, 18, 18, 16, 0);

class UserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        s.dir = dir.path();
        // Three slots, numbered 0 to 2. The tests load into slot 0 freely, since a name there does
        // not count as a user being present, and use 1 and 2 for live users.
        s.users.resize(3);
        std::filesystem::create_directories(dir / "Users");
        s.platform.clock = &clock;
        s.platform.console = &console;
    }
    bool logged(const std::string& line) const {
        return std::find(s.syslog.begin(), s.syslog.end(), line) != s.syslog.end();
    }
    std::vector<std::string> usersFolder() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir / "Users"))
            names.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no set order, so they are sorted before a test
        // compares the list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // An account with most fields filled in. icq and expires are left at their defaults, which the
    // data file shows as Unset and -1, and the profile is empty, so saving it writes no profile
    // file unless a test adds a first line.
    static UserSlot sample() {
        UserSlot u;
        u.name = "Bob";
        u.password = "$y$j9T$salt$hash";
        u.lastlogin = 946684800.5;
        u.lastsite = "host.example";
        u.totaltime = 3600;
        u.wasonfor = 59.25;
        u.desc = "is testing";
        u.rank = 4;
        u.muzzled = true;
        u.visible = false;
        u.gender = "Female";
        u.age = "30";
        u.email = "bob@example.com";
        u.logins = 12;
        u.pager = 27;
        u.enter_msg = "walks in from the";
        u.exit_msg = "walks off to the";
        u.unread = true;
        u.forward_email = true;
        u.verification_code = 123456;
        u.unarrest_lev = 2;
        return u;
    }

    ScratchDir dir;
    TestClock clock{june18};
    RecordingConsole console;
    Server s;
};

// Fixes the file format to the byte: flags are written as -1 for true and 0 for false, rank and
// visible each appear twice, and the last line has no line end. The file name is the user's name
// in lower case, so Bob is stored in bob.D.
TEST_F(UserFiles, DataFileIsWrittenByteForByte) {
    const std::string expected = "password  = $y$j9T$salt$hash\r\n"
                                 "lastlogin = 946684800.5\r\n"
                                 "lastsite  = host.example\r\n"
                                 "totalTime = 3600\r\n"
                                 "wasonfor  = 59.25\r\n"
                                 "desc      = is testing\r\n"
                                 "rank      = 4\r\n"
                                 "muzzled   = -1\r\n"
                                 "visible   = 0\r\n"
                                 "gender    = Female\r\n"
                                 "age       = 30\r\n"
                                 "email     = bob@example.com\r\n"
                                 "icq       = Unset\r\n"
                                 "logins    = 12\r\n"
                                 "pager     = 27\r\n"
                                 "enter_msg = walks in from the\r\n"
                                 "exit_msg  = walks off to the\r\n"
                                 "arrested  = 0\r\n"
                                 "rank      = 4\r\n"
                                 "unread    = -1\r\n"
                                 "charecho  = 0\r\n"
                                 "visible   = 0\r\n"
                                 "expires   = -1\r\n"
                                 "forward_email     = -1\r\n"
                                 "verified_email    = 0\r\n"
                                 "verification_code = 123456\r\n"
                                 "unarrest_lev = 2";
    const UserSlot u = sample();
    EXPECT_EQ(formatUserData(u), expected);
    ASSERT_TRUE(saveUser(s, u));
    EXPECT_EQ(dir.get("Users/bob.D"), expected);
    EXPECT_EQ(usersFolder(), std::vector<std::string>{"bob.D"}); // no profile line, no ".P"
}

TEST_F(UserFiles, SavingANewFileIsLoggedOnce) {
    ASSERT_TRUE(saveUser(s, sample()));
    EXPECT_TRUE(logged("Recreating user Bob"));
    // The log is emptied so that the second save, which finds the file already there, can be seen
    // to add no line at all.
    s.syslog.clear();
    ASSERT_TRUE(saveUser(s, sample()));
    EXPECT_TRUE(s.syslog.empty());
}

// Seconds are written in plain decimal, with no trailing zeros and no exponent: 0.5 stays 0.5, and
// 1e15 is spelled out with its fifteen zeros.
TEST_F(UserFiles, FormatSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {946684800, "946684800"},
        {0.5, "0.5"},
        {1234.25, "1234.25"},
        {-60, "-60"},
        {0.1, "0.1"},
        {1e15, "1000000000000000"},
        {946684800.125, "946684800.125"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatSeconds(seconds), text) << seconds;
}

// Keys match in any case with blanks or tabs around them, and a line whose first visible character
// is a semicolon is skipped, so rank comes from 3.7 and not from the 5. For a key given twice the
// last line wins, which makes the password second. Unknown keys and lines without a key or an
// equals sign are passed over.
TEST_F(UserFiles, HandWrittenDataFileIsReadTolerantly) {
    dir.put("Users/bob.D", "; written by hand\r\n"
                           "\r\n"
                           "PASSWORD\t=\tfirst\r\n"
                           "\tDesc  =   likes tabs  \n"
                           "  ; rank = 5\r\n"
                           "Rank\t\t= 3.7\r\n"
                           "Muzzled = 2\r\n"
                           "Visible = 0.5\r\n"
                           "LastLogin = 12345.5 seconds\r\n"
                           "TOTALTIME = soon\r\n"
                           "Pager = 12abc\r\n"
                           "verification_code = -7.2\r\n"
                           "unknown_key = 9\r\n"
                           "no equals here\r\n"
                           "email = \r\n"
                           "= orphan\r\n"
                           "password = second\r\n"
                           "expires = 0");
    s.users[0].name = "BOB";
    // These two values tell an empty field from an unreadable one: the empty email line leaves the
    // old address in place, while the word soon overwrites 77 with 0.
    s.users[0].email = "kept@example.com";
    s.users[0].totaltime = 77;
    ASSERT_TRUE(loadUser(s, 0, true));
    const UserSlot& u = s.users[0];
    // Loading also puts the slot's name into its proper form, a capital followed by small letters.
    EXPECT_EQ(u.name, "Bob");
    EXPECT_EQ(u.password, "second");
    EXPECT_EQ(u.desc, "likes tabs");
    EXPECT_EQ(u.rank, 3);
    EXPECT_TRUE(u.muzzled);
    EXPECT_FALSE(u.visible);
    EXPECT_DOUBLE_EQ(u.lastlogin, 12345.5);
    EXPECT_DOUBLE_EQ(u.totaltime, 0);
    EXPECT_EQ(u.pager, 0);
    // Whole numbers are rounded down and not towards zero, so -7.2 gives -8.
    EXPECT_EQ(u.verification_code, -8);
    EXPECT_EQ(u.email, "kept@example.com");
    EXPECT_FALSE(u.expires);
}

// Flags are rounded down like numbers and then count as true when not 0: 0.5 becomes 0 and is
// false, but -0.5 becomes -1 and is true. Ranks beyond the 16-bit range stop at its ends, so 99999
// gives 32767. A word reads as 0, and an exponent is understood, so 1e1 is 10.
TEST_F(UserFiles, NumbersAndFlagsTakeTheFloor) {
    struct Case {
        const char* line;
        int rank;
        bool visible;
    };
    const Case cases[] = {
        {"rank = 3.7\r\nvisible = 0.5", 3, false},
        {"rank = -1.5\r\nvisible = -0.5", -2, true},
        {"rank = 99999\r\nvisible = 2", 32767, true},
        {"rank = -99999\r\nvisible = -1", -32768, true},
        {"rank = five\r\nvisible = yes", 0, false},
        {"rank = 1e1\r\nvisible = 1", 10, true},
    };
    for (const auto& c : cases) {
        UserSlot u;
        applyUserData(u, c.line);
        EXPECT_EQ(u.rank, c.rank) << c.line;
        EXPECT_EQ(u.visible, c.visible) << c.line;
    }
}

TEST_F(UserFiles, SavedAccountReadsBackTheSame) {
    UserSlot saved = sample();
    saved.icq = ""; // saved empty: not read back
    saved.charecho = true;
    saved.arrested = true;
    ASSERT_TRUE(saveUser(s, saved));

    // A blank slot takes the place of whatever was there, so the values compared below come from
    // the file and not from an earlier use of the slot.
    s.users[1] = UserSlot{};
    s.users[1].name = "bob";
    s.users[1].icq = "before";
    ASSERT_TRUE(loadUser(s, 1, true));
    const UserSlot& u = s.users[1];
    EXPECT_EQ(u.password, saved.password);
    EXPECT_DOUBLE_EQ(u.lastlogin, saved.lastlogin);
    EXPECT_EQ(u.lastsite, saved.lastsite);
    EXPECT_DOUBLE_EQ(u.totaltime, saved.totaltime);
    EXPECT_DOUBLE_EQ(u.wasonfor, saved.wasonfor);
    EXPECT_EQ(u.desc, saved.desc);
    EXPECT_EQ(u.rank, saved.rank);
    EXPECT_EQ(u.muzzled, saved.muzzled);
    EXPECT_EQ(u.visible, saved.visible);
    EXPECT_EQ(u.gender, saved.gender);
    EXPECT_EQ(u.age, saved.age);
    EXPECT_EQ(u.email, saved.email);
    EXPECT_EQ(u.icq, "before");
    EXPECT_EQ(u.logins, saved.logins);
    EXPECT_EQ(u.pager, saved.pager);
    EXPECT_EQ(u.enter_msg, saved.enter_msg);
    EXPECT_EQ(u.exit_msg, saved.exit_msg);
    EXPECT_EQ(u.arrested, saved.arrested);
    EXPECT_EQ(u.unread, saved.unread);
    EXPECT_EQ(u.charecho, saved.charecho);
    EXPECT_EQ(u.expires, saved.expires);
    EXPECT_EQ(u.forward_email, saved.forward_email);
    EXPECT_EQ(u.verified_email, saved.verified_email);
    EXPECT_EQ(u.verification_code, saved.verification_code);
    EXPECT_EQ(u.unarrest_lev, saved.unarrest_lev);
    EXPECT_EQ(readPassword(s, "BoB"), saved.password);
}

TEST_F(UserFiles, ProfileFileRules) {
    UserSlot u = sample();
    u.profile[1] = "Hello";
    u.profile[3] = "there";
    u.profile[15] = "end";
    ASSERT_TRUE(saveUser(s, u));
    EXPECT_EQ(dir.get("Users/bob.P"), "Hello\r\nthere\r\nend\r\n");

    // An empty first line leaves the stored profile alone.
    u.profile = {};
    u.profile[2] = "ignored";
    ASSERT_TRUE(saveUser(s, u));
    EXPECT_EQ(dir.get("Users/bob.P"), "Hello\r\nthere\r\nend\r\n");

    s.users[0].name = "bob";
    // Every line is filled beforehand to show that loading also clears the lines beyond the end of
    // the stored profile, here 4 to 15.
    for (int i = 1; i <= 15; ++i) s.users[0].profile[i] = "stale";
    ASSERT_TRUE(loadUser(s, 0, true));
    EXPECT_EQ(s.users[0].profile[1], "Hello");
    EXPECT_EQ(s.users[0].profile[2], "there");
    EXPECT_EQ(s.users[0].profile[3], "end");
    for (int i = 4; i <= 15; ++i) EXPECT_EQ(s.users[0].profile[i], "") << i;
}

TEST_F(UserFiles, ProfileReadsAtMostFifteenLinesAndNoFileClearsIt) {
    // The load below is asked to check for the data file, so one has to exist before the profile
    // can be tried.
    ASSERT_TRUE(saveUser(s, sample()));
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "line" + std::to_string(i) + "\n";
    dir.put("Users/bob.P", twenty);
    s.users[0].name = "bob";
    ASSERT_TRUE(loadUser(s, 0, true));
    EXPECT_EQ(s.users[0].profile[1], "line1");
    EXPECT_EQ(s.users[0].profile[15], "line15");

    std::filesystem::remove(dir / "Users/bob.P");
    // A missing profile is no failure: the data file is still there, so the load succeeds and only
    // empties the profile.
    ASSERT_TRUE(loadUser(s, 0, true));
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(s.users[0].profile[i], "") << i;
}

TEST_F(UserFiles, MissingDataFile) {
    s.users[0].name = "nobody";
    s.users[0].desc = "untouched";
    EXPECT_FALSE(loadUser(s, 0, true));
    EXPECT_EQ(s.users[0].desc, "untouched");
    EXPECT_EQ(readPassword(s, "nobody"), "");
    EXPECT_FALSE(userExists(s, "nobody"));

    // Without the check the slot keeps its fields and loses its profile.
    s.users[0].profile[1] = "old";
    EXPECT_TRUE(loadUser(s, 0, false));
    EXPECT_EQ(s.users[0].desc, "untouched");
    EXPECT_EQ(s.users[0].profile[1], "");
    // Slot 7 lies outside the three slots, and the load answers false instead of reaching past the
    // end.
    EXPECT_FALSE(loadUser(s, 7, true));
}

// A name must consist of letters to lead to a file. For anything else the path is empty, and each
// operation has to stop there without writing, deleting, logging or giving a hint.
TEST_F(UserFiles, NamesThatAreNotLettersNameNoFile) {
    // These two files lie where the name ../misc/ranks would lead from the Users folder, so a path
    // built from it without the check would overwrite, extend or delete them.
    dir.put("misc/ranks.D", "keep");
    dir.put("misc/ranks.His", "keep");
    for (const char* name : {"", "../misc/ranks", "bob1", "bo b", "bob.", "..", "b\\ob"}) {
        EXPECT_EQ(userFilePath(s, name, ".D"), "") << name;
        EXPECT_FALSE(userExists(s, name)) << name;
        EXPECT_EQ(readPassword(s, name), "") << name;
        UserSlot u = sample();
        u.name = name;
        u.profile[1] = "profile";
        EXPECT_FALSE(saveUser(s, u)) << name;
        createUser(s, u);
        appendHistory(s, name, "event");
        deleteUser(s, name, true);
        s.users[0].name = name;
        // Without the check for a data file a load normally succeeds even when there is none, so
        // false here can only come from the name itself.
        EXPECT_FALSE(loadUser(s, 0, false)) << name;
    }
    EXPECT_TRUE(usersFolder().empty());
    EXPECT_EQ(dir.get("misc/ranks.D"), "keep");
    EXPECT_EQ(dir.get("misc/ranks.His"), "keep");
    EXPECT_TRUE(s.syslog.empty());
    EXPECT_TRUE(console.hints.empty());
}

// A name is taken once its data file exists or a live slot carries it, in any case of letters.
// Newbie counts while still at the password stage, before anything is saved, but the name in slot
// 0 does not count.
TEST_F(UserFiles, UserExistsByFileOrByAnyLiveSlot) {
    ASSERT_TRUE(saveUser(s, sample()));
    EXPECT_TRUE(userExists(s, "bob"));
    EXPECT_TRUE(userExists(s, "BOB"));
    EXPECT_FALSE(userExists(s, "bo"));
    s.users[2].name = "Newbie";
    s.users[2].stage = stagePassword;
    EXPECT_TRUE(userExists(s, "newbie"));
    s.users[0].name = "Scratch";
    EXPECT_FALSE(userExists(s, "scratch"));
}

// Creating an account changes the slot passed in as well as the disk: the profile, both email
// flags and unarrest_lev are reset, so nothing remains from the slot's previous user. The password
// and the verification code are kept, as they belong to the newcomer.
TEST_F(UserFiles, CreateUserStartsACleanAccount) {
    UserSlot& u = s.users[1];
    u.name = "Newbie";
    u.password = "$y$crypted";
    u.profile[1] = "previous occupant";
    u.forward_email = true;
    u.verified_email = true;
    u.unarrest_lev = 4;
    u.verification_code = 654321;
    createUser(s, u);

    EXPECT_EQ(u.profile[1], "");
    EXPECT_TRUE(logged("Creating new user, Newbie"));
    // The first save of a file normally logs that the user is being recreated. A new account must
    // log its own line instead.
    EXPECT_FALSE(logged("Recreating user Newbie"));
    EXPECT_EQ(dir.get("Users/newbie.His"),
              "06-18-1999 06:16pm  ~FB~OLAccount was initially created~RS\r\n");
    EXPECT_EQ(dir.get("Users/newbie.D"), formatUserData(u));
    EXPECT_FALSE(dir.has("Users/newbie.P"));
    EXPECT_EQ(readPassword(s, "newbie"), "$y$crypted");

    UserSlot back;
    back.name = "newbie";
    // Loaded into a fresh slot 0, so that the check covers what was written to the file and not
    // just what createUser left in slot 1.
    s.users[0] = back;
    ASSERT_TRUE(loadUser(s, 0, true));
    EXPECT_FALSE(s.users[0].forward_email);
    EXPECT_FALSE(s.users[0].verified_email);
    EXPECT_EQ(s.users[0].unarrest_lev, 0);
    EXPECT_EQ(s.users[0].verification_code, 654321);
    EXPECT_NE(std::find(console.hints.begin(), console.hints.end(), "USER DATA"),
              console.hints.end());
}

TEST_F(UserFiles, CreatesTheUsersFolderWhenMissing) {
    std::filesystem::remove_all(dir / "Users");
    UserSlot u = sample();
    createUser(s, u);
    EXPECT_TRUE(dir.has("Users/bob.D"));
    EXPECT_TRUE(dir.has("Users/bob.His"));
}

// Only the endings .D, .P, .M and .His belong to an account, so bob.X stays. The name has to match
// as a whole, so bobby.D survives the removal of bob. The last argument decides whether the
// console gets its hint.
TEST_F(UserFiles, DeleteUserRemovesOnlyThatAccount) {
    for (const char* file : {"bob.D", "bob.P", "bob.M", "bob.His", "bobby.D", "bob.X"})
        dir.put(std::string("Users/") + file, "x");
    deleteUser(s, "BOB", false);
    EXPECT_EQ(usersFolder(), (std::vector<std::string>{"bob.X", "bobby.D"}));
    EXPECT_TRUE(console.hints.empty());
    deleteUser(s, "bobby", true);
    EXPECT_EQ(usersFolder(), std::vector<std::string>{"bob.X"});
    EXPECT_EQ(console.hints, std::vector<std::string>{"USER DATA"});
}

// Both spellings of the name lead to one file, and the second line goes after the first. Seven
// minutes past midnight is stamped 12:07am, not 00:07.
TEST_F(UserFiles, HistoryLinesAreStampedAndAppended) {
    appendHistory(s, "Bob", "~FRWas muzzled by Amy");
    clock.now = localSecondsOf(2024, 3, 22, 0, 7, 0);
    appendHistory(s, "bob", "Was unmuzzled");
    EXPECT_EQ(dir.get("Users/bob.His"), "06-18-1999 06:16pm  ~FRWas muzzled by Amy\r\n"
                                        "03-22-2024 12:07am  Was unmuzzled\r\n");
}

// A logon adds one to the user's logins, sets wasonfor back to 0 and lastlogin to the clock. A
// remote user's site is replaced by Netlink, and an arrested user is put in the Jail whatever room
// he was in.
TEST_F(UserFiles, MarkLogon) {
    struct Case {
        bool remote, arrested;
        const char* site;
        const char* room;
    };
    const Case cases[] = {
        {false, false, "host.example", "Lobby"},
        {true, false, "Netlink", "Lobby"},
        {false, true, "host.example", "Jail"},
    };
    for (const auto& c : cases) {
        UserSlot u;
        u.name = "Bob";
        u.remote = c.remote;
        u.arrested = c.arrested;
        u.lastsite = "host.example";
        u.room = "Lobby";
        u.logins = 4;
        u.wasonfor = 600;
        u.listening = false;
        // The server lives through all the cases and its counter keeps rising, so each case
        // compares with the value just before it.
        const long before = s.loginsCounted;
        markLogon(s, u);
        EXPECT_EQ(u.lastsite, c.site);
        EXPECT_EQ(u.room, c.room);
        EXPECT_EQ(u.logins, 5);
        EXPECT_DOUBLE_EQ(u.wasonfor, 0);
        EXPECT_DOUBLE_EQ(u.lastlogin, june18);
        EXPECT_TRUE(u.listening);
        EXPECT_EQ(s.loginsCounted, before + 1);
    }
}

TEST_F(UserFiles, NoClockOrConsoleIsHarmless) {
    // An empty platform has neither clock nor console, so stamping the history and giving hints
    // must both cope with a null pointer.
    s.platform = Platform{};
    UserSlot& u = s.users[1];
    u.name = "Bob";
    createUser(s, u);
    markLogon(s, u);
    EXPECT_EQ(u.logins, 1);
    deleteUser(s, "bob", true);
    // The only account was deleted just above, so there is nothing to remove and nothing to keep.
    EXPECT_EQ(purgeUsers(s), std::make_pair(0, 0));
}

// Adds accounts of a known age to the fixture. purgeUsers returns a pair: how many accounts it
// removed, then how many it kept.
class Purge : public UserFiles {
protected:
    // Saves an account last seen that many days before the clock's present time, with a history
    // file beside it. The function returns void because ASSERT_TRUE needs that, and a failed
    // assertion leaves only this helper, not the test that called it.
    void account(const char* name, double daysAgo, bool expires = true) {
        UserSlot u;
        u.name = name;
        u.lastlogin = clock.now - daysAgo * 86400;
        u.expires = expires;
        ASSERT_TRUE(saveUser(s, u));
        appendHistory(s, name, "made");
    }
    bool has(const char* name) { return userExists(s, name); }
};

// Absence is rounded to whole days and must exceed the period, so 45.4 days stay and 45.6 go. Old
// and Over are removed. Recent, Edge, Keeper, who never expires, and Online, who is logged on,
// make up the four kept.
TEST_F(Purge, RemovesOnlyExpiringAccountsAbsentTooLong) {
    account("Old", 50);
    account("Recent", 10);
    account("Edge", 45.4); // 45 days: not more than the period
    account("Over", 45.6); // 46 days
    account("Keeper", 400, false);
    account("Online", 400);
    s.users[1].name = "Online";
    s.users[1].inUse = true;
    s.users[1].stage = stageLoggedOn;
    // Neither file is named the way an account's is, one having a capital and the other a digit.
    // Both are left alone and missing from the counts, although a lastlogin of 0 is far past the
    // period.
    dir.put("Users/Stray.D", "lastlogin = 0");
    dir.put("Users/x1.D", "lastlogin = 0");

    EXPECT_EQ(purgeUsers(s), std::make_pair(2, 4));
    EXPECT_FALSE(has("Old"));
    EXPECT_FALSE(has("Over"));
    EXPECT_FALSE(dir.has("Users/old.His"));
    for (const char* kept : {"Recent", "Edge", "Keeper", "Online"}) EXPECT_TRUE(has(kept)) << kept;
    EXPECT_TRUE(dir.has("Users/Stray.D"));
    EXPECT_TRUE(dir.has("Users/x1.D"));
    // Two accounts went, but the console is told once for the whole purge.
    EXPECT_EQ(std::count(console.hints.begin(), console.hints.end(), "USER DATA"), 1);
}

// With a period of 60, the account absent for 70 days goes and the one absent for 50 stays.
TEST_F(Purge, PeriodComesFromTheSettings) {
    account("Old", 50);
    account("Ancient", 70);
    s.config.purge_period = 60;
    EXPECT_EQ(purgeUsers(s), std::make_pair(1, 1));
    EXPECT_TRUE(has("Old"));
    EXPECT_FALSE(has("Ancient"));

    // A negative period does not switch the purge off: Old, kept a moment ago, is now removed.
    s.config.purge_period = -3;
    console.hints.clear();
    EXPECT_EQ(purgeUsers(s), std::make_pair(1, 0));
    EXPECT_FALSE(has("Old"));
    EXPECT_EQ(purgeUsers(s), std::make_pair(0, 0));
    // Two purges ran since the hints were cleared, and only the one that removed something gave a
    // hint.
    EXPECT_EQ(console.hints, std::vector<std::string>{"USER DATA"});
}

// If the expires = 0 read for Aaa were still set when bbb is loaded, bbb would count as never
// expiring and the result would be 0 removed and 2 kept.
TEST_F(Purge, FieldsOfTheLastLoadDoNotLeakIntoTheNext) {
    account("Aaa", 0, false);                // loaded first; says expires = 0
    dir.put("Users/bbb.D", "lastlogin = 0"); // no expires line: the default applies
    EXPECT_EQ(purgeUsers(s), std::make_pair(1, 1));
    EXPECT_FALSE(dir.has("Users/bbb.D"));
}

} // namespace
