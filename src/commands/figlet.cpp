/*
 * Turns a typed message into block letters and keeps track of the installed fonts. One FigletState
 * per server links the parts: loadFigletList scans the folder, settles the current entry and hands
 * over to loadFiglets, which fills the glyph table that cmdGreet draws from. cmdFiglet switches
 * fonts through chooseFiglet, which loads again. The name in the state must be set before
 * loadFiglets runs, since it takes the font from there.
 */
#include "commands/figlet.h"

#include <cmath>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settingreport.h"
#include "core/text.h"

namespace {

// A height or width line: a whole number from 0 to 255 (leading zeros allowed,
// as the installer cannot write one-character lines).
std::optional<int> glyphSize(const std::string& line) {
    const std::string digits = trim(line);
    // The length test comes before std::stoi, so at most six characters are converted and the
    // value fits an int: "000255" passes as 255, "256" fails the next test.
    if (digits.empty() || digits.size() > 6 || hasNonDigits(digits)) return std::nullopt;
    const int value = std::stoi(digits);
    if (value > 255) return std::nullopt;
    return value;
}

// Cuts or pads a row to exactly width characters so that letters line up side by side: with width
// 4, "ab" becomes "ab  " and "abcdef" becomes "abcd". The width must not be negative, which
// glyphSize ensures.
std::string fitted(const std::string& row, int width) {
    std::string out = row.substr(0, static_cast<std::size_t>(width));
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
}

bool namesNoFont(const std::string& font) {
    const std::string name = toLower(trim(font));
    return name.empty() || name == "(none)";
}

// Rounds to the nearest whole number, halves to the even one.
int roundHalfEven(double value) {
    const double below = std::floor(value);
    const double rest = value - below;
    // A half moves up only from an odd number: 2.5 gives 2, 3.5 gives 4.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2) != 0)) return static_cast<int>(below) + 1;
    return static_cast<int>(below);
}

void cmdGreet(Server& s, int slot, const CommandCall& call) {
    if (call.args.empty()) {
        sendTo(s, "Usage: greet <message>\r\n", slot);
        return;
    }
    const FigletState& f = figletState(s);
    // The limit shrinks as letters widen: width 7 gives 73 / 8 + 1 = 10.125, so 10 characters.
    // With no font loaded the width is 0 and the limit is 74; adding 1 to the width keeps the
    // divisor from being zero.
    const int longest = roundHalfEven(73.0 / (f.width + 1) + 1);
    if (static_cast<int>(call.args.size()) > longest) {
        sendTo(s, "Message must be " + std::to_string(longest) + " charitors or less\r\n", slot);
        return;
    }
    if (f.chars.empty()) {
        sendTo(s, "No figlet font is loaded\r\n", slot);
        return;
    }
    std::vector<std::string> rows(static_cast<std::size_t>(f.height));
    // Characters the font lacks are dropped, apart from the space, which becomes a blank of one
    // glyph's width unless the font draws its own.
    for (char c : toUpper(call.args)) {
        const std::size_t p = f.chars.find(c);
        if (p != std::string::npos) {
            for (std::size_t r = 0; r < rows.size(); ++r) rows[r] += f.glyphs[p][r] + "  ";
        } else if (c == ' ') {
            for (std::string& row : rows) row.append(static_cast<std::size_t>(f.width), ' ');
        }
    }
    // A font of height 0 has no rows, so that is tested before rows[0] is read.
    if (rows.empty() || rows[0].empty()) {
        sendTo(s, "Nothing readable was entered\r\n", slot);
        return;
    }
    // Pieces of a little over 725 characters stay under the cap of one send.
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\r\n";
        if (text.size() > 725) {
            writeRoom(s, "", text);
            text.clear();
        }
    }
    if (!text.empty()) writeRoom(s, "", text);
}

