// The line editor: its stages, the line rules, the menu, and what a profile
// save leaves behind. Profiles (entpro) drive it; mail and board saves have
// their own tests.
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/output.h"
#include "mail/writing_fixture.h"

namespace {

// Walks the line editor through its stages and checks the replies, the slot's stage and listening
// flag, and the profile that results. The .entpro command leads to the line stage, a lone '.' or
// the fifteenth line to the menu, and the menu to save, view, redo or abort; save and abort return
// to stageLoggedOn. The typed lines stay apart from the stored profile until a save. Earlier
// output is taken first where a comparison is to cover just one step.
const std::string menuText = "(S)ave, (V)iew, (R)edo, (A)bort ";
const std::string startText = " Starting Line Editor \r\n"
                              "Maximum of 15 lines, end with a '.' on a line by itself.\r\n\r\n"
                              " 1> ";

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        anna = t.login("anna");
        bert = t.login("bert");
        slot = t.slotOf("Anna");
        anna->takePlain();
    }
    // Looks the slot up anew on each call, so a test that logs anna in again must set slot before
    // using it.
    UserSlot& u() { return t.s.users[slot]; }

    TestServer t;
    std::unique_ptr<TestClient> anna, bert;
    int slot = 0;
};

TEST_F(Editor, StartsWithBannerHelpAndFirstPrompt) {
    // Reads the bytes with their colour sequences, which takePlain strips; the expected text goes
    // through renderColours to match.
    RawReader raw(*anna);
    anna->type(".entpro");
    EXPECT_EQ(raw.take(),
              renderColours("~BB~FW Starting Line Editor ~RS\r\n"
                            "~FTMaximum of 15 lines, end with a '.' on a line by itself.~RS\r\n"
                            "\r\n~FB 1> ~RS"));
    EXPECT_EQ(bert->takePlain(), "Anna starts to write a profile\r\n");
    EXPECT_EQ(u().stage, stageEditor);
    EXPECT_FALSE(u().listening);
}

TEST_F(Editor, ChecksEachLineAsItIsTyped) {
    struct Step {
        std::string line;
        std::string reply;
    };
    const std::string longest(73, 'x');
    // 73 characters are accepted and 74 are not. The number in a prompt is that of the next line
    // to type, so it rises only after a stored line; the refused ones and the empty one leave it.
    // The netlink codes are matched in capitals, which lets emsg and Endmail through as text.
    const Step steps[] = {
        {longest, " 2> "},
        {std::string(74, 'y'), "Line too long, redo\r\n"},
        {"EMSG", "Netlink codes cannot be written in messages\r\n"},
        {"ENDMAIL", "Netlink codes cannot be written in messages\r\n"},
        {"emsg", " 3> "},
        {"", " 3> "},
        {"Endmail", " 4> "},
    };
    anna->type(".entpro");
    anna->takePlain();
    for (const Step& step : steps) {
        anna->type(step.line);
        EXPECT_EQ(anna->takePlain(), step.reply) << step.line;
        EXPECT_EQ(u().stage, stageEditor) << step.line;
    }
    typeAll(*anna, {".", "v"});
    // Only the three stored lines come back: what was refused or empty left no trace.
    EXPECT_EQ(anna->takePlain(), menuText + longest + "\r\nemsg\r\nEndmail\r\n\r\n" + menuText);
}

TEST_F(Editor, FifteenthLineBringsTheMenuAtOnce) {
    anna->type(".entpro");
    for (int i = 1; i <= 14; ++i) anna->type("line " + std::to_string(i));
    anna->takePlain();
    anna->type("line 15");
    EXPECT_EQ(anna->takePlain(), menuText);
    EXPECT_EQ(u().stage, stageEditorMenu);
    anna->type("s");
    // The profile is filled from index 1, one entry per line.
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(u().profile[i], "line " + std::to_string(i));
}

TEST_F(Editor, SaveAnswersInAnyCaseReplaceTheProfile) {
    for (const std::string answer : {"s", "save", "SAVE", "Save"}) {
        // The second line names the answer, so a profile left over from the round before would
        // fail the check.
        typeAll(*anna, {".entpro", "first", "written with " + answer, "."});
        anna->takePlain();
        bert->takePlain();
        anna->type(answer);
        EXPECT_EQ(anna->takePlain(), "You have finished entering your profile\r\n") << answer;
        EXPECT_EQ(bert->takePlain(), "Anna has finished entering his profile\r\n") << answer;
        EXPECT_EQ(u().profile[2], "written with " + answer);
        EXPECT_EQ(u().stage, stageLoggedOn);
        EXPECT_TRUE(u().listening);
        EXPECT_EQ(u().editCount, 0);
    }
}

