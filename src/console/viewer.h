// The console's viewer without its widget: a document of colour-coded lines,
// thirteen rows drawn from a scroll position, and the keys that scroll it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int viewerRowCount = 13;
constexpr int viewerLargeChange = 12;

// RGB values of the foreground codes, indexed like colourCodes; -1 where a
// code leaves the colour alone.
extern const std::int32_t viewerColours[21];
constexpr std::int32_t viewerDefaultColour = -1;

// A piece of a row in one style.
struct ViewerRun {
    std::string text;
    std::int32_t colour = viewerDefaultColour;
    bool bold = false, italic = false, underline = false;
    bool operator==(const ViewerRun&) const = default;
};

struct ViewerRow {
    std::string tip; // from the line's leading date-and-time stamp
    std::vector<ViewerRun> runs;
    std::string plain() const;
};

// One line as a row shows it: the stamp split off into the tool tip, the
// colour codes turned into styled runs.
ViewerRow drawViewerLine(std::string_view line);
// "12-19-1999 03:07pm" as "December 19, 1999 @ 3:07pm"; other text unchanged.
std::string stampTip(std::string_view stamp);

class ViewerDocument {
public:
    void showDocument(std::string_view text);
    void refreshViewer();
    // Page Up 33, Page Down 34, Up 38, Down 40; other keys do nothing.
    void keyScroll(int keyCode);
    // The scroll bar's value; a change redraws the rows.
    void setValue(int value);

    int value() const { return scrollValue; }
    int maximum() const { return scrollMaximum; }
    int lineCount() const { return static_cast<int>(lines.size()); }
    const std::array<ViewerRow, viewerRowCount>& rows() const { return shown; }

private:
    std::vector<std::string> lines;
    std::array<ViewerRow, viewerRowCount> shown;
    int scrollValue = 0;
    int scrollMaximum = 0;
};
