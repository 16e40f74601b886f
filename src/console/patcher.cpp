/*
 * Runs patch scripts line by line: they copy, delete and write files, make folders and show boxes.
 * runPatchScript reads a whole script and feeds each non-empty line to a ScriptRun, which keeps
 * the currently open output file between lines, and passes the shared progress record to the
 * console view after each one. installPendingPatches repeats this for the dropped patch files and
 * deletes each after its run. File errors inside a script are at most logged; they do not stop the
 * lines that follow.
 */
#include "console/patcher.h"
#include "console/consoleview.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

const char* const patcherTitle = "Fenmarrow Virodozud";
const char* const boxTitlePrefix = "Fenmarrow ViroDozud - ";

void showBox(Server& s, const std::string& text, const std::string& title) {
    // Without a console the message is simply dropped.
    if (s.platform.console) s.platform.console->messageBox(text, title);
}

std::string withSlashes(std::string_view text) {
    return replaceAll(text, "\\", "/");
}

// A path below the program directory, however many separators lead it.
std::string belowProgramDir(const Server& s, std::string_view relative) {
    std::string rest = withSlashes(relative);
    // All leading separators go: "\ViroDozud\fix.AP" becomes "ViroDozud/fix.AP". Text made only of
    // separators becomes empty, since find_first_not_of then returns npos and erase takes
    // everything.
    rest.erase(0, rest.find_first_not_of('/'));
    return dataPath(s, rest);
}

std::string absoluteProgramDir(const Server& s) {
    std::error_code ec;
    // The error code overload keeps a failed lookup from throwing. Trailing slashes are cut below
    // so that "<APP>\x" gets a single separator, but a bare "/" is kept.
    fs::path dir = fs::absolute(s.dir.empty() ? fs::path(".") : fs::path(s.dir), ec);
    std::string text = dir.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Scripts were written for a machine with a Windows directory on a lettered
// drive. Here "<APP>" is the program directory, "<WIN>" the operator's home
// directory (the per-user place such patches wrote to) and "<ROOT>", the drive
// of that directory, is empty, so "<ROOT>\x" is "/x".
std::string expandPlaceholders(const Server& s, std::string_view text) {
    // An unset or empty HOME falls back to the program directory.
    const char* home = std::getenv("HOME");
    std::string winDir = home && *home ? std::string(home) : absoluteProgramDir(s);
    std::string out = replaceAll(text, "<APP>", absoluteProgramDir(s));
    out = replaceAll(out, "<WIN>", winDir);
    return replaceAll(out, "<ROOT>", "");
}

// A path named by a script line: "\" separates folders, a path that starts at
// the root stays there and any other is taken below the program directory.
std::string scriptPath(const Server& s, std::string_view argument) {
    std::string path = withSlashes(argument);
    // An expanded "<APP>" path is normally absolute by now and so passes through unchanged.
    if (!path.empty() && path.front() == '/') return path;
    return dataPath(s, path);
}

// "*" and "?" as file patterns are matched, without regard to case.
bool patternMatches(std::string_view pattern, std::string_view name) {
    // Starts with the shortest match for each "*" and lengthens it on a mismatch. starP remembers
    // the last "*" and starN where its match ends. For "*.AP" and "a.b.ap" the first "." matches,
    // "b" fails against "A", and the star then grows to take "a.b" before the rest fits.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here; only trailing "*" may be left in the pattern, as they match
    // nothing.
    return p == pattern.size();
}

// The result has at least one part, even for empty text, so callers may take front(). Spaces in a
// row are not merged: "a", two spaces and "b" give "a", "" and "b".
std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        parts.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos) return parts;
        start = space + 1;
    }
}

