// Text beyond ASCII: UTF-8 and 8-bit text pass through whole, and every
// routine that pads or cuts to a width counts the columns a terminal gives a
// character: two for wide ones (CJK, full-width, emoji), none for combining marks.
#include <gtest/gtest.h>

#include "accounts/userfile.h"
#include "commands/chat.h"
#include "core/columns.h"

namespace {

const std::string cafe = "caf\xc3\xa9";                            // café
const std::string line = cafe + " na\xc3\xafve \xe2\x80\x94 dash"; // café naïve — dash

TEST(EightBit, ColumnsCountAValidSequenceOnceAndAnyOtherByteOnce) {
    struct Case {
        std::string text;
        int columns;
    };
    const Case cases[] = {
        {"plain", 5},
        {cafe, 4},
        {line, 17},
        {"\xf0\x9f\x90\xa6", 2},         // an emoji (a bird): two columns
        {"\xe4\xb8\xad\xe6\x96\x87", 4}, // two CJK characters
        {"\xef\xbc\xa1", 2},             // a full-width A
        {"e\xcc\x81", 1},                // e and a combining acute accent
        {"\xd0\x9f\xd1\x80\xd0\xb8", 3}, // Cyrillic is narrow
        {"caf\xe9", 4},                  // Latin-1 é
        {"\xe2\x80", 2},                 // a sequence cut short
        {"\xc0\xaf", 2},                 // an overlong form
        {"\xed\xa0\x80", 3},             // a surrogate
        {"\xf4\x90\x80\x80", 4},         // beyond U+10FFFF
        {"\xc3\xa9\xa9", 2},             // a stray continuation byte
    };
    for (const Case& k : cases) EXPECT_EQ(columnCount(k.text), k.columns) << k.text;

    EXPECT_EQ(columnPrefix(line, 4), cafe);
    EXPECT_EQ(columnPrefix(line, 12), cafe + " na\xc3\xafve \xe2\x80\x94");
    EXPECT_EQ(columnPrefix("caf\xe9 au lait", 4), "caf\xe9");
}

TEST(EightBit, BackspaceRemovesAWholeCharacter) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {cafe, "caf"},      {"a\xe2\x80\x94", "a"}, {"a\xf0\x9f\x90\xa6", "a"},
        {"caf\xe9", "caf"}, {"a\xe2\x80", "a\xe2"}, // not a sequence: one byte at a time
        {"", ""},
    };
    for (const Case& k : cases) {
        std::string text = k.before;
        dropLastCharacter(text);
        EXPECT_EQ(text, k.after) << k.before;
    }
}

TEST(EightBit, PaddingAndFramesNeverCutACharacter) {
    EXPECT_EQ(padText(cafe, 6), cafe + "  ");
    EXPECT_EQ(padText(cafe, 4), cafe);
    EXPECT_EQ(padText(line, 4), cafe);
    EXPECT_EQ(padText("~FR" + cafe + " au lait", 4), "~FR" + cafe);
    EXPECT_EQ(padText("caf\xe9s", 4, '.'), "caf\xe9");
    EXPECT_EQ(visibleLength("~OL" + line + "~RS"), 17);

    EXPECT_EQ(boxLine(cafe, "~FR", "~FG", "~FY"),
              "~FR+~FG------~FY" + cafe + "~FG" + std::string(61, '-') + "~FR+~RS\r\n");
    std::string longTitle;
    for (int i = 0; i < 70; ++i) longTitle += "\xc3\xa9";
    const std::string frame = boxLine(longTitle, "", "", "");
    EXPECT_EQ(visibleLength(frame), 73 + 2); // and the CR LF
    EXPECT_EQ(frame.find("\xc3-"), std::string::npos);
}

const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87"; // two characters, four columns

TEST(EightBit, WideCharactersAreNeverCutInHalf) {
    struct Case {
        std::string text;
        int width;
        std::string padded;
    };
    const Case cases[] = {
        {chinese, 6, chinese + "  "},  {chinese, 4, chinese},
        {chinese, 3, "\xe4\xb8\xad "}, // the second would cross the edge
        {"~FR" + chinese, 1, "~FR "},  {"e\xcc\x81tude", 2, "e\xcc\x81t"},
    };
    for (const Case& k : cases) EXPECT_EQ(padText(k.text, k.width), k.padded) << k.text;
    EXPECT_EQ(columnPrefix(chinese, 3), "\xe4\xb8\xad");
    EXPECT_EQ(visibleLength("~OL" + chinese + "~RS"), 4);
}