TEST_F(Editor, OtherAnswersRepeatTheMenuAndEmptyOnesAreIgnored) {
    typeAll(*anna, {".entpro", "text", "."});
    anna->takePlain();
    anna->type("");
    EXPECT_EQ(anna->takePlain(), "");
    anna->type("maybe");
    EXPECT_EQ(anna->takePlain(), menuText);
    EXPECT_EQ(u().stage, stageEditorMenu);
}

TEST_F(Editor, ViewShowsTheLinesAnEmptyLineAndTheMenu) {
    const std::vector<std::string> noLines, threeLines{"one", "two", "three"};
    for (const auto& lines : {noLines, threeLines}) {
        anna->type(".entpro");
        for (const std::string& line : lines) anna->type(line);
        anna->takePlain();
        anna->type(".");
        EXPECT_EQ(anna->takePlain(), menuText) << lines.size();
        anna->type("V");
        std::string shown;
        for (const std::string& line : lines) shown += line + "\r\n";
        EXPECT_EQ(anna->takePlain(), shown + "\r\n" + menuText) << lines.size();
        EXPECT_EQ(u().stage, stageEditorMenu);
        // Leaves the editor, or the next round's .entpro would be taken as an answer to the menu.
        anna->type("a");
    }
}

TEST_F(Editor, RedoClearsTheLinesAndStartsAgain) {
    typeAll(*anna, {".entpro", "old one", "old two", "."});
    anna->takePlain();
    anna->type("redo");
    EXPECT_EQ(anna->takePlain(), startText);
    typeAll(*anna, {"new", ".", "v"});
    // Three replies in one: the prompt after the first line, the menu, then the view, which shows
    // nothing of the old lines.
    EXPECT_EQ(anna->takePlain(), " 2> " + menuText + "new\r\n\r\n" + menuText);
}

TEST_F(Editor, AbortKeepsTheOldProfile) {
    u().profile[1] = "keep me";
    typeAll(*anna, {".entpro", "changed", "."});
    anna->takePlain();
    anna->type("a");
    EXPECT_EQ(anna->takePlain(), "Done!\r\n");
    EXPECT_EQ(u().profile[1], "keep me");
    EXPECT_EQ(u().stage, stageLoggedOn);
    EXPECT_TRUE(u().listening);
}

TEST_F(Editor, WriterHearsNothingOfTheRoomUntilDone) {
    anna->type(".entpro");
    anna->takePlain();
    writeRoom(t.s, "Lobby", "noise while editing\r\n");
    EXPECT_EQ(anna->takePlain(), "");
    EXPECT_EQ(bert->takePlain(), "Anna starts to write a profile\r\nnoise while editing\r\n");
    typeAll(*anna, {"text", ".", "s"});
    // The room's noise is not here: text missed while editing is dropped, not saved up for later.
    EXPECT_EQ(anna->takePlain(), " 2> " + menuText + "You have finished entering your profile\r\n");
    writeRoom(t.s, "Lobby", "noise afterwards\r\n");
    EXPECT_EQ(anna->takePlain(), "noise afterwards\r\n");
}

TEST_F(Editor, EmptyProfileReplacesTheStoredOne) {
    // Anna leaves first, so the profile file written next is the one her new login reads.
    anna->type(".quit");
    writeTextFile(t.path("Users/anna.P"), "an old profile\r\n");
    anna = t.login("anna");
    slot = t.slotOf("Anna");
    ASSERT_EQ(u().profile[1], "an old profile");
    typeAll(*anna, {".entpro", ".", "s"});
    EXPECT_EQ(u().profile[1], "");
    anna->type(".quit");
    anna = t.login("anna");
    slot = t.slotOf("Anna");
    EXPECT_EQ(u().profile[1], "");
    // An empty profile is stored as no file at all.
    EXPECT_FALSE(fileExists(t.path("Users/anna.P")));
}

TEST_F(Editor, SavedProfileReachesTheProfileFile) {
    typeAll(*anna, {".entpro", "I like ~FRred~RS", "", "and tea", ".", "s", ".quit"});
    EXPECT_EQ(readTextFile(t.path("Users/anna.P")), "I like ~FRred~RS\r\nand tea\r\n");
}

TEST_F(Editor, StartsAfreshWhateverCountTheSlotHeld) {
    // A session taken over in the middle of an edit leaves its count behind.
    u().editCount = 7;
    // With 7 still counted the first prompt would not be 1, so the start has to reset the count.
    anna->type(".entpro");
    EXPECT_EQ(anna->takePlain(), startText);
}

} // namespace
