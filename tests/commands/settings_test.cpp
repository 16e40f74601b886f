// Personal settings: each command's replies, limits and refusals, and the
// commands that leave (quit, suicide) or mark a user away (afk).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/output.h"
#include "mail/writing_fixture.h"

namespace {

// Two logged-on users on a fresh server for each test. Anna types the commands; Bert stands by so
// that a test can see what other users are told. Results are checked both in the replies and in
// Anna's slot.
class PersonalSettings : public ::testing::Test {
protected:
    // The slot number has to be found before u() is used, since u() indexes with it. The last line
    // throws away Anna's logon text, so that the first reply a test reads can be compared exactly.
    // Bert's text is left unread.
    void SetUp() override {
        anna = t.login("anna");
        bert = t.login("bert");
        slot = t.slotOf("Anna");
        u().rank = 2;
        anna->takePlain();
    }
    // Looks the slot up by the number found in SetUp. That number is not renewed when Anna leaves,
    // so tests that log her on again ask slotOf anew.
    UserSlot& u() { return t.s.users[slot]; }
    struct Case {
        std::string line;
        std::string reply;
    };
    // Types each line and expects its reply, as the terminal shows it.
    void expectReplies(std::initializer_list<Case> cases) {
        // The cases run in order on one connection, so a setting made by one is still there for
        // the next. The comparison covers the whole output, so an extra line fails as surely as a
        // wrong one.
        for (const Case& k : cases) {
            anna->type(k.line);
            EXPECT_EQ(anna->takePlain(), k.reply) << k.line;
        }
    }