TEST(EightBit, ASayReachesTheRoomWholeAndWhoPadsItsRow) {
    Chat c;
    c.join("anna");
    c.join("bert");
    c.type("Anna", line);
    EXPECT_NE(c.gotPlain("Bert").find(line), std::string::npos);
    c.type("Anna", "caf\xe9 latin-1");
    EXPECT_NE(c.gotPlain("Bert").find("caf\xe9 latin-1"), std::string::npos);

    // Backspace takes back the whole "é" the client sent.
    c.catchUp();
    c.client("Anna").send("caf\xc3\xa9\x08"
                          "e!\r\n");
    EXPECT_NE(c.gotPlain("Bert").find("cafe!"), std::string::npos);

    c.type("Bert", ".desc na\xc3\xafve \xe2\x80\x94 fan");
    EXPECT_EQ(c.gotPlain("Bert"), "Description set\r\n");
    c.type("Anna", ".who");
    const std::string who = c.gotPlain("Anna");
    const std::string row = "  Bert na\xc3\xafve \xe2\x80\x94 fan";
    const auto at = who.find(row);
    ASSERT_NE(at, std::string::npos) << who;
    // The rank column starts at the 41st column, as it does for ASCII rows.
    const std::string shown = who.substr(at, who.find("\r\n", at) - at);
    EXPECT_EQ(columnPrefix(shown, 40), row + std::string(40 - columnCount(row), ' '));
    EXPECT_EQ(shown.substr(columnPrefix(shown, 40).size(), 6), "Member");

    // A description of CJK and an emoji is padded by the columns it takes.
    c.catchUp();
    c.type("Bert", ".desc " + chinese + " \xf0\x9f\x98\x80 fan");
    c.type("Anna", ".who");
    const std::string wide = c.gotPlain("Anna");
    const std::string wideRow = "  Bert " + chinese + " \xf0\x9f\x98\x80 fan";
    const auto wideAt = wide.find(wideRow);
    ASSERT_NE(wideAt, std::string::npos) << wide;
    EXPECT_EQ(wide.substr(wideAt + wideRow.size(), 40 - 18 + 6),
              std::string(40 - 18, ' ') + "Member");

    // Stored as it came.
    c.type("Bert", ".quit");
    EXPECT_NE(readTextFile(c.t.path("Users/bert.D")).find(chinese + " \xf0\x9f\x98\x80 fan"),
              std::string::npos);
}

TEST(EightBit, WidthLimitsCountCharacters) {
    std::string thirty, seventyThree;
    for (int i = 0; i < 30; ++i) thirty += "\xc3\xa9";
    for (int i = 0; i < 73; ++i) seventyThree += "\xc3\xa9";
    Chat c;
    c.join("anna");
    c.type("Anna", ".desc " + thirty);
    EXPECT_EQ(c.gotPlain("Anna"), "Description set\r\n");
    c.type("Anna", ".desc " + thirty + "x");
    EXPECT_EQ(c.gotPlain("Anna"), "Description too long\r\n");

    c.type("Anna", ".entpro");
    c.type("Anna", seventyThree + "x");
    EXPECT_NE(c.gotPlain("Anna").find("Line too long, redo"), std::string::npos);
    c.type("Anna", seventyThree);
    EXPECT_NE(c.gotPlain("Anna").find(" 2> "), std::string::npos);
    c.type("Anna", ".");
    c.type("Anna", "s");
    EXPECT_EQ(c.user("Anna").profile[1], seventyThree);

    // examine cuts a long description at the column, never inside a character.
    c.type("Anna", ".desc " + thirty);
    c.user("Anna").desc = thirty + thirty + thirty;
    c.type("Anna", ".examine anna");
    const std::string shown = c.gotPlain("Anna");
    const auto name = shown.find("Name:        Anna ");
    ASSERT_NE(name, std::string::npos) << shown;
    std::string fortyTwo;
    for (int i = 0; i < 42; ++i) fortyTwo += "\xc3\xa9";
    // 66 columns less the rank name "Member".
    EXPECT_EQ(shown.substr(name, shown.find("Rank:", name) - name),
              "Name:        Anna " + fortyTwo);

    // The editor's line limit counts columns: 36 CJK characters fill 72.
    std::string cjk36;
    for (int i = 0; i < 18; ++i) cjk36 += chinese;
    c.type("Anna", ".entpro");
    c.type("Anna", cjk36 + "x");
    EXPECT_EQ(c.gotPlain("Anna").find("Line too long, redo"), std::string::npos);
    c.type("Anna", cjk36 + "xy");
    EXPECT_NE(c.gotPlain("Anna").find("Line too long, redo"), std::string::npos);
    c.type("Anna", ".");
    c.type("Anna", "a");

    // examine leaves out a wide character that would cross the rank's column.
    c.user("Anna").desc = "x" + cjk36;
    c.type("Anna", ".examine anna");
    const std::string cut = c.gotPlain("Anna");
    const auto cutAt = cut.find("Name:        Anna ");
    ASSERT_NE(cutAt, std::string::npos) << cut;
    const std::string nameRow = cut.substr(cutAt, cut.find("Rank:", cutAt) - cutAt);
    EXPECT_EQ(columnCount(nameRow), 60);
    EXPECT_EQ(nameRow.back(), ' ');
}

} // namespace

namespace {

TEST(EightBit, NamesAndPasswordsKeepTheirRules) {
    TestServer t;
    auto c = t.connect();
    c->takePlain();
    c->type(cafe);
    EXPECT_EQ(c->takePlain(), "Enter your name: ");
    c->type("dora");
    c->takePlain();
    c->type("pass" + cafe);
    EXPECT_EQ(c->takePlain(),
              "\r\nMust enter a valid password... Numbers and letters only\r\nEnter your name: ");
}

TEST(EightBit, ATelnetOptionAbove127IsNoText) {
    Chat c;
    c.join("anna");
    c.join("bert");
    c.catchUp();
    c.client("Anna").send("\xff\xfb\xc8hi\r\n"); // IAC WILL 200
    const std::string heard = c.gotPlain("Bert");
    EXPECT_NE(heard.find("says: hi"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("\xc8"), std::string::npos) << heard;
}

} // namespace
