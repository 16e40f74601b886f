/*
 * Runs small patch scripts against a temporary program directory and checks the files, messages
 * and progress they leave. A table of cases covers the script language, one script per case, and
 * separate tests cover placeholders, message boxes, missing or empty scripts and running without a
 * console. The last group drops patches into the ViroDozud folder and calls installPendingPatches,
 * which must run them in name order and delete them. Tests write their input with put() before the
 * run and read the results back from disk.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/patch_fixture.h"
#include "console/patcher.h"

namespace fs = std::filesystem;

namespace {

// One row of the table: the files to create, the script to run, and what must be true afterwards.
struct ScriptCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> before; // files present at the start
    std::string script;
    std::vector<std::pair<std::string, std::string>> after; // expected contents
    std::vector<std::string> absent;                        // files that must not exist
    std::string setupName;
    // Stays "Initializing" unless the script sets a message.
    std::string step;
    int percent;
};

const std::vector<ScriptCase> scriptCases = {
    {"name and step",
     {},
     "[NAME Example Setup]\r\n[SET_MSG Copying files]\r\n",
     {},
     {},
     "Example Setup",
     "Copying files",
     100},
    {"one-character arguments are dropped, bare words ignored",
     {},
     "[NAME Demo]\n[NAME A]\n[SET_MSG]\n",
     {},
     {},
     "",
     "Initializing",
     100},
    {"output lines end in CR LF",
     {},
     "[OPEN_FILE out.txt]\n> Hello there\n> \n>   indented\n> x\n>glued\n> trailing  \n",
     {{"out.txt", "Hello there\r\n\r\n  indented\r\n\r\n\r\ntrailing  \r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"last line without a line end",
     {},
     "[OPEN_FILE out.txt]\r\n> last",
     {{"out.txt", "last\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"opening a file replaces it",
     {{"out.txt", "stale\r\n"}},
     "[OPEN_FILE out.txt]\n> fresh\n",
     {{"out.txt", "fresh\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"a second file closes the first",
     {},
     "[OPEN_FILE a.txt]\n> one\n[OPEN_FILE b.txt]\n> two\n",
     {{"a.txt", "one\r\n"}, {"b.txt", "two\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"backslash paths and names with spaces",
     {},
     "[MAKE_DIR Misc]\n[OPEN_FILE Misc\\Login Screen.S]\n> Welcome\n",
     {{"Misc/Login Screen.S", "Welcome\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"a line before any file is dropped",
     {},
     "> lost\n[OPEN_FILE a.txt]\n> kept\n",
     {{"a.txt", "kept\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"comments, empty lines and unknown words do nothing",
     {},
     "! [OPEN_FILE c.txt]\n\n[FROB d.txt]\nplain e.txt\n[open_file f.txt]\n",
     {},
     {"c.txt", "d.txt", "e.txt", "f.txt"},
     "",
     "Initializing",
     100},
    {"progress counts empty lines too", {}, "[NAME X1]\n\n\n\n", {}, {}, "X1", "Initializing", 25},
    {"copy from and to the program directory",
     {{"src.txt", "data\r\n"}},
     "[MAKE_DIR Misc]\n[COPY <APP>\\src.txt <APP>\\Misc\\dst.txt]\n[COPY src.txt plain.txt]\n",
     {{"Misc/dst.txt", "data\r\n"}, {"plain.txt", "data\r\n"}, {"src.txt", "data\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"copy replaces the target",
     {{"src.txt", "new"}, {"dst.txt", "old"}},
     "[COPY src.txt dst.txt]\n",
     {{"dst.txt", "new"}},
     {},
     "",
     "Initializing",
     100},
    {"copy closes the output file first",
     {},
     "[OPEN_FILE a.txt]\n> one\n[COPY a.txt b.txt]\n> two\n",
     {{"a.txt", "one\r\n"}, {"b.txt", "one\r\n"}},
     {},
     "",
     "Initializing",
     100},
    {"delete with a star",
     {{"ViroDozud/a.AP", "x"}, {"ViroDozud/b.ap", "x"}, {"ViroDozud/c.txt", "x"}},
     "[DELETE <APP>\\ViroDozud\\*.AP]\n",
     {{"ViroDozud/c.txt", "x"}},
     {"ViroDozud/a.AP", "ViroDozud/b.ap"},
     "",
     "Initializing",
     100},
    {"delete with a question mark",
     {{"f1.S", "x"}, {"f2.S", "x"}, {"f10.S", "x"}},
     "[DELETE f?.S]\n",
     {{"f10.S", "x"}},
     {"f1.S", "f2.S"},
     "",
     "Initializing",
     100},
    {"delete one file",
     {{"x.txt", "x"}, {"y.txt", "y"}},
     "[DELETE x.txt]\n[DELETE none.txt]\n",
     {{"y.txt", "y"}},
     {"x.txt"},
     "",
     "Initializing",
     100},
    {"delete closes the output file",
     {},
     "[OPEN_FILE a.txt]\n> one\n[DELETE none.txt]\n> two\n",
     {{"a.txt", "one\r\n"}},
     {},
     "",
     "Initializing",
     100},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScriptCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.label;
}

class ScriptCases : public PatchTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptCases, RunsTheScript) {
    const ScriptCase& c = GetParam();
    // The starting files go in first, so a case can check that the script replaces, copies or
    // deletes them.
    for (const auto& [path, content] : c.before) put(path, content);
    put("test.AP", c.script);

    PatchProgress progress;
    ASSERT_TRUE(runPatchScript(s, "\\test.AP", &progress));

    // A missing file reads as empty, and no row expects empty content, so this also proves that
    // the file exists.
    for (const auto& [path, content] : c.after) EXPECT_EQ(contentOf(path), content) << path;
    for (const auto& path : c.absent) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(progress.setupName, c.setupName);
    EXPECT_EQ(progress.step, c.step);
    EXPECT_EQ(progress.percent, c.percent);
}

INSTANTIATE_TEST_SUITE_P(Patcher, ScriptCases, ::testing::ValuesIn(scriptCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                             // Test names may hold letters, digits and underscores, so "name and
                             // step" becomes name_and_step. Labels must still differ after this
                             // replacement, because duplicate names are rejected.
                             std::string name = info.param.label;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) {
                                     return !std::isalnum(static_cast<unsigned char>(ch));
                                 },
                                 '_');
                             return name;
                         });

// Lists folders as well as files, by path relative to dir, so an unexpected folder also breaks an
// exact comparison.
std::set<std::string> filesBelow(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

TEST_F(PatchTest, LineBeforeAnyFileGoesNowhere) {
    put("test.AP", "> lost words\n[SET_MSG Done now]\n");
    ASSERT_TRUE(runPatchScript(s, "\\test.AP"));
    // The script itself is the sole entry, so the lost line did not create a file under some
    // default name.
    EXPECT_EQ(filesBelow(dir), (std::set<std::string>{"test.AP"}));
}

TEST_F(PatchTest, MakesNestedFoldersAndLeavesFoldersToDelete) {
    // Making Rooms a second time must be harmless, and neither form of DELETE may remove a folder:
    // Deep has to survive the star pattern.
    put("test.AP", "[MAKE_DIR Rooms\\Deep]\n[MAKE_DIR Rooms]\n[DELETE Rooms]\n[DELETE Rooms\\*]\n");
    ASSERT_TRUE(runPatchScript(s, "\\test.AP"));
    EXPECT_TRUE(fs::is_directory(at("Rooms/Deep")));
}

TEST_F(PatchTest, ReportsStepsAndShowsBoxes) {
    put("test.AP", "[NAME Demo Patch]\n[SET_MSG Copying files]\n"
                   "[WIN_BOX Line one<NEWLINE><TAB>Line two]\n");
    PatchProgress progress;
    ASSERT_TRUE(runPatchScript(s, "\\test.AP", &progress));
    // Searches the list instead of comparing it whole, so further status texts do not break the
    // test.
    EXPECT_NE(std::find(console.statuses.begin(), console.statuses.end(), "Copying files"),
              console.statuses.end());
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].text, "Line one\r\n\tLine two");
    // The title includes the name from the NAME line, which therefore has to come before the box
    // in the script.
    EXPECT_EQ(console.boxes[0].title, "Fenmarrow ViroDozud - Demo Patch");
}

TEST_F(PatchTest, RootAndWindowsPlaceholders) {
    put("src.txt", "data");
    fs::create_directories(at("home"));
    const char* oldHome = std::getenv("HOME");
    // Copies the value because setenv may invalidate the pointer from getenv. After that oldHome
    // serves just to tell an unset variable from an empty one.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", at("home").c_str(), 1);

    // The path is already absolute and starts with a separator, so it can follow <ROOT> directly.
    // The slashes become backslashes because the script is written with Windows paths.
    std::string rooted = at("rooted.txt").string();
    std::replace(rooted.begin(), rooted.end(), '/', '\\');
    put("test.AP", "[COPY <APP>\\src.txt <ROOT>" + rooted + "]\n[COPY src.txt <WIN>\\win.txt]\n");
    // The result is kept and asserted later. An assertion here would leave the test before HOME is
    // restored, and later tests in the process would see the temporary folder.
    bool ran = runPatchScript(s, "\\test.AP");

    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_TRUE(ran);
    EXPECT_EQ(contentOf("rooted.txt"), "data");
    // <WIN> stands for the directory in HOME here, which is why the test redirects that variable.
    EXPECT_EQ(contentOf("home/win.txt"), "data");
}

TEST_F(PatchTest, MissingInstallerIsReported) {
    // The leading backslash is part of the script path; the message shows the name without it.
    EXPECT_FALSE(runPatchScript(s, "\\master.ap"));
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].text, "ViroDozud could not locate the file 'master.ap' that is "
                                     "needed to run Fenmarrow Virodozud.");

    EXPECT_FALSE(runPatchScript(s, "\\ViroDozud\\gone.AP"));
    // The count is still the one box from the first call, so the second failure added none.
    EXPECT_EQ(console.boxes.size(), 1u) << "other missing scripts are silent";
}

TEST_F(PatchTest, EmptyScriptIsRefused) {
    put("master.ap", "");
    PatchProgress progress;
    EXPECT_FALSE(runPatchScript(s, "\\master.ap", &progress));
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].text, "The setup file contains no instructions.");
    // The run was refused before a step was set, so progress keeps its starting text.
    EXPECT_EQ(progress.step, "Initializing");
}

TEST_F(PatchTest, WorksWithoutAConsole) {
    // With no console, the missing-file report, the empty-script report, the status and the
    // message box all have nowhere to go, and each path must cope with that.
    s.platform.console = nullptr;
    EXPECT_FALSE(runPatchScript(s, "\\master.ap"));
    put("empty.AP", "");
    EXPECT_FALSE(runPatchScript(s, "\\empty.AP"));
    // Copying a file that does not exist does not make the run fail.
    put("box.AP", "[SET_MSG Working hard]\n[WIN_BOX Hello there]\n[COPY none.txt x.txt]\n");
    EXPECT_TRUE(runPatchScript(s, "\\box.AP"));
}

// Counts lines that contain the text; a line with several matches counts once.
int countLogged(const PatchConsole& console, const std::string& text) {
    return static_cast<int>(
        std::count_if(console.logged.begin(), console.logged.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
}

TEST_F(PatchTest, PendingPatchesRunInNameOrderAndAreDeleted) {
    // Created in reverse order, and both patches replace order.txt. The last one to run wins, so
    // finding "b ran" shows that a.AP ran first, while a-only.txt shows that it did run.
    put("ViroDozud/b.AP", "[OPEN_FILE order.txt]\r\n> b ran\r\n");
    put("ViroDozud/a.AP",
        "[OPEN_FILE order.txt]\r\n> a ran\r\n[OPEN_FILE a-only.txt]\r\n> yes\r\n");
    put("ViroDozud/notes.txt", "keep me");

    installPendingPatches(s);

    EXPECT_EQ(contentOf("order.txt"), "b ran\r\n");
    EXPECT_EQ(contentOf("a-only.txt"), "yes\r\n");
    EXPECT_FALSE(exists("ViroDozud/a.AP"));
    EXPECT_FALSE(exists("ViroDozud/b.AP"));
    EXPECT_EQ(contentOf("ViroDozud/notes.txt"), "keep me");
    // Two patches ran but the notice appears once, so it belongs to the batch and not to the
    // single patch.
    EXPECT_EQ(countLogged(console, "Installing patch/plugin files"), 1);
}

TEST_F(PatchTest, PatchDroppedByAPatchRunsToo) {
    // Writing a script from a script takes a second marker: "> > z ran" puts "> z ran" into z.AP,
    // which then writes "z ran" to z.txt. For this to work z.AP must be closed before it is run,
    // and the folder must be looked at again after a.AP.
    put("ViroDozud/a.AP", "[OPEN_FILE ViroDozud\\z.AP]\n> [OPEN_FILE z.txt]\n> > z ran\n");
    installPendingPatches(s);
    EXPECT_EQ(contentOf("z.txt"), "z ran\r\n");
    // An empty folder means that the patch made during the run was deleted as well.
    EXPECT_EQ(filesBelow(at("ViroDozud")), std::set<std::string>{});
}

TEST_F(PatchTest, EmptyPendingPatchIsReportedAndDropped) {
    put("ViroDozud/a.AP", "");
    put("ViroDozud/b.AP", "[OPEN_FILE b.txt]\n> b ran\n");
    installPendingPatches(s);
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].text, "The setup file contains no instructions.");
    // The refused patch is deleted too, so it does not come up again at the next call, and it does
    // not keep b.AP from running.
    EXPECT_FALSE(exists("ViroDozud/a.AP"));
    EXPECT_EQ(contentOf("b.txt"), "b ran\r\n");
}

TEST_F(PatchTest, NothingPendingLogsNothing) {
    // A missing folder must count as nothing to do. The second call below covers a folder whose
    // one file is not a patch, which must be left in place.
    installPendingPatches(s); // no ViroDozud folder at all
    fs::create_directories(at("ViroDozud"));
    put("ViroDozud/readme.txt", "not a patch");
    installPendingPatches(s);
    EXPECT_EQ(countLogged(console, "Installing patch/plugin files"), 0);
    EXPECT_TRUE(exists("ViroDozud/readme.txt"));
}

} // namespace
