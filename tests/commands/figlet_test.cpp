// Figlet fonts: loading a font file, drawing greet banners, choosing a font,
// and the fonts the default talker ships.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/figlet.h"
#include "support/testserver.h"

namespace fs = std::filesystem;

namespace {

// Height 2, width 3: "/\" is short and padded, "/--\" is long and cut, the
// last glyph is missing its second row, and "c" can never be drawn.
const char* const tinyFont = "02\r\n3\r\nAB!c\r\n"
                             "/\\\r\n/--\\\r\n--\r\n"
                             "|)\r\n|)x\r\n--\r\n"
                             "!\r\n.\r\n--\r\n"
                             "cc\r\n";

// One row of "#" of the given width, for the single character "A".
std::string flatFont(int width) {
    // The layout is height, width, the characters the font draws, then the rows of a glyph closed
    // by "--". A width of 0 gives an empty row, which the length test relies on.
    return "1\r\n" + std::to_string(width) + "\r\nA\r\n" + std::string(width, '#') + "\r\n--\r\n";
}

// The server is built without being started, because the setting and the font files must be on
// disk when it starts. A test has to call start() before typed(), since both clients are null
// until then.
class Banners : public ::testing::Test {
protected:
    // Installs the fonts, starts the talker with the default font and logs on
    // a staff user and a listener.
    void start(const std::string& defaultFont,
               std::initializer_list<std::pair<std::string, std::string>> fonts) {
        // The setting is appended to the existing file, so the rest of the configuration stays in
        // force.
        writeTextFile(t.path("fenmarrow.s"),
                      readTextFile(t.path("fenmarrow.s")) + "figlet = " + defaultFont + "\r\n");
        for (const auto& [name, text] : fonts) writeTextFile(t.path("Figlets/" + name), text);
        // ASSERT_TRUE leaves the function with a plain return, so start() has to stay void.
        ASSERT_TRUE(t.start());
        anna = t.login("anna");
        bert = t.login("bert");
        t.s.users[t.slotOf("Anna")].rank = 3;
        anna->takePlain();
    }
    // Both clients are emptied first, so after this call Bert's pending output is just what the
    // typed line sent him.
    std::string typed(const std::string& line) {
        anna->takePlain();
        bert->takePlain();
        anna->type(line);
        return anna->takePlain();
    }
    FigletState& font() { return figletState(t.s); }

