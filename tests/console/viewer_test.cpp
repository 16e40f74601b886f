// The viewer's drawing of colour-coded lines, its stamps and its scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/viewer.h"

namespace {

// Both tests share these rows. The second test compares only the shown text, so its tips are left
// empty and unchecked.
struct LineCase {
    const char* label;
    std::string line;
    std::string shown;
    std::string tip;
};

// A stamp leaves the line and comes back reworded in the tip: "12-19-1999 03:07pm" becomes
// "December 19, 1999 @ 3:07pm", with the hour's leading zero dropped. Words in the stamp's place
// that form no date go to the tip unchanged, while a line of one or two words keeps all its text.
TEST(ViewerLine, StampsBecomeToolTipsAndTheRestIsShown) {
    const std::vector<LineCase> cases = {
        {"history line", "12-19-1999 03:07pm  Promoted by X", "Promoted by X",
         "December 19, 1999 @ 3:07pm"},
        {"three-space indent", "   ~OLName: ~RSvalue", "Name: value", ""},
        {"two words are shown whole", "two words", "two words", ""},
        {"three one-letter words", "a b c", "", "a b"},
        {"no space at all", "word", "word", ""},
        {"empty line", "", "", ""},
        {"a stamp that is no date", "hello there  you", "you", "hello there"},
        {"morning stamp", "01-02-2003 11:45am  x", "x", "January 2, 2003 @ 11:45am"},
    };
    for (const LineCase& c : cases) {
        const ViewerRow row = drawViewerLine(c.line);
        EXPECT_EQ(row.plain(), c.shown) << c.label;
        EXPECT_EQ(row.tip, c.tip) << c.label;
    }
}

TEST(ViewerLine, ColourCodesSetTheStyleAndOddTildesArePrinted) {
    // In the last row, taking out the inner ~FR joins the first tilde to the FG behind it. The
    // result is printed as plain text and not read again as a colour code.
    const std::vector<LineCase> cases = {
        {"slash before a code", "ab /~FRx", "ab /~FRx", ""},
        {"tilde near the end", "ab ~F", "ab ~F", ""},
        {"unknown code", "ab ~XYz", "ab ~XYz", ""},
        {"background code removed", "ab ~BRz", "ab z", ""},
        {"reverse removed", "ab ~RVz", "ab z", ""},
        {"codes joined by a removal", "ab ~~FRFG", "ab ~FG", ""},
    };
    for (const LineCase& c : cases) EXPECT_EQ(drawViewerLine(c.line).plain(), c.shown) << c.label;

    // ~RS ends the bold run and returns to the default colour, so one line gives two runs. The
    // three-space indent appears in neither.
    const ViewerRow bold = drawViewerLine("   ~OLName: ~RSvalue");
    ASSERT_EQ(bold.runs.size(), 2u);
    EXPECT_EQ(bold.runs[0].text, "Name: ");
    EXPECT_TRUE(bold.runs[0].bold);
    EXPECT_FALSE(bold.runs[1].bold);
    EXPECT_EQ(bold.runs[1].colour, viewerDefaultColour);

    // Styles add up: red lasts through ~UL and ~LI, and ~FW changes the colour but leaves blink
    // and underline on. ~BR is removed without changing the style, so "white" and "same" stay
    // together in one run.
    const ViewerRow styled = drawViewerLine("   ~FRred~ULline~LIblink~FWwhite~BRsame");
    ASSERT_EQ(styled.runs.size(), 4u);
    EXPECT_EQ(styled.runs[0], (ViewerRun{"red", 0xFF0000, false, false, false}));
    EXPECT_EQ(styled.runs[1], (ViewerRun{"line", 0xFF0000, false, false, true}));
    EXPECT_EQ(styled.runs[2], (ViewerRun{"blink", 0xFF0000, false, true, true}));
    EXPECT_EQ(styled.runs[3], (ViewerRun{"whitesame", 0xFFFFFF, false, true, true}));
}

// Numbers the lines from 0 and puts a line end between them but not after the last, so document(1)
// holds exactly one line. The indent is dropped when drawn.
std::string document(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += (i ? "\r\n" : "") + std::string("   line ") + std::to_string(i);
    return text;
}

TEST(ViewerDocument, LoadingAndRefreshingSetTheScrollRange) {
    struct Case {
        int lines;
        int afterLoad, afterRefresh;
    };
    // The view has 13 rows. Up to 13 lines need no scrolling; beyond that, loading gives lines -
    // 12 and a refresh gives lines - 13, so 20 lines give 8 and then 7.
    for (const Case& c : {Case{1, 0, 0}, Case{13, 0, 0}, Case{14, 2, 1}, Case{20, 8, 7}}) {
        ViewerDocument doc;
        doc.showDocument(document(c.lines));
        EXPECT_EQ(doc.maximum(), c.afterLoad) << c.lines;
        EXPECT_EQ(doc.value(), 0);
        doc.refreshViewer();
        EXPECT_EQ(doc.maximum(), c.afterRefresh) << c.lines;
        EXPECT_EQ(doc.rows()[0].plain(), "line 0");
        // The last row exists even when the document is shorter than the view, and is then blank.
        EXPECT_EQ(doc.rows()[12].plain(), c.lines >= 13 ? "line 12" : "");
    }
    ViewerDocument empty;
    empty.showDocument("");
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_EQ(empty.rows()[0].plain(), "");
    EXPECT_EQ(empty.maximum(), 0);
}

TEST(ViewerDocument, KeysScrollWithinTheRange) {
    ViewerDocument doc;
    doc.showDocument(document(40)); // maximum 28 on load, 27 once refreshed
    struct Step {
        int key;
        int value;
    };
    // The steps run on one document, so each value builds on the one before. Keys 38 and 40 move
    // by one line, 33 and 34 by 12, and the result is held between 0 and 27: 25 + 12 stops at 27,
    // and 2 - 12 stops at 0. Key 65 moves nothing.
    const std::vector<Step> steps = {{38, 0},  {40, 1},  {34, 13}, {34, 25}, {34, 27}, {40, 27},
                                     {33, 15}, {38, 14}, {33, 2},  {33, 0},  {65, 0}};
    for (const Step& step : steps) {
        doc.keyScroll(step.key);
        EXPECT_EQ(doc.value(), step.value) << "key " << step.key;
        EXPECT_EQ(doc.rows()[0].plain(), "line " + std::to_string(step.value));
    }
    EXPECT_EQ(doc.maximum(), 27);
}

} // namespace
