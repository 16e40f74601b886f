// The first-run installer: the committed master.ap is what the generator makes
// of data/default, and running it installs a complete default talker.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/patch_fixture.h"
#include "console/patcher.h"

namespace fs = std::filesystem;

namespace {

// The build supplies this macro as the root of the source tree. Paths are made by appending text
// that starts with a slash, so the value needs no trailing one.
const std::string sourceDir = FENMARROW_SOURCE_DIR;

// The fixed size guards the list from one side: a 112th name fails to compile, but a dropped name
// leaves a null pointer at the end, which EveryCommandHasAHelpPage would turn into a std::string
// with undefined behaviour. Change the count together with the names. "system" is listed twice, so
// 110 different pages are checked.
const char* const commandNames[111] = {
    "quit",       "emote",     "who",       "say",     "desc",     "commands",  "passwd",
    "cls",        "entpro",    "promote",   "demote",  "kill",     "nuke",      "age",
    "gender",     "examine",   "look",      "version", "go",       "smail",     "read",
    "move",       "wake",      "write",     "rmail",   "muzzle",   "unmuzzle",  "color",
    "help",       "shutdown",  "sing",      "reboot",  "tell",     "system",    "shout",
    "ranks",      "clearline", "bcast",     "bbcast",  "inmsg",    "outmsg",    "visible",
    "invis",      "makevis",   "makeinvis", "suicide", "review",   "cbuff",     "home",
    "system",     "afk",       "connect",   "clone",   "destroy",  "csay",      "cemote",
    "disconnect", "echo",      "show",      "think",   "semote",   "verify",    "forwarding",
    "sendver",    "email",     "samesite",  "mailsys", "kjob",     "topic",     "purge",
    "rstat",      "addhist",   "swban",     "map",     "charecho", "public",    "private",
    "rooms",      "fix",       "unfix",     "history", "pager",    "greet",     "site",
    "netstat",    "figlet",    "ban",       "unban",   "lban",     "rules",     "ustat",
    "homepage",   "icq",       "expire",    "time",    "myclones", "allclones", "dmail",
    "wipe",       "arrest",    "unarrest",  "invite",  "uninvite", "picture",   "preview",
    "syslog",     "sayto",     "knock",     "pemote",  "mutter",   "people",
};

// Wraps text as one shell word. Nothing is special inside single quotes, so an embedded quote has
// to close the word, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the raw status from std::system. Zero means the generator succeeded; another value is a
// wait status and not a plain exit code, so callers compare it with zero and nothing else. Error
// output is discarded, which keeps the expected refusal out of the test log.
int runGenerator(const fs::path& source, const fs::path& output) {
    std::string command = "python3 " + quoted(sourceDir + "/tools/build-master-ap.py") + " -s " +
                          quoted(source.string()) + " -o " + quoted(output.string()) +
                          " 2>/dev/null";
    return std::system(command.c_str());
}

// Reads in binary mode so that CR LF pairs survive for the checks. A file that cannot be opened
// gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines of an installed file, which must end every line with CR LF.
std::vector<std::string> installedLines(const fs::path& path) {
    // Splits on the CR LF pair alone, so a bare LF stays inside its line. An empty file gives no
    // lines, and a final CR LF adds no empty one: "a\r\n\r\nb" gives "a", "" and "b".
    std::string text = fileText(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // After an unterminated last line this lands two past the end of the text, and the loop
        // condition stops before substr could be called with it.
        start = end + 2;
    }
    return lines;
}

// Strips spaces and tabs, not line ends. A blank text returns early because there is no first
// position to cut from.
std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lower(std::string text) {
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(PatchTest, CommittedInstallerMatchesTheGenerator) {
    // The fresh copy goes to the temporary directory, so the test leaves the committed installer
    // as it is.
    ASSERT_EQ(runGenerator(sourceDir + "/data/default", at("fresh.ap")), 0);
    // A plain truth check keeps a mismatch from printing two whole installers into the log.
    EXPECT_TRUE(contentOf("fresh.ap") == fileText(sourceDir + "/master.ap"))
        << "master.ap is out of date: run tools/build-master-ap.py";
}

TEST_F(PatchTest, GeneratorRoundTripsAndRefusesOneCharacterLines) {
    // The patcher drops one-character arguments, so a line holding just "x" would install as an
    // empty line. The generator has to refuse such a source instead of losing the text.
    put("tree/Misc/Rules.S", "Fine line\nx\n");
    EXPECT_NE(runGenerator(at("tree"), at("out.ap")), 0);
    EXPECT_FALSE(exists("out.ap"));

    // Overwrites the refused file. One source uses LF and the other CR LF, and both must install
    // with a single CR LF per line; the empty line and the leading spaces must survive too.
    put("tree/Misc/Rules.S", "Fine line\n\n  Indented, with a comma\n");
    put("tree/Misc/Login Screen.S", "Hello\r\n");
    // The marker file makes an otherwise empty folder exist in the tree. The installer should
    // create the folder and leave the marker out.
    put("tree/Users/.gitkeep", "");
    fs::create_directories(at("inst"));
    ASSERT_EQ(runGenerator(at("tree"), at("inst/master.ap")), 0);

    // Script paths are taken relative to the server's directory, so moving it makes the install
    // land beside the tree and not over it. The fixture's own dir still covers both at tear-down.
    s.dir = at("inst").string();
    ASSERT_TRUE(runPatchScript(s, "\\master.ap"));
    EXPECT_EQ(contentOf("inst/Misc/Rules.S"), "Fine line\r\n\r\n  Indented, with a comma\r\n");
    EXPECT_EQ(contentOf("inst/Misc/Login Screen.S"), "Hello\r\n");
    EXPECT_TRUE(fs::is_directory(at("inst/Users")));
    EXPECT_FALSE(exists("inst/Users/.gitkeep"));
}

// Installs the committed master.ap into a new directory for each test, then parses the settings
// and ranks that the tests look up.
class DefaultTalker : public PatchTest {
protected:
    void SetUp() override {
        // The base set-up creates the directory and points the server at it, so it has to run
        // before the copy.
        PatchTest::SetUp();
        fs::copy_file(sourceDir + "/master.ap", at("master.ap"));
        PatchProgress progress;
        ASSERT_TRUE(runPatchScript(s, "\\master.ap", &progress));
        EXPECT_EQ(progress.percent, 100);
        // Reads "key = value" lines, skipping blanks, ";" comments and lines without "=". The
        // split is at the first "=", so a value may contain more of them. Keys are stored in lower
        // case, and a repeated key keeps its last value.
        for (const auto& line : installedLines(at("fenmarrow.s"))) {
            std::string text = trimmed(line);
            size_t eq = text.find('=');
            if (text.empty() || text[0] == ';' || eq == std::string::npos) continue;
            settings[lower(trimmed(text.substr(0, eq)))] = trimmed(text.substr(eq + 1));
        }
        // Blank lines are left out before numbering, so a rank's index in the vector is its level,
        // counted from 0.
        for (const auto& line : installedLines(at("Misc/Ranks.S")))
            if (!trimmed(line).empty()) ranks.push_back(trimmed(line));
    }

    // Ignores case, and gives -1 for an unknown name, which can match none of the levels the tests
    // expect.
    int rankLevel(const std::string& name) const {
        for (size_t i = 0; i < ranks.size(); ++i)
            if (lower(ranks[i]) == lower(name)) return static_cast<int>(i);
        return -1;
    }

    // Tests read this with [], which turns a missing key into an empty string; a lost setting then
    // shows up as a failed comparison.
    std::map<std::string, std::string> settings;
    std::vector<std::string> ranks;
};

TEST_F(DefaultTalker, SettingsAndRanks) {
    const std::map<std::string, std::string> expected = {
        {"main_port", "2000"},        {"netlink_port", "2001"}, {"http_port", "2080"},
        {"talker_name", "Fenmarrow"}, {"maxusers", "100"},      {"idle_user_timeout", "15"},
        {"swear_ban", "MIN"},         {"purge_period", "45"},   {"smtp_server", "localhost"},
        {"smtp_port", "25"},          {"password_cost", "5"},   {"allow_gatecrashing", "YES"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(settings[key], value) << key;
    // The .invalid domain is reserved and does not resolve, so the default sender cannot belong to
    // a real mail domain.
    EXPECT_TRUE(settings["mail_sender"].ends_with(".invalid"));

    ASSERT_EQ(ranks.size(), 6u);
    for (const auto& rank : ranks) EXPECT_LE(rank.size(), 10u) << rank;
    // A set drops duplicates, so six entries means six different names, compared with case.
    EXPECT_EQ(std::set<std::string>(ranks.begin(), ranks.end()).size(), 6u);
    // Every ordinary rank times out; staff do not.
    EXPECT_EQ(rankLevel(settings["timeout_max_level"]), 2);
    // Level 3 is the fourth rank, the first one above the timeout limit.
    EXPECT_EQ(rankLevel(settings["gatecrash_level"]), 3);
}

// Walks the file with two pieces of state: the room being read and the section inside it. After
// that it checks the exits as a graph in which each link needs its return link.
TEST_F(DefaultTalker, RoomsJoinBothWaysAndHaveDescriptions) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> exits;
    std::map<std::string, std::string> access;
    int ends = 0;
    std::string current, mode;
    for (const auto& line : installedLines(at("Rooms/Rooms.S"))) {
        std::string text = trimmed(line);
        if (text.rfind("[ROOM ", 0) == 0) {
            // Cuts off the six characters of "[ROOM " and the closing bracket: "[ROOM Lobby]" has
            // 12 characters, so 12 - 7 = 5 are kept.
            current = text.substr(6, text.size() - 7);
            names.push_back(current);
            // Without this, lines ahead of the new room's first section header would be read as
            // part of the previous room's last section.
            mode.clear();
        } else if (text == "[END ROOM]") {
            ++ends;
            // An empty name marks the space between rooms, where lines are ignored.
            current.clear();
        } else if (current.empty()) {
            continue;
        } else if (text == "[Settings]" || text == "[Exits]") {
            mode = text;
        } else if (mode == "[Exits]") {
            exits[current].push_back(text);
        } else if (mode == "[Settings]" && lower(text).rfind("access", 0) == 0) {
            // If there is no "=", npos + 1 wraps to 0 and the whole line becomes the value, which
            // cannot equal "STAFF".
            access[current] = trimmed(text.substr(text.find('=') + 1));
        }
    }
    ASSERT_GE(names.size(), 4u);
    ASSERT_LE(names.size(), 6u);
    EXPECT_EQ(ends, static_cast<int>(names.size()));
    EXPECT_EQ(std::count_if(access.begin(), access.end(),
                            [](const auto& entry) { return entry.second == "STAFF"; }),
              1);
    EXPECT_NE(access[names[0]], "STAFF") << "the main room is open to everyone";
    for (const auto& room : names) {
        EXPECT_EQ(room.find(' '), std::string::npos);
        EXPECT_TRUE(exists("Rooms/" + room + ".R")) << room;
        EXPECT_FALSE(exits[room].empty()) << room;
        for (const auto& exit : exits[room]) {
            ASSERT_NE(std::find(names.begin(), names.end(), exit), names.end()) << exit;
            // This lookup may add an entry to the map while exits[room] is being walked. That is
            // allowed, because inserting into a std::map leaves references to other entries valid.
            const auto& back = exits[exit];
            EXPECT_NE(std::find(back.begin(), back.end(), room), back.end())
                << exit << " has no way back to " << room;
        }
    }
    EXPECT_TRUE(exists("Rooms/Map.S"));
}

TEST_F(DefaultTalker, EveryCommandHasAHelpPage) {
    for (const char* name : commandNames) {
        fs::path page = at(std::string("Help/") + name + ".HF");
        EXPECT_TRUE(fs::is_regular_file(page)) << name;
        // A missing page reads as zero lines and passes here, so the check above is the one that
        // catches it.
        EXPECT_LE(installedLines(page).size(), 20u) << name;
    }
}

// A font file holds the glyph height, the largest width and the list of characters on its first
// three lines. The glyphs follow in list order, with one separator line between neighbours.
TEST_F(DefaultTalker, TwoCompleteFigletFonts) {
    std::vector<fs::path> fonts;
    for (const auto& entry : fs::directory_iterator(at("Figlets")))
        if (entry.path().extension() == ".F") fonts.push_back(entry.path());
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_TRUE(exists("Figlets/" + settings["figlet"] + ".F")) << "the default font";

    for (const auto& font : fonts) {
        std::vector<std::string> lines = installedLines(font);
        ASSERT_GE(lines.size(), 3u);
        // Text that is not a number converts to 0, which the two checks below reject.
        int height = std::atoi(lines[0].c_str());
        size_t width = std::strtoul(lines[1].c_str(), nullptr, 10);
        const std::string& chars = lines[2];
        ASSERT_GT(height, 0);
        ASSERT_GT(width, 0u);
        for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!?.,'-:()"))
            EXPECT_NE(chars.find(c), std::string::npos) << font << " lacks " << c;
        // The last glyph needs no separator, hence the - 1. With height 5 and two characters the
        // file needs 3 + 2 * 6 - 1 = 14 lines. This must hold before the loop indexes into them.
        ASSERT_GE(lines.size(), 3 + chars.size() * (height + 1) - 1) << font;
        for (size_t p = 0; p < chars.size(); ++p) {
            bool drawn = false;
            for (int row = 0; row < height; ++row) {
                // With height 5, the second glyph (p = 1) starts at index 3 + 6 = 9 and ends at
                // 13.
                const std::string& glyph = lines[3 + p * (height + 1) + row];
                EXPECT_LE(glyph.size(), width) << font << " " << chars[p];
                // One row with something other than blanks is enough. A font that lists the space
                // character would fail, since its glyph has nothing to show.
                drawn = drawn || !trimmed(glyph).empty();
            }
            EXPECT_TRUE(drawn) << font << " draws nothing for " << chars[p];
        }
    }
}

TEST_F(DefaultTalker, MiscFilesPicturesAndFolders) {
    for (const char* name : {"Misc/Login Screen.S", "Misc/Rules.S", "Misc/Swears.S"})
        EXPECT_FALSE(installedLines(at(name)).empty()) << name;
    for (const auto& line : installedLines(at("Misc/Rules.S")))
        EXPECT_EQ(line.find(','), std::string::npos) << "a comma splits a rule: " << line;
    // Ban lists exist but ban nobody.
    for (const char* name : {"Misc/BannedUsers.S", "Misc/BannedSites.S", "Misc/BannedNews.S"}) {
        ASSERT_TRUE(fs::is_regular_file(at(name))) << name;
        for (const auto& line : installedLines(at(name)))
            EXPECT_TRUE(trimmed(line).empty()) << name;
    }

    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(at("Pictures"))) {
        std::string stem = entry.path().stem().string();
        EXPECT_EQ(entry.path().extension(), ".TXT");
        // Taking the character as unsigned keeps isalnum within its defined range for bytes above
        // 127.
        EXPECT_TRUE(std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
            return std::isalnum(c);
        })) << stem;
        ++pictures;
    }
    EXPECT_GE(pictures, 3);

    for (const char* folder : {"Users", "Netlinks", "Spool", "Plugins", "ViroDozud"})
        EXPECT_TRUE(fs::is_directory(at(folder))) << folder;

    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // master.ap is the script that the set-up copied in, not something it installed, so its
        // line ends are not judged here.
        if (!entry.is_regular_file() || entry.path().filename() == "master.ap") continue;
        std::string text = fileText(entry.path());
        // Looks at the raw bytes because installedLines would hide a bare LF inside a line. An LF
        // at index 0 fails on the first half of the condition, before i - 1 could wrap.
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << entry.path() << " has a bare LF";
    }
}

} // namespace
