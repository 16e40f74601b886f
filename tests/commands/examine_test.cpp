// examine: the on-line layout from a live slot, the off-line layout from the
// user's files, and the refusals.
#include <gtest/gtest.h>

#include "core/output.h"
#include "core/times.h"
#include "mail/writing_fixture.h"

namespace {

// Expected text here and below is written in the talker's own colour codes and passed through
// renderColours before comparing, so the tests pin the colours as well as the words.
const std::string frame =
    "~FR+~FG-----------------------------------------------------------------------~FR+~RS\r\n";
const std::string profileTitle =
    "~FR+~FG------~FYProfile~FG----------------------------------------------------------~FR+~RS"
    "\r\n";

// Anna logs on before each test and her login text is thrown away, so whatever she receives
// afterwards is the answer to a command.
class Examine : public ::testing::Test {
protected:
    void SetUp() override {
        anna = t.login("anna");
        anna->takePlain();
    }
    // The reader is set up before the command is typed, so it catches this answer alone, with the
    // terminal colours still in it. takePlain would give the text without them.
    std::string examine(const std::string& who) {
        RawReader raw(*anna);
        anna->type(".examine " + who);
        return raw.take();
    }

    TestServer t;
    std::unique_ptr<TestClient> anna;
};

TEST_F(Examine, RefusesBadNames) {
    auto halfway = t.connect();
    // Zed has a connection and a name but no finished login and no account, so the last case below
    // must find him neither on-line nor on disk.
    halfway->type("zed"); // a new name, still at the password stage
    for (const std::string line : {".examine", ".examine anna bert", ".examine nobody",
                                   ".examine ../anna", ".examine zed"}) {
        anna->type(line);
        // Two of the lines have the wrong number of arguments and get the usage text. The others
        // share one refusal, so a path, an unknown name and a half-finished login look alike to
        // the asker.
        EXPECT_EQ(anna->takePlain(), line == ".examine" || line == ".examine anna bert"
                                         ? "Usage: examine <username>\r\n"
                                         : "There is no such beast\r\n")
            << line;
    }
}

TEST_F(Examine, LoggedOnUserIsShownFromHisSlot) {
    auto bert = t.login("bert");
    UserSlot& b = t.s.users[t.slotOf("Bert")];
    b.desc = "is ~FRred~RS";
    b.rank = 2;
    b.lastlogin = localSecondsOf(2026, 12, 20, 13, 35, 0);
    // Times are cut down to whole minutes: 90 seconds reads as 1 minute, and the 90061 seconds of
    // total time are 1 day, 1 hour, 1 minute and a second that is dropped.
    b.wasonfor = 90;
    b.idle = 3;
    b.totaltime = 90061;
    b.lastsite = "example.net";
    b.profile[1] = "I am ~FGBert~RS";
    b.profile[2] = "Hello";
    // The rank label starts at column 60 for a six-letter rank. The name label takes 13 columns
    // and "Bert is red" 11, which leaves 36 blanks; colour codes take up no columns.
    const std::string expected = frame + "~FYName~FB:~RS        Bert is ~FRred~RS~RS" +
                                 std::string(36, ' ') + "~FYRank~FB:~RS Member\r\n" +
                                 "~FYOn Since~FB:~RS    Sunday 20th December 2026 at 13:35\r\n"
                                 "~FYOn For~FB:~RS      1 minute\r\n"
                                 "~FYIdle For~FB~RS     3 minutes\r\n"
                                 "~FYTotal Login~FB:~RS 1 day, 1 hour, and 1 minute\r\n"
                                 "~FYSite~FB:~RS        example.net\r\n" +
                                 profileTitle + "I am ~FGBert~RS\r\nHello\r\n" + frame;
    // The name is typed in capitals to show that the slot is found without regard to case.
    EXPECT_EQ(examine("BERT"), renderColours(expected));
}

TEST_F(Examine, AbsentUserIsShownFromHisFiles) {
    t.makeAccount("carl", 5);
    editAccount(t, "carl", [&](UserSlot& u) {
        u.desc = "the great";
        // Twenty seconds before the test clock's 14:05 falls in minute 14:04 and is still worded
        // as a few seconds ago. The total below is 2 days and 300 seconds, and its zero hours are
        // left out of the text.
        u.lastlogin = t.clock.localSeconds() - 20;
        u.wasonfor = 7200;
        u.totaltime = 2 * 86400 + 300;
        u.lastsite = "far.away";
    });
    // A three-letter rank starts at column 63, so that God and Member end at the same column. The
    // label and "Carl the great" use 27 of those columns.
    const std::string expected = frame + "~FYName~FB:~RS        Carl the great~RS" +
                                 std::string(63 - 27, ' ') + "~FYRank~FB:~RS God\r\n" +
                                 "~FYLast Login~FB:~RS  Sunday 20th December 2026 at 14:04\r\n"
                                 "~FYWhich was~FB:~RS   Just a few seconds ago\r\n"
                                 "~FYWas On For~FB:~RS  2 hours\r\n"
                                 "~FYTotal Login~FB:~RS 2 days and 5 minutes\r\n"
                                 "~FYLast Site~FB:~RS   far.away\r\n" +
                                 profileTitle + "This user has not written a profile\r\n" + frame;
    EXPECT_EQ(examine("carl"), renderColours(expected));

    // The profile is written after the first look, so the second one has to read the file afresh.
    // With the clock three hours on, the login is 3 hours and 20 seconds old and reads as 3 hours.
    writeTextFile(t.path("Users/carl.P"), "line one\r\nline two\r\n");
    t.clock.advance(3 * 3600);
    const std::string shown = stripTerminalCodes(examine("Carl"));
    EXPECT_NE(shown.find("Which was:   3 hours ago\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Profile---"), std::string::npos);
    EXPECT_NE(shown.find("line one\r\nline two\r\n"), std::string::npos) << shown;
}

TEST_F(Examine, LongDescriptionIsCutBeforeTheRank) {
    // Newbie leaves 60 visible columns before the rank; 18 of them are taken
    // by the label and "Anna ".
    const std::string kept(42, 'd');
    // The 42 columns left are counted in visible characters. In the second case the leading code
    // survives and the one beyond the cut goes; in the third, 41 letters, a code and one more
    // letter make 42. A closing ~RS is expected in all three, so an open colour or blink cannot
    // run into the rank.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(70, 'd'), kept + "~RS"},
        {"~OL" + std::string(70, 'd') + "~FR", "~OL" + kept + "~RS"},
        {"~BR" + std::string(41, 'd') + "~FGdd", "~BR" + std::string(41, 'd') + "~FGd~RS"},
    };
    for (const auto& [desc, shown] : cases) {
        t.s.users[t.slotOf("Anna")].desc = desc;
        const std::string record = examine("anna");
        // The description fills its space exactly, so no blank stands between it and the rank
        // label.
        const std::string line =
            renderColours("~FYName~FB:~RS        Anna " + shown + "~FYRank~FB:~RS Newbie\r\n");
        EXPECT_NE(record.find(line), std::string::npos) << desc << "\n" << record;
    }
}

} // namespace
