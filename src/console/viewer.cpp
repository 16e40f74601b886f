/*
 * Turns text with two-character colour codes into rows that a widget can paint. showDocument cuts
 * the text at its line ends and passes the first lines through drawViewerLine, which moves a
 * leading stamp into a tool tip by way of stampTip and gathers the rest into runs of one style.
 * Scrolling goes through setValue, which clamps the position and has refreshViewer draw the rows
 * anew from the stored lines; keyScroll only works out the wanted position.
 */
#include "console/viewer.h"

#include <cstdio>

#include "core/output.h"
#include "core/text.h"
#include "core/times.h"

const std::int32_t viewerColours[21] = {
    -1,       -1,       -1, -1, -1, 0x000000, 0xFF0000, 0x008000, 0xFFFF00, 0x0000FF, 0xFB00FF,
    0x00FFFF, 0xFFFFFF, -1, -1, -1, -1,       -1,       -1,       -1,       -1};

std::string ViewerRow::plain() const {
    std::string text;
    for (const ViewerRun& run : runs) text += run.text;
    return text;
}

namespace {

// Gives the index of the code behind the '~' at i, or -1 when the two characters match none. The
// caller makes sure that i + 2 lies inside the text.
int codeAt(std::string_view text, std::size_t i) {
    for (int code = 0; code < 21; ++code)
        if (text[i + 1] == colourCodes[code][0] && text[i + 2] == colourCodes[code][1]) return code;
    return -1;
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Needs a digits() check of the same range first, because std::stoi throws on text that is no
// number.
int number(std::string_view text, std::size_t from, std::size_t count) {
    return std::stoi(std::string(text.substr(from, count)));
}

} // namespace

// The stamp of logbook and history lines, "mm-dd-yyyy hh:nnam"; anything that
// is no such date stays as it is.
std::string stampTip(std::string_view stamp) {
    if (stamp.size() != 18 || !digits(stamp, 0, 2) || stamp[2] != '-' || !digits(stamp, 3, 2) ||
        stamp[5] != '-' || !digits(stamp, 6, 4) || stamp[10] != ' ' || !digits(stamp, 11, 2) ||
        stamp[13] != ':' || !digits(stamp, 14, 2))
        return std::string(stamp);
    const std::string half = toLower(stamp.substr(16));
    const int month = number(stamp, 0, 2), day = number(stamp, 3, 2), hour = number(stamp, 11, 2);
    const int minute = number(stamp, 14, 2);
    // The clock has twelve hours, so "00:15am" is no time of day and its stamp comes back
    // unchanged.
    if ((half != "am" && half != "pm") || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 1 || hour > 12 || minute > 59)
        return std::string(stamp);
    char text[64];
    std::snprintf(text, sizeof text, "%s %d, %s @ %d:%02d%s", monthNames[month - 1], day,
                  std::string(stamp.substr(6, 4)).c_str(), hour, minute, half.c_str());
    return text;
}

ViewerRow drawViewerLine(std::string_view line) {
    ViewerRow row;
    // Positions count from 1, as the page builders' three-space indent expects.
    const std::size_t length = line.size();
    std::string shown(line);
    std::string stamp;
    const std::size_t first = line.find(' ');
    if (first != std::string_view::npos && first + 2 < length) {
        const std::size_t second = line.find(' ', first + 1);
        if (second != std::string_view::npos && second + 1 < length) {
            // With the indent, "   Hello" has its spaces at 0 and 1: the stamp becomes a single
            // space and the text starts at 3, "Hello". Behind a real stamp the second space is at
            // 18 and the text starts at 20.
            stamp = std::string(line.substr(0, second));
            shown = std::string(line.substr(second + 2));
        }
    }
    row.tip = stampTip(stamp);
    // A tip of one character is the indent's lone space, not a stamp.
    if (row.tip.size() == 1) row.tip.clear();

    ViewerRun style;
    auto put = [&](char c) {
        // A new run starts where the style differs from the last run's; otherwise the character
        // joins that run.
        if (row.runs.empty() || row.runs.back().colour != style.colour ||
            row.runs.back().bold != style.bold || row.runs.back().italic != style.italic ||
            row.runs.back().underline != style.underline) {
            row.runs.push_back(style);
            row.runs.back().text.clear();
        }
        row.runs.back().text += c;
    };
    std::size_t i = 0;
    while (i < shown.size()) {
        // A slash in front keeps the code as text, and the slash itself is shown too.
        if (shown[i] == '~' && i + 2 < shown.size() && (i == 0 || shown[i - 1] != '/')) {
            const int code = codeAt(shown, i);
            if (code >= 0) {
                if (code == 0) style = ViewerRun{};
                if (code == 1) style.bold = true;
                if (code == 2) style.underline = true;
                if (code == 3) style.italic = true;
                if (code >= 5 && code <= 12) style.colour = viewerColours[code];
                // Position i stays put, so a code directly behind this one is read next. Codes
                // without a branch above vanish without effect.
                shown.erase(i, 3);
                continue;
            }
        }
        put(shown[i++]);
    }
    return row;
}

void ViewerDocument::showDocument(std::string_view text) {
    // Blanked first, because refreshViewer leaves rows past the end of a short document untouched.
    shown.fill(ViewerRow{});
    // The added line end lets the search find the last line as well; an empty text becomes one
    // empty line.
    std::string rest = std::string(text) + "\r\n";
    lines.clear();
    for (std::size_t at = rest.find("\r\n"); at != std::string::npos; at = rest.find("\r\n")) {
        lines.push_back(rest.substr(0, at));
        rest.erase(0, at + 2);
    }
    const int n = lineCount();
    for (int k = 0; k < n && k < viewerRowCount; ++k) shown[k] = drawViewerLine(lines[k]);
    scrollMaximum = n - 14 >= 0 ? n - 12 : 0;
    // Redraws only if the position changes, which is why the rows are drawn above: a document
    // opened at the top would otherwise stay blank.
    setValue(0);
}

void ViewerDocument::refreshViewer() {
    const int n = lineCount();
    scrollMaximum = n > viewerRowCount ? n - viewerRowCount : 0;
    if (scrollValue > scrollMaximum) scrollValue = scrollMaximum;
    for (int row = 0; row < viewerRowCount && scrollValue + row < n; ++row)
        shown[row] = drawViewerLine(lines[scrollValue + row]);
}

void ViewerDocument::setValue(int value) {
    if (value < 0) value = 0;
    if (value > scrollMaximum) value = scrollMaximum;
    if (value == scrollValue) return;
    scrollValue = value;
    refreshViewer();
}

void ViewerDocument::keyScroll(int keyCode) {
    switch (keyCode) {
    case 33:
        // A page is one row less than the thirteen shown, so one old row stays in view. The ends
        // are left to setValue: with 30 lines, going down from 12 asks for 24 and gets 17.
        setValue(scrollValue - viewerLargeChange);
        break;
    case 34:
        setValue(scrollValue + viewerLargeChange);
        break;
    case 38:
        if (scrollValue - 1 >= 0) setValue(scrollValue - 1);
        break;
    case 40:
        if (scrollValue + 1 <= scrollMaximum) setValue(scrollValue + 1);
        break;
    default:
        break;
    }
}
