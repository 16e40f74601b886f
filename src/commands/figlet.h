// Figlet banners: the current block font, the list of installed fonts, and
// the loaders the startup and the console's figlet menu use.
#pragma once

#include <string>
#include <vector>

struct Server;

struct FigletState {
    // The current font's name: the "figlet" setting.
    std::string figlet;
    // The loaded font, replaced as a whole by each load; chars is empty when
    // no font is loaded.
    int height = 0;
    int width = 0;
    std::string chars;
    std::vector<std::vector<std::string>> glyphs; // [position in chars][row from the top]

    // Captions of the files Figlets/*.F in name order (empty: the menu shows
    // "(None)"), and the entry marked current, -1 for none.
    std::vector<std::string> fonts;
    int current = -1;
};

// The server's figlet state, created when first needed.
FigletState& figletState(Server& s);

// Loads the font named by the "figlet" setting; a missing file, "" or
// "(none)" leaves no font loaded.
void loadFiglets(Server& s);
// Rebuilds the font list from the Figlets folder, marks the default font,
// forgets a default that is not installed, and loads it.
void loadFigletList(Server& s);
// Marks one entry of the list as current, makes it the default and loads it.
void chooseFiglet(Server& s, int entry);