std::vector<std::string> scriptLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(content);
    while (std::getline(in, line)) {
        // getline has removed the "\n"; this removes the other half of a "\r\n" break.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// State of one script run. It holds references, so the server and the progress record must outlive
// it. [OPEN_FILE opens output, the ">" lines that follow are written to it, and [COPY, [DELETE,
// another [OPEN_FILE or finish closes it.
class ScriptRun {
public:
    ScriptRun(Server& s, PatchProgress& progress) : s(s), progress(progress) {}

    // The line must not be empty, because front() is read at once. "[NAME Foo]" gives the word
    // "[NAME" and the argument "Foo". Lines that start with neither ">" nor "[" do nothing.
    void line(const std::string& text) {
        // The argument is what follows the first space; bracketed instructions
        // also lose their closing "]".
        std::string argument = afterFirstWord(text);
        if (text.front() != '>' && !argument.empty()) argument.pop_back();
        if (argument.size() < 2) argument.clear();

        if (text.front() == '>') {
            if (output.is_open()) output << argument << "\r\n";
        } else if (text.front() == '[') {
            instruction(text.substr(0, text.find(' ')), argument);
        }
    }

    void finish() { closeOutput(); }

private:
    void instruction(const std::string& word, const std::string& argument) {
        if (word == "[NAME") {
            progress.setupName = argument;
        } else if (word == "[SET_MSG") {
            progress.step = argument;
            setStatus(s, argument);
        } else if (word == "[COPY") {
            // Closing first puts buffered text on disk, so a script can write a file and then copy
            // it complete. [DELETE closes for the same reason.
            closeOutput();
            copy(argument);
        } else if (word == "[DELETE") {
            closeOutput();
            remove(splitAtSpaces(argument).front());
        } else if (word == "[WIN_BOX") {
            std::string text = replaceAll(argument, "<NEWLINE>", "\r\n");
            // The title uses the name set so far, so [NAME has to come before the box in the
            // script.
            showBox(s, replaceAll(text, "<TAB>", "\t"), boxTitlePrefix + progress.setupName);
        } else if (word == "[OPEN_FILE") {
            closeOutput();
            openOutput(argument);
        } else if (word == "[MAKE_DIR") {
            makeDirectory(argument);
        }
    }

    void closeOutput() {
        if (output.is_open()) output.close();
    }

    void openOutput(const std::string& argument) {
        if (argument.empty()) return;
        std::string path = scriptPath(s, argument);
        std::error_code ec;
        // Removing the old file first creates a new one, so a link at this path is replaced and
        // its target is not written through. A folder is excluded because fs::remove would delete
        // an empty one.
        if (!fs::is_directory(path, ec)) fs::remove(path, ec);
        output.open(path, std::ios::binary | std::ios::trunc);
        // While no file is open, the ">" lines after a failed open are skipped.
        if (!output.is_open()) logEvent(s, "~FRViroDozud could not write " + path);
    }

    void makeDirectory(const std::string& argument) {
        if (argument.empty()) return;
        std::string path = scriptPath(s, argument);
        std::error_code ec;
        // create_directories also returns false when the folder already exists, so that case is
        // tested first to keep it out of the log.
        if (!fs::is_directory(path, ec) && !fs::create_directories(path, ec))
            logEvent(s, "~FRViroDozud could not create the folder " + path);
    }

    // Words are taken before the placeholders are filled in, so a program
    // directory with spaces in its name still gives two paths.
    void copy(const std::string& argument) {
        std::vector<std::string> words = splitAtSpaces(argument);
        std::string from = words.size() > 0 ? expandPlaceholders(s, words[0]) : "";
        std::string to = words.size() > 1 ? expandPlaceholders(s, words[1]) : "";
        std::error_code ec;
        if (from.empty() || to.empty() ||
            !fs::copy_file(scriptPath(s, from), scriptPath(s, to),
                           fs::copy_options::overwrite_existing, ec))
            logEvent(s, "~FRViroDozud could not copy " + from + " to " + to);
    }

    void remove(const std::string& word) {
        if (word.empty()) return;
        fs::path target(scriptPath(s, expandPlaceholders(s, word)));
        // Wildcards count only in the last part of the path; the folder is taken literally.
        std::string pattern = target.filename().string();
        fs::path folder = target.parent_path();
        std::error_code ec;
        if (pattern.find_first_of("*?") == std::string::npos) {
            if (fs::is_regular_file(target, ec)) fs::remove(target, ec);
            return;
        }
        // Matches are collected before any is deleted, because it is unspecified whether an
        // iterator notices changes to the folder it is reading. Subfolders are not touched.
        std::vector<fs::path> doomed;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec) &&
                patternMatches(pattern, entry.path().filename().string()))
                doomed.push_back(entry.path());
        for (const auto& path : doomed) fs::remove(path, ec);
    }

    Server& s;
    PatchProgress& progress;
    std::ofstream output;
};

} // namespace

bool runPatchScript(Server& s, const std::string& patchPath, PatchProgress* progress) {
    PatchProgress local;
    PatchProgress& state = progress ? *progress : local;
    // Reset first, so a record reused by the caller shows nothing of an earlier script, even when
    // this one cannot be opened.
    state = PatchProgress{};

    std::string path = belowProgramDir(s, patchPath);
    std::error_code ec;
    std::ifstream in;
    // The file type is tested first because some platforms let a stream open a folder, which would
    // then look like an empty script.
    if (fs::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::string name = withSlashes(patchPath);
        name.erase(0, name.find_first_not_of('/'));
        // Only the installer is reported when missing; for any other script the false result is
        // the only sign.
        if (toLower(name) == "master.ap")
            showBox(s,
                    "ViroDozud could not locate the file 'master.ap' that is needed to run "
                    "Fenmarrow Virodozud.",
                    patcherTitle);
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.empty()) {
        showBox(s, "The setup file contains no instructions.", patcherTitle);
        return false;
    }

    std::vector<std::string> lines = scriptLines(content);
    ScriptRun run(s, state);
    for (size_t j = 1; j <= lines.size(); ++j) {
        const std::string& text = lines[j - 1];
        if (text.empty()) continue;
        // Counted over all lines, blank ones included: three lines give 33, 66 and 100.
        state.percent = static_cast<int>(j * 100 / lines.size());
        run.line(text);
        if (ConsoleView* view = consoleView(s)) view->patchProgress(state);
    }
    run.finish();
    return true;
}

void installPendingPatches(Server& s) {
    std::string folder = dataPath(s, "ViroDozud");
    // A patch may drop further patches; each file still runs only once, even
    // when it cannot be deleted afterwards.
    std::set<std::string> done;
    // The folder is read again after each run, so if "b.AP" drops "a.AP", that runs before a
    // waiting "c.AP". A missing folder yields no entries and ends the loop.
    for (;;) {
        std::vector<std::string> pending;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::string name = entry.path().filename().string();
            // The length test leaves out a file named just ".AP", which the pattern alone would
            // accept.
            if (name.size() >= 4 && patternMatches("*.AP", name) && entry.is_regular_file(ec) &&
                !done.count(name))
                pending.push_back(name);
        }
        if (pending.empty()) return;
        std::string name = *std::min_element(pending.begin(), pending.end());
        if (done.empty()) logEvent(s, "Installing patch/plugin files ");
        done.insert(name);
        // An empty patch has been reported by its box; it is dropped like any
        // other, so that it cannot stop every later start.
        runPatchScript(s, "\\ViroDozud\\" + name);
        fs::remove(fs::path(folder) / name, ec);
    }
}