void cmdFiglet(Server& s, int slot, const CommandCall& call) {
    FigletState& f = figletState(s);
    if (call.args.empty() || toLower(trim(call.args)) == "(none)") {
        std::string text = "Usage: figlet <figlet font>\r\n~FTFiglets loaded~FR: ~RS";
        if (f.fonts.empty()) text += "(None)\r\n";
        for (std::size_t i = 0; i < f.fonts.size(); ++i) {
            // Sixteen spaces put later names under the first, which follows the heading "Figlets
            // loaded: ".
            text += std::string(i == 0 ? 0 : 16, ' ') + f.fonts[i];
            if (static_cast<int>(i) == f.current) text += " ~FY(~FBcurrent~FY)";
            text += "\r\n";
        }
        sendPieces(s, text, slot);
        return;
    }
    for (std::size_t i = 0; i < f.fonts.size(); ++i) {
        if (!equalsNoCase(f.fonts[i], call.args)) continue;
        chooseFiglet(s, static_cast<int>(i));
        sendTo(s, "Now using the " + f.fonts[i] + " figlet font for .greet\r\n", slot);
        return;
    }
    sendTo(s,
           "This figlet font was not found.\r\nUse ~FT.figlet~RS to get a list of installed "
           "figlet fonts.\r\n",
           slot);
}

} // namespace

FigletState& figletState(Server& s) {
    return featureState<FigletState>(s);
}

void loadFiglets(Server& s) {
    setStatus(s, "Loading figlet fonts");
    FigletState& f = figletState(s);
    // The old font is cleared before anything can fail, so each early return below leaves chars
    // empty, which cmdGreet takes as no font.
    f.height = 0;
    f.width = 0;
    f.chars.clear();
    f.glyphs.clear();
    const std::string font = f.figlet;
    if (namesNoFont(font)) return;
    const auto lines = readLines(dataPath(s, "Figlets/" + font + ".F"));
    if (!lines) return;
    const auto height = lines->size() > 0 ? glyphSize((*lines)[0]) : std::nullopt;
    const auto width = lines->size() > 1 ? glyphSize((*lines)[1]) : std::nullopt;
    if (!height || !width) {
        logEvent(s,
                 "~FRThe figlet font Figlets\\" + font +
                     ".F was not loaded: its height and width must be whole numbers from 0 to 255");
        return;
    }
    f.height = *height;
    f.width = *width;
    f.chars = lines->size() > 2 ? (*lines)[2] : "";
    // Each character gets exactly height rows, even when the file is short; cmdGreet indexes the
    // glyphs without checking and depends on this.
    f.glyphs.assign(f.chars.size(), std::vector<std::string>(static_cast<std::size_t>(f.height)));
    // Rows the file never reaches stay empty.
    std::size_t next = 3;
    for (auto& glyph : f.glyphs) {
        for (std::string& row : glyph) {
            if (next >= lines->size()) break;
            row = fitted((*lines)[next++], f.width);
        }
        if (next >= lines->size()) break;
        // With height 5 a glyph takes six lines, so the first starts at index 3 and the second at
        // 9.
        ++next; // the separator line
    }
}

void loadFigletList(Server& s) {
    FigletState& f = figletState(s);
    f.fonts.clear();
    f.current = -1;
    for (const std::string& file : listFiles(dataPath(s, "Figlets"), ".F")) {
        // Only names ending exactly in ".F" can be opened again by their caption.
        if (file.size() < 3 || file.compare(file.size() - 2, 2, ".F") != 0) continue;
        f.fonts.push_back(file.substr(0, file.size() - 2));
        // The first match wins when names differ only in case.
        if (f.current < 0 && equalsNoCase(f.fonts.back(), trim(f.figlet)))
            f.current = static_cast<int>(f.fonts.size()) - 1;
    }
    if (f.current < 0 && !trim(f.figlet).empty())
        reportSetting(s, SettingFault::noSuchFont, "figlet", f.figlet, "using none");
    // The setting takes over the file's own spelling, because loadFiglets builds the path from it.
    // This follows the report above, which still needs the rejected name.
    f.figlet = f.current < 0 ? "" : f.fonts[f.current];
    loadFiglets(s);
}

void chooseFiglet(Server& s, int entry) {
    FigletState& f = figletState(s);
    if (entry < 0 || entry >= static_cast<int>(f.fonts.size())) return;
    f.current = entry;
    f.figlet = f.fonts[entry];
    loadFiglets(s);
}

constexpr CommandRow figletCommands[] = {
    {"greet", 3, cmdGreet},
    {"figlet", 3, cmdFiglet},
};

void registerFigletCommands(Server& s) {
    addCommands(s, figletCommands);
}