    TestServer t{"", false};
    std::unique_ptr<TestClient> anna, bert;
};

TEST_F(Banners, GlyphsArePaddedSpacedAndUpperCased) {
    start("Tiny", {{"Tiny.F", tinyFont}});
    // Two blanks follow a drawn glyph, the last one in a row included, so banner rows end in
    // blanks.
    const std::string gap = "  ";
    struct Case {
        const char* message;
        std::string banner;
    };
    // In "ab a" the space becomes three blanks with no gap after them. In "A?b" the question mark
    // has no glyph and vanishes without leaving room. A lone "c" is upper-cased to C, which the
    // font lacks, so nothing is left to draw.
    const Case cases[] = {
        {"ab a", "/\\ " + gap + "|) " + gap + "   " + "/\\ " + gap + "\r\n" + //
                     "/--" + gap + "|)x" + gap + "   " + "/--" + gap + "\r\n"},
        {"A?b", "/\\ " + gap + "|) " + gap + "\r\n/--" + gap + "|)x" + gap + "\r\n"},
        {"!", "!  " + gap + "\r\n.  " + gap + "\r\n"},
        {"c", "Nothing readable was entered\r\n"},
        {"??%", "Nothing readable was entered\r\n"},
        {"", "Usage: greet <message>\r\n"},
    };
    for (const Case& k : cases) {
        const std::string line = std::string(".greet ") + k.message;
        EXPECT_EQ(typed(line), k.banner) << line;
        // Whether Bert should hear anything is read off the expected answer: usage and refusal
        // texts go to the sender alone.
        const bool drawn = k.banner.find("Nothing") == std::string::npos &&
                           k.banner.find("Usage") == std::string::npos;
        EXPECT_EQ(bert->takePlain(), drawn ? k.banner : "") << "everyone sees the banner";
    }
    // A user who has stopped listening is passed over, even though the same message would draw a
    // banner.
    t.s.users[t.slotOf("Bert")].listening = false;
    typed(".greet ab");
    EXPECT_EQ(bert->takePlain(), "");
}

TEST_F(Banners, TheLengthLimitFollowsTheWidth) {
    start("W1", {{"W0.F", flatFont(0)},
                 {"W1.F", flatFont(1)},
                 {"W3.F", flatFont(3)},
                 {"W4.F", flatFont(4)},
                 {"W8.F", flatFont(8)}});
    struct Case {
        const char* font;
        int longest;
    };
    // The limit counts characters of the message, not columns: 16 glyphs of width 4 with their
    // gaps make a row of 96 columns, and 9 of width 8 make 90.
    const Case cases[] = {{"W0", 74}, {"W1", 38}, {"W3", 19}, {"W4", 16}, {"W8", 9}};
    for (const Case& k : cases) {
        typed(std::string(".figlet ") + k.font);
        const int width = font().width;
        // One character too many is tried first and the exact limit afterwards, which pins the
        // boundary from both sides.
        EXPECT_EQ(typed(".greet " + std::string(k.longest + 1, 'a')),
                  "Message must be " + std::to_string(k.longest) + " charitors or less\r\n")
            << k.font;
        std::string expected;
        // A flat font has a single row, so the whole banner is one line. At width 0 it consists of
        // the gaps alone, 148 blanks for 74 letters.
        for (int i = 0; i < k.longest; ++i) expected += std::string(width, '#') + "  ";
        EXPECT_EQ(typed(".greet " + std::string(k.longest, 'a')), expected + "\r\n") << k.font;
    }
    // With no font loaded the limit is the same 74 as for width 0. The length is checked before
    // the font: 75 letters are told about the length, 74 about the missing font.
    figletState(t.s).figlet = " (None)";
    loadFiglets(t.s);
    EXPECT_EQ(typed(".greet " + std::string(75, 'a')), "Message must be 74 charitors or less\r\n");
    EXPECT_EQ(typed(".greet " + std::string(74, 'a')), "No figlet font is loaded\r\n");
}

TEST_F(Banners, TallBannersGoOutInPiecesUnderTheCap) {
    // 20 rows of 9 glyphs: 92 characters a row, so pieces of 8, 8 and 4 rows.
    std::string tall = "20\r\n8\r\nA\r\n";
    // The rows use the letters a to t, so a lost, doubled or swapped row shows up in the
    // comparison.
    for (int r = 0; r < 20; ++r) tall += std::string(8, static_cast<char>('a' + r)) + "\r\n";
    start("Tall", {{"Tall.F", tall}});

    // A visitor from another talker receives one block per send, and a block
    // longer than the cap would be cut.
    auto link = t.connect();
    // The visitor is put together by hand. His homeLink and the link record below carry the same
    // connection number, so a plain test client stands in for the other talker and receives what
    // is sent to him.
    UserSlot visitor;
    visitor.inUse = true;
    visitor.remote = true;
    visitor.stage = stageLoggedOn;
    visitor.name = "Visitor";
    visitor.homeLink = link->conn();
    netlinks(t.s).push_back(linkRecord("Home", "", linkOperational, link->conn()));
    t.s.users.push_back(visitor);
    // The greeting the connection got on arrival is dropped, so that only message blocks are left
    // to parse.
    link->takePlain();

    std::string banner;
    for (int r = 0; r < 20; ++r) {
        for (int i = 0; i < 9; ++i) banner += std::string(8, static_cast<char>('a' + r)) + "  ";
        banner += "\r\n";
    }
    EXPECT_EQ(typed(".greet aaaaaaaaa"), banner);

    std::string blocks = link->takePlain();
    std::vector<int> rowsPerBlock;
    std::string received;
    // The loop walks over the blocks, each framed by "MSG Visitor" and "EMSG" lines. The header
    // with its line feed is 12 characters long, so a change of the visitor's name must change that
    // step too.
    for (std::size_t at = 0; (at = blocks.find("MSG Visitor\n", at)) != std::string::npos;) {
        at += 12;
        const std::size_t end = blocks.find("\nEMSG\n", at);
        // Without this check a block lacking its end mark would be cut at npos and counted as if
        // it were whole.
        ASSERT_NE(end, std::string::npos);
        const std::string body = blocks.substr(at, end - at);
        // The body stops before the line feed that precedes EMSG, so a block of 8 rows holds 7
        // line feeds. The missing one is counted here and put back when the body is appended.
        rowsPerBlock.push_back(static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1);
        received += body + "\n";
        at = end;
    }
    EXPECT_EQ(rowsPerBlock, (std::vector<int>{8, 8, 4}));
    // The link carries bare line feeds where a user gets carriage returns as well, so those are
    // taken out of the banner before comparing.
    std::string lines = banner;
    std::erase(lines, '\r');
    EXPECT_EQ(received, lines) << "nothing of the banner is cut";
}

TEST_F(Banners, FontFilesAreReadAsWrittenOrRefused) {
    start("(none)", {});
    struct Case {
        const char* file;
        bool loads;
        int height, width;
    };
    // Height and width must be whole numbers from 0 to 255. Leading zeros and surrounding blanks
    // are accepted; a fraction, a sign, a letter, an empty line or a missing character line
    // refuses the whole file.
    const Case cases[] = {
        {"05\r\n05\r\nA\r\n", true, 5, 5},
        {"3.7\r\n4\r\nA\r\n", false, 0, 0},
        {"4\r\n 3 \r\nA\r\n", true, 4, 3},
        {"0\r\n255\r\nA\r\n", true, 0, 255},
        {"x\r\n5\r\nA\r\n", false, 0, 0},
        {"256\r\n5\r\nA\r\n", false, 0, 0},
        {"5\r\n-1\r\nA\r\n", false, 0, 0},
        {"\r\n5\r\nA\r\n", false, 0, 0},
        {"5\r\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& k : cases) {
        writeTextFile(t.path("Figlets/Bad.F"), k.file);
        // The log is emptied for each case, or the message from an earlier refused file would
        // satisfy the check.
        t.console.logLines.clear();
        figletState(t.s).figlet = "Bad";
        loadFiglets(t.s);
        // A refused file must also clear what the case before it loaded: after "05" has set 5 by
        // 5, "3.7" has to leave 0 by 0 and no characters.
        EXPECT_EQ(font().height, k.height) << k.file;
        EXPECT_EQ(font().width, k.width) << k.file;
        EXPECT_EQ(font().chars, k.loads ? "A" : "") << k.file;
        EXPECT_EQ(sawLog(t.console, "Figlets\\Bad.F"), !k.loads) << k.file;
    }
    EXPECT_EQ(typed(".greet hi"), "No figlet font is loaded\r\n");

    // The name Bad stays chosen after a refusal, so from here loadFiglets can be called again
    // without setting it. A font of height 0 loads, but has no rows to draw.
    writeTextFile(t.path("Figlets/Bad.F"), "0\r\n3\r\nA\r\n--\r\n");
    loadFiglets(t.s);
    EXPECT_EQ(typed(".greet a"), "Nothing readable was entered\r\n") << "a font of no rows";

    // A file that ends early leaves the rest of its rows empty.
    writeTextFile(t.path("Figlets/Bad.F"), "2\r\n2\r\nAB\r\nxx\r\nyy\r\n--\r\nzz");
    loadFiglets(t.s);
    // B has its first row only. The absent second row adds its gap but no padding, so the line is
    // "yy" and four blanks, while a row that is merely short would be padded to the width.
    EXPECT_EQ(typed(".greet ab"), "xx  zz  \r\nyy    \r\n");
}

TEST_F(Banners, ChoosingAFont) {
    // The text file lies among the fonts to show that files without the .F ending are not listed.
    start("tiny", {{"Tiny.F", tinyFont}, {"Flat.F", flatFont(4)}, {"notes.txt", "x"}});
    EXPECT_EQ(figletState(t.s).figlet, "Tiny") << "the setting is matched without regard to case";
    const std::string usage = "Usage: figlet <figlet font>\r\nFiglets loaded: ";
    // Flat comes before Tiny although it was installed second. Further names are indented by 16
    // columns, the length of "Figlets loaded: ".
    EXPECT_EQ(typed(".figlet"), usage + "Flat\r\n                Tiny (current)\r\n");
    // The colours of the mark are looked for in the client's raw output, since typed() returns the
    // text without them.
    EXPECT_NE(anna->output().find("Tiny \x1b[33m(\x1b[34mcurrent\x1b[33m)"), std::string::npos);
    // "(NONE)" is trimmed and matched in any case, and it only brings up the list. It does not
    // switch the font off, as Tiny is still current.
    EXPECT_EQ(typed(".figlet  (NONE) "), usage + "Flat\r\n                Tiny (current)\r\n");

    EXPECT_EQ(typed(".figlet fLAT"), "Now using the Flat figlet font for .greet\r\n");
    EXPECT_EQ(figletState(t.s).figlet, "Flat");
    EXPECT_EQ(font().width, 4);
    EXPECT_EQ(typed(".figlet"), usage + "Flat (current)\r\n                Tiny\r\n");
    EXPECT_EQ(typed(".greet a"), "####  \r\n");

    // A font name has to be given in full. A failed choice leaves the current font as it was.
    EXPECT_EQ(typed(".figlet fla"), "This figlet font was not found.\r\n"
                                    "Use .figlet to get a list of installed figlet fonts.\r\n");
    EXPECT_EQ(figletState(t.s).figlet, "Flat");
}

TEST_F(Banners, ADefaultFontThatIsNotInstalledIsForgotten) {
    start("Gone", {{"Tiny.F", tinyFont}});
    // The unknown name is cleared from the running state, so the list below marks no font as
    // current and greet answers as it does without a font.
    EXPECT_EQ(figletState(t.s).figlet, "");
    EXPECT_TRUE(sawLog(t.console, "Setting figlet = Gone names no font in Figlets; using none"));
    EXPECT_TRUE(font().chars.empty());
    EXPECT_EQ(typed(".figlet"), "Usage: figlet <figlet font>\r\nFiglets loaded: Tiny\r\n");
    EXPECT_EQ(typed(".greet ab"), "No figlet font is loaded\r\n");
}

TEST_F(Banners, NoFontsInstalled) {
    start("Marsh", {});
    EXPECT_TRUE(sawLog(t.console, "Setting figlet = Marsh names no font in Figlets; using none"));
    EXPECT_EQ(typed(".figlet"), "Usage: figlet <figlet font>\r\nFiglets loaded: (None)\r\n");
    // "(None)" with its brackets brings up the list, but the bare word is looked up as a font name
    // and not found.
    EXPECT_EQ(typed(".figlet (None)"), "Usage: figlet <figlet font>\r\nFiglets loaded: (None)\r\n");
    EXPECT_EQ(typed(".figlet none"), "This figlet font was not found.\r\n"
                                     "Use .figlet to get a list of installed figlet fonts.\r\n");
}

TEST_F(Banners, TheShippedFontsLoad) {
    const fs::path shipped = fs::path(FENMARROW_SOURCE_DIR) / "data/default/Figlets";
    // copy_file does not create folders, so the target must exist first. The copies are made
    // before start(), because the default font is loaded there.
    fs::create_directories(t.path("Figlets"));
    for (const char* name : {"Marsh.F", "Reed.F"})
        fs::copy_file(shipped / name, t.path(std::string("Figlets/") + name));
    start("Marsh", {});
    struct Case {
        const char* name;
        int height, width;
        std::vector<std::string> hi;
    };
    // The rows of "hi" are 14 columns: two glyphs of 5, each with a gap of 2. Reed has no rows
    // listed, so for it the exact drawing is not compared.
    const Case cases[] = {
        {"Marsh",
         5,
         5,
         {"#   #  #####  ", "#   #    #    ", "#####    #    ", "#   #    #    ",
          "#   #  #####  "}},
        {"Reed", 3, 4, {}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(typed(std::string(".figlet ") + k.name),
                  std::string("Now using the ") + k.name + " figlet font for .greet\r\n");
        EXPECT_EQ(font().height, k.height) << k.name;
        EXPECT_EQ(font().width, k.width) << k.name;
        for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!?.,'-:()"))
            EXPECT_NE(font().chars.find(c), std::string::npos) << k.name << " lacks " << c;
        // A font file that ends early still loads, with its remaining rows empty. Asking for a
        // visible mark in every glyph is what catches a shipped file that is too short for its
        // character list.
        for (const auto& glyph : font().glyphs) {
            bool drawn = false;
            for (const std::string& row : glyph)
                drawn = drawn || row.find_first_not_of(' ') != std::string::npos;
            EXPECT_TRUE(drawn) << k.name << ": a glyph the file never reached";
        }
        const std::string banner = typed(".greet Hi, 2026!");
        // The banner must have as many lines as the font is high, so the mixed message stays on
        // one line of glyphs.
        EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), k.height) << banner;
        if (!k.hi.empty()) {
            std::string expected;
            for (const std::string& row : k.hi) expected += row + "\r\n";
            EXPECT_EQ(typed(".greet hi"), expected);
        }
    }
}

} // namespace