    // Declared before the clients because members are destroyed in reverse order: the clients go
    // first, while the server they belong to still exists.
    TestServer t;
    std::unique_ptr<TestClient> anna, bert;
    // 0 stands for no slot: slotOf gives it for a user who is not logged on.
    int slot = 0;
};

TEST_F(PersonalSettings, DescAllowsThirtyVisibleCharacters) {
    // Thirty visible characters but 36 stored ones: the two colour codes take three each and are
    // not counted. Adding the "c" makes 31 visible and is refused.
    const std::string thirty = "~FR" + std::string(15, 'a') + "~OL" + std::string(15, 'b');
    expectReplies({
        {".desc", "Your description is: is new here\r\n"},
        {".desc " + thirty + "c", "Description too long\r\n"},
        {".desc " + thirty, "Description set\r\n"},
    });
    // The codes are kept in the stored text, although the limit leaves them out.
    EXPECT_EQ(u().desc, thirty);
}

TEST_F(PersonalSettings, PasswdChecksTheOldPasswordAndTheNewOne) {
    u().pager = 20;
    std::string screenClear; // cls: pager + 5 line ends
    for (int i = 0; i < 25; ++i) screenClear += "\r\n";
    // The refusals come first and must leave the old password in force, since the last case still
    // uses secret1. "abc" fails on length with three characters; "ab!d" has four, so it gets past
    // that test and fails on the "!". A successful change clears the screen first, with 20 + 5 =
    // 25 line ends.
    expectReplies({
        {".passwd", "Usage: passwd <old password> <new password>\r\n"},
        {".passwd secret1", "Usage: passwd <old password> <new password>\r\n"},
        {".passwd secret1 new1 more", "Usage: passwd <old password> <new password>\r\n"},
        {".passwd wrong new1", "Passwords do not match\r\n"},
        {".passwd secret1 abc", "New password too short\r\n"},
        {".passwd secret1 ab!d", "New password may hold only numbers and letters\r\n"},
        {".passwd secret1 abcd", screenClear + "Password changed\r\n"},
    });
    // A new connection proves the change: the old password is turned away and the new one lets
    // Anna in. Her slot is then looked up by name, because the number in slot belongs to the
    // earlier session.
    anna->type(".quit");
    auto again = t.connect();
    typeAll(*again, {"anna", "secret1"});
    EXPECT_TRUE(again->saw("Incorrect Password"));
    anna = t.login("anna", "abcd");
    EXPECT_NE(t.slotOf("Anna"), 0);
}

// A changed password is on disk before the user hears of it; a save that
// fails is said, not hidden.
TEST_F(PersonalSettings, PasswdSavesTheAccountBeforeItSaysSo) {
    anna->type(".passwd secret1 abcd");
    EXPECT_TRUE(anna->saw("Password changed"));
    // Memory and disk are compared with each other rather than with "abcd", so the test does not
    // depend on the form in which a password is stored.
    EXPECT_EQ(readPassword(t.s, "anna"), u().password);
    UserSlot stored;
    applyUserData(stored, readFile(t.path("Users/anna.D")).value_or(""));
    EXPECT_EQ(stored.password, u().password);

    // A directory in the place of the account file makes the next save fail, because a file cannot
    // be written over it. The real file has to go first, or the directory could not be created.
    std::filesystem::remove(t.path("Users/anna.D"));
    std::filesystem::create_directory(t.path("Users/anna.D"));
    anna->takePlain();
    anna->type(".passwd abcd efgh");
    const std::string out = anna->takePlain();
    EXPECT_EQ(out.find("Password changed"), std::string::npos) << out;
    // What comes before this sentence is left open; the check above has already ruled out a claim
    // of success.
    EXPECT_TRUE(out.ends_with("Your change could not be saved; it will be tried again.\r\n"))
        << out;
}

TEST_F(PersonalSettings, ClsSendsPagerPlusFiveLineEnds) {
    u().pager = 12;
    anna->type(".cls");
    std::string ends;
    // Pager 12 plus five gives the 17 line ends.
    for (int i = 0; i < 17; ++i) ends += "\r\n";
    EXPECT_EQ(anna->takePlain(), ends);
}

TEST_F(PersonalSettings, AgeMustBeAReasonableNumber) {
    // A sign is not a digit, so -5 is refused as no number rather than as out of range. The twenty
    // nines exceed what 64 bits can hold and must still count as too large instead of wrapping
    // round to a small age. 120 is the highest value accepted.
    expectReplies({
        {".age", "Usage: age <age>\r\n"},
        {".age 12 13", "Usage: age <age>\r\n"},
        {".age 12a", "Your age must be a number\r\n"},
        {".age -5", "Your age must be a number\r\n"},
        {".age 121", "Now be reasonable\r\n"},
        {".age 99999999999999999999", "Now be reasonable\r\n"},
        {".age 120", "Age set to 120\r\n"},
        {".age 007", "Age set to 007\r\n"},
    });
    // The age is kept as the text typed, so the leading zeros survive.
    EXPECT_EQ(u().age, "007");
}

TEST_F(PersonalSettings, GenderTakesThreeValuesInAnyCase) {
    const std::string usage = "Usage: gender male/female/neither\r\n";
    // A single letter is enough, and the full word with a capital is what gets stored. The two
    // refusals come after "N", so the check below also shows that they change nothing.
    expectReplies({
        {".gender FEMALE", "Gender set to Female\r\n"},
        {".gender m", "Gender set to Male\r\n"},
        {".gender N", "Gender set to Neither\r\n"},
        {".gender", usage},
        {".gender other", usage},
    });
    EXPECT_EQ(u().gender, "Neither");
}

TEST_F(PersonalSettings, ColorShowsEveryAttributeRendered) {
    // Both tables follow the order in which the command prints its lines, as the reply is compared
    // in one piece.
    const char* const first[][2] = {
        {"OL", "Bold"},
        {"UL", "Underline"},
        {"LI", "Blinking"},
        {"RV", "Reverse"},
        {"FK", "Foreground Black"},
        {"FR", "Foreground Red"},
        {"FG", "Foreground Green"},
        {"FY", "Foreground Yellow"},
        {"FB", "Foreground Blue"},
        {"FM", "Foreground Magenta"},
        {"FT", "Foreground Turquiose"},
        {"FW", "Foreground White"},
    };
    const char* const second[][2] = {
        {"BK", "Background Black"},     {"BR", "Background Red"},   {"BG", "Background Green"},
        {"BY", "Background Yellow"},    {"BB", "Background Blue"},  {"BM", "Background Magenta"},
        {"BT", "Background Turquiose"}, {"BW", "Background White"},
    };
    std::string expected;
    // The code is joined twice after one "~". For Bold this gives "~OLOL: ...": the first OL
    // switches the attribute on and the second stays visible as its label, until ~RS ends it.
    for (const auto& code : first)
        expected +=
            std::string("~") + code[0] + code[0] + ": FENMARROW VIDEO TEST~RS " + code[1] + "\r\n";
    for (const auto& code : second)
        expected +=
            std::string("~") + code[0] + code[0] + ": FENMARROW VIDEO TEST~RS " + code[1] + "\r\n";
    // The colours are the point here, so the test reads the raw output; takePlain would lose them.
    RawReader raw(*anna);
    anna->type(".color");
    EXPECT_EQ(raw.take(), renderColours(expected));
}

TEST_F(PersonalSettings, CharechoToggles) {
    RawReader raw(*anna);
    anna->type(".charecho");
    EXPECT_EQ(raw.take(), renderColours("Your charictor echoing mode is now set to ~FGON\r\n"));
    EXPECT_TRUE(u().charecho);
    anna->type(".charecho");
    // Echoing is on while this second line is typed, so typed characters may stand before the
    // reply. That is why the text is searched for instead of compared whole, as it was the first
    // time.
    EXPECT_NE(
        raw.take().find(renderColours("Your charictor echoing mode is now set to ~FROFF\r\n")),
        std::string::npos);
    EXPECT_FALSE(u().charecho);
}

TEST_F(PersonalSettings, PagerLiesBetweenTwelveAndNinetyNine) {
    const std::string refused = "Pager value must be greater than 11 and less than 100 \r\n";
    // Both limits are tried from either side: 11 and 100 are refused, 12 and 99 accepted. A word
    // gets the same refusal as a number out of range. 99.9 is cut to 99, not rounded up to the
    // refused 100.
    expectReplies({
        {".pager", "Your pager is currently set to 27\r\n"},
        {".pager 11", refused},
        {".pager 100", refused},
        {".pager lots", refused},
        {".pager 12", "Pager now set to 12\r\n"},
        {".pager 99.9", "Pager now set to 99\r\n"},
        {".pager", "Your pager is currently set to 99\r\n"},
    });
    EXPECT_EQ(u().pager, 99);
}

TEST_F(PersonalSettings, RoomPhrasesUpToFortyCharacters) {
    const std::string forty(40, 'e');
    // Forty characters pass and 41 do not. The phrase is the whole rest of the line, so the spaces
    // in "wanders off to the" are kept.
    expectReplies({
        {".inmsg " + forty + "x", "Enter message is too big\r\n"},
        {".inmsg", "Usage: inmsg <enter message>\r\n"},
        {".inmsg " + forty, "Enterance message sent\r\n"},
        {".outmsg " + forty + "x", "Exit message is too big\r\n"},
        {".outmsg", "Usage: outmsg <enter message>\r\n"},
        {".outmsg wanders off to the", "Exit message sent\r\n"},
    });
    EXPECT_EQ(u().enter_msg, forty);
    EXPECT_EQ(u().exit_msg, "wanders off to the");
}

TEST_F(PersonalSettings, EmailSetsAnAddressAndStartsVerificationAgain) {
    // Starts with the line end that closes the address line, so it can be joined directly to the
    // address.
    const std::string setText =
        "\r\nYou may now use the .sendver command to send a verification code to this address. "
        "Once you receive the code, use .verify so that you can receive email forwarding of all "
        "your smail.\r\n";
    expectReplies({
        {".email", "Your email address is set to Unset\r\n"},
        {".email nomail", "Bad email address\r\n"},
        {".email @example.org", "Bad email address\r\n"},
        {".email @", "Your email address has been set to @" + setText},
        {".email anna@", "Your email address has been set to anna@" + setText},
    });
    // The flags are set by hand so that the two cases below can be told apart: repeating the
    // stored address must leave both flags and the code alone, while a different address must
    // clear both flags.
    u().verified_email = true;
    u().forward_email = true;
    const int code = u().verification_code;
    expectReplies({{".email anna@", "Your address is already set to anna@\r\n"}});
    EXPECT_TRUE(u().verified_email);
    EXPECT_TRUE(u().forward_email);
    EXPECT_EQ(u().verification_code, code);

    expectReplies({{".email anna@example.org",
                    "Your email address has been set to anna@example.org" + setText}});
    EXPECT_EQ(u().email, "anna@example.org");
    EXPECT_FALSE(u().verified_email);
    EXPECT_FALSE(u().forward_email);
    // Six digits without a leading zero, so the code printed as a number has the same length as
    // the code stored.
    EXPECT_GE(u().verification_code, 100000);
    EXPECT_LE(u().verification_code, 999999);
}

TEST_F(PersonalSettings, FreshCodesDoNotRepeat) {
    std::set<int> codes;
    for (int i = 0; i < 20; ++i) {
        // The number makes each address new. A repeated address would be answered with "already
        // set" and would draw no code.
        anna->type(".email anna" + std::to_string(i) + "@example.org");
        codes.insert(u().verification_code);
        EXPECT_EQ(std::to_string(u().verification_code).size(), 6u);
    }
    // Random codes may repeat by chance, so at least 16 different ones out of 20 are enough.
    EXPECT_GT(codes.size(), 15u);
}

TEST_F(PersonalSettings, VerifyWithTheCodeTurnsForwardingOn) {
    anna->type(".email anna@example.org");
    anna->takePlain();
    const std::string code = std::to_string(u().verification_code);
    // Picks a guess that is sure to be wrong: if the code happens to be 123456, the guess becomes
    // 654321.
    const std::string wrong = code == "123456" ? "654321" : "123456";
    // Set by hand so that the failed attempt has something to switch off.
    u().forward_email = true;
    RawReader raw(*anna);
    anna->type(".verify");
    EXPECT_EQ(anna->takePlain(), "Usage: verify <verification code>\r\n");
    // Reading through takePlain does not empty the raw reader, so the usage reply has to be
    // dropped here before the next exact comparison.
    raw.take();
    anna->type(".verify " + wrong);
    EXPECT_EQ(raw.take(), renderColours("~OL~FRVerification failure~RS\r\n"));
    EXPECT_FALSE(u().forward_email);
    EXPECT_FALSE(u().verified_email);
    // The wrong guess spent the code: the old one no longer works either.
    anna->type(".verify " + code);
    EXPECT_EQ(raw.take(), renderColours("~OL~FRVerification failure~RS\r\n"));
    // A failed attempt draws a new code without a new .email, so it is read from the slot again.
    const std::string fresh = std::to_string(u().verification_code);
    EXPECT_NE(fresh, code);
    anna->type(".verify " + fresh);
    EXPECT_EQ(raw.take(),
              renderColours("~OL~FG~LIVerification success!~RS\r\n"
                            " You may now use the .forward command to enable your smail "
                            "forwarding to\r\n"
                            " your email address. Use .email to set your email address. When "
                            "you reset\r\n"
                            " email addresses you will have to reverify.\r\n"));
    EXPECT_TRUE(u().verified_email);
    EXPECT_TRUE(u().forward_email);
    // The code that has just worked gets another answer now, because the address is already
    // verified.
    anna->type(".verify " + fresh);
    EXPECT_EQ(raw.take(), renderColours("You have already verifyed\r\n"));
}

TEST_F(PersonalSettings, ForwardingNeedsAVerifiedAddress) {
    expectReplies(
        {{".forwarding", "You must use sendver and verify before receiving email forwards\r\n"}});
    // Set directly, to test the switch without going through .verify. Both spellings, .forward and
    // .forwarding, work the same switch, so the second use turns it off again.
    u().verified_email = true;
    RawReader raw(*anna);
    anna->type(".forward");
    EXPECT_EQ(raw.take(), renderColours("Your smail forwarding has been set to ~FG~OLON~RS\r\n"));
    EXPECT_TRUE(u().forward_email);
    anna->type(".forwarding");
    EXPECT_EQ(raw.take(), renderColours("Your smail forwarding has been set to ~FR~OLOFF~RS\r\n"));
    EXPECT_FALSE(u().forward_email);
}

TEST_F(PersonalSettings, HomepageLastsOnlyForTheConnection) {
    const std::string sixty = "http://" + std::string(53, 'h');
    expectReplies({
        {".homepage", "Usage: homepage <url>\r\n"},
        {".homepage a b", "Usage: homepage <url>\r\n"},
        {".homepage " + sixty + "x", "URL too long\r\n"},
        {".homepage " + sixty, "Your homepage has been set to " + sixty + "\r\n"},
    });
    EXPECT_EQ(u().homepage, sixty);
    anna->type(".quit");
    anna = t.login("anna");
    // The homepage is not carried over to the new session: the slot is back at "Unset". It is
    // found by name again, as Anna may have been given another one.
    EXPECT_EQ(t.s.users[t.slotOf("Anna")].homepage, "Unset");
}

TEST_F(PersonalSettings, IcqTakesUpToNineDigitsOrUnset) {
    // Nine digits are accepted and ten refused. The word "unset" works in any case, and "Unset" is
    // what the slot then holds.
    expectReplies({
        {".icq", "Usage: icq unset/<ICQ number>\r\n"},
        {".icq 1 2", "Usage: icq unset/<ICQ number>\r\n"},
        {".icq 12345a", "Your ICQ number may be a number only\r\n"},
        {".icq 1234567890", "ICQ numbers may only be up to nine digits\r\n"},
        {".icq 123456789", "Your ICQ number has been set to 123456789\r\n"},
    });
    EXPECT_EQ(u().icq, "123456789");
    expectReplies({{".icq UNSET", "Your ICQ number is now unset\r\n"}});
    EXPECT_EQ(u().icq, "Unset");
}

TEST_F(PersonalSettings, SuicideAsksFirstAndDeletesOnYes) {
    expectReplies({
        {".suicide", "Usage: suicide <your password>\r\n"},
        {".suicide wrong", "Incorrect password\r\n"},
        {".suicide secret1", "Are you sure you want to do this?"},
    });
    // The right password does not delete anything yet; it moves Anna to a stage in which her next
    // line is taken as the answer. That is why "n" and "yes" are typed without a dot.
    EXPECT_EQ(u().stage, stageConfirm);
    // The question ends without a line end, so the reply to it begins with one.
    expectReplies({{"n", "\r\nGood choice\r\n"}});
    EXPECT_TRUE(fileExists(t.path("Users/anna.D")));

    expectReplies({{".suicide secret1", "Are you sure you want to do this?"}});
    anna->type("yes");
    EXPECT_TRUE(anna->closedByServer());
    EXPECT_FALSE(fileExists(t.path("Users/anna.D")));
    EXPECT_TRUE(bert->saw("Anna commits suicide"));
}

TEST_F(PersonalSettings, RemoteUsersAreRefused) {
    // From here on Anna's replies go out on the connection returned here, in blocks that open with
    // "MSG Anna", so they are read from the sockets and not from her client.
    const int home = t.makeRemote(slot);
    for (const std::string line : {".entpro", ".smail bert", ".suicide secret1"}) {
        anna->type(line);
        const std::string block = t.sockets.takeOutput(home);
        EXPECT_TRUE(block.starts_with("MSG Anna\nThis command is unavailable to remote users"))
            << line << ": " << block;
        // The refusal has to come before the command opens the editor or asks its question. The
        // password given to .suicide is the right one, so it cannot be the reason for the refusal.
        EXPECT_EQ(u().stage, stageLoggedOn) << line;
    }
}

TEST_F(PersonalSettings, QuitEndsTheConnectionAndSaves) {
    // Changed in memory only, so finding it in the stored account shows that leaving wrote the
    // account. The same text appears in the line Bert sees.
    u().desc = "was here";
    anna->type(".quit");
    EXPECT_TRUE(anna->closedByServer());
    EXPECT_EQ(t.slotOf("Anna"), 0);
    EXPECT_EQ(storedAccount(t, "anna").desc, "was here");
    EXPECT_TRUE(bert->saw("Leaving: Anna was here"));
}

TEST_F(PersonalSettings, AfkTellsTheRoomAndTheNextLineWakes) {
    // SetUp leaves Bert's logon text unread; without this the exact comparison below would include
    // it.
    bert->takePlain();
    anna->type(".afk back soon");
    EXPECT_EQ(anna->takePlain(), "Anna goes afk... back soon\r\n");
    EXPECT_EQ(bert->takePlain(), "Anna goes afk... back soon\r\n");
    EXPECT_TRUE(u().afk);
    // The line that wakes Anna is still carried out: the waking line comes first and the answer to
    // .desc follows it. Bert gets only the first.
    anna->type(".desc");
    EXPECT_FALSE(u().afk);
    EXPECT_EQ(bert->takePlain(), "Anna shakes their head and wakes up\r\n");
    EXPECT_EQ(anna->takePlain(),
              "Anna shakes their head and wakes up\r\nYour description is: is new here\r\n");
}

TEST_F(PersonalSettings, AfkOfAMuzzledUserShowsNoMessage) {
    u().muzzled = true;
    anna->type(".afk rude words");
    // The command still works for a muzzled user, but the words are dropped; the space that would
    // stand before them remains.
    EXPECT_EQ(bert->takePlain(), "Anna goes afk... \r\n");
    EXPECT_TRUE(u().afk);
}

} // namespace
