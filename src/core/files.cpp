/*
 * Reads, lists and writes the server's data files, either straight to disk or through s.writer
 * when there is one. replaceFile and appendToFile do the raw writing and leave the reason for a
 * failure in errno, which writeFileAtomic and appendFile turn into a log line. The store functions
 * choose between writer and disk, and readStored and storedExists ask the writer first, so that
 * callers see stores the disk may not show yet. The writer's failures are logged when the next
 * store, retry or report collects them.
 */
#include "core/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filewriter.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

// Writes the whole buffer, resuming after interruptions and short writes.
bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void logWriteFailure(Server& s, const std::string& path, const std::string& reason) {
    logEvent(s, "~FRCould not write " + path + ": " + reason);
}

// The mode a new file would get from the process's umask.
mode_t newFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Accounts hold password hashes and the spool holds private mail: only the
// talker's own user may read them, whatever the umask.
bool isPrivateFolder(const fs::path& folder) {
    // Looks at the last part of the path only, so a folder passed with a trailing slash has an
    // empty name and does not match.
    const std::string name = folder.filename().string();
    return name == "Users" || name == "Spool";
}

bool inPrivateFolder(const std::string& path) {
    return isPrivateFolder(fs::path(path).parent_path());
}

// A file elsewhere keeps the mode it had.
mode_t modeFor(const std::string& path) {
    if (inPrivateFolder(path)) return 0600;
    struct stat old {};
    // The mask drops the file type bits that stat puts in the same field, leaving what fchmod
    // takes.
    return ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
}

} // namespace

// An empty relative path gives the program folder itself, with a slash at its end;
// removeStrayTempFiles relies on that.
std::string dataPath(const Server& s, std::string_view relative) {
    std::string rel = replaceAll(relative, "\\", "/");
    if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    return s.dir + "/" + rel;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool dirExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool makeDir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // This also tightens a private folder that existed before the call. The result comes from
    // dirExists because create_directories returns false for a folder that is already there.
    if (isPrivateFolder(fs::path(path)))
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    return dirExists(path);
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    // fs::remove would delete an empty folder too; the test before it limits this to regular
    // files.
    return fileExists(path) && fs::remove(path, ec);
}

// A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
// the names found so far. The suffix matches in either case, and the names are sorted because a
// directory has no order of its own.
std::vector<std::string> listFiles(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    const std::string wanted = toLower(suffix);
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        if (name.size() >= wanted.size() &&
            toLower(std::string_view(name).substr(name.size() - wanted.size())) == wanted)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> readFile(const std::string& path) {
    if (!fileExists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file sets the fail bit on content, not on in, so it still comes back as empty text
    // rather than nullopt.
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

// A final line end adds no empty line, while blank lines in between are kept: "a\r\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

std::optional<std::vector<std::string>> readLines(const std::string& path) {
    auto content = readFile(path);
    if (!content) return std::nullopt;
    return splitLines(*content);
}

bool replaceFile(const std::string& path, std::string_view content) {
    const fs::path target(path);
    std::string folder = target.parent_path().string();
    if (folder.empty()) folder = ".";
    // The temporary file lies in the target's own folder because rename works only within one file
    // system. mkstemp overwrites the six X in place, so temp then holds the real name.
    std::string temp = folder + "/." + target.filename().string() + ".tmpXXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // The mode is set before any content goes in, and fsync comes before the rename, so that the
    // final name does not come to stand for data still unwritten after a crash.
    bool ok = ::fchmod(fd, modeFor(path)) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    // Kept now because close and unlink below may overwrite errno, which the caller reads for its
    // log line.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

bool appendToFile(const std::string& path, std::string_view content) {
    // The mode counts only when open creates the file, and the umask still cuts it; an existing
    // file keeps its own. Unlike replaceFile, a failure halfway leaves the part already written in
    // place.
    const mode_t mode = inPrivateFolder(path) ? 0600 : 0666;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = writeAll(fd, content);
    const int error = errno;
    if (::close(fd) != 0) return false;
    errno = error;
    return ok;
}

bool writeFileAtomic(Server& s, const std::string& path, std::string_view content) {
    if (replaceFile(path, content)) return true;
    logWriteFailure(s, path, std::generic_category().message(errno));
    return false;
}

bool appendFile(Server& s, const std::string& path, std::string_view content) {
    if (appendToFile(path, content)) return true;
    logWriteFailure(s, path, std::generic_category().message(errno));
    return false;
}

// With a writer, true means only that the content was handed over, and the outcome goes to done.
// Without one, the file is written here and done runs before the return.
bool storeFile(Server& s, const std::string& path, std::string content, StoreDone done) {
    reportStoreFailures(s);
    if (!s.writer) {
        const bool ok = writeFileAtomic(s, path, content);
        if (done) done(ok);
        return ok;
    }
    s.writer->replace(path, std::move(content), std::move(done));
    return true;
}

void storeAppend(Server& s, const std::string& path, std::string content, StoreDone done) {
    reportStoreFailures(s);
    if (s.writer) {
        s.writer->append(path, std::move(content), std::move(done));
        return;
    }
    const bool ok = appendFile(s, path, content);
    if (done) done(ok);
}

void storeRemove(Server& s, const std::string& path) {
    if (s.writer)
        s.writer->remove(path);
    else
        removeFile(path);
}

std::optional<std::string> readStored(const Server& s, const std::string& path) {
    if (s.writer)
        if (auto text = s.writer->expected(path)) return *text;
    return readFile(path);
}

bool storedExists(const Server& s, const std::string& path) {
    if (s.writer)
        if (auto text = s.writer->expected(path)) return text->has_value();
    return fileExists(path);
}

void settleStores(const Server& s) {
    if (s.writer) s.writer->finish();
}

void retryStores(Server& s) {
    reportStoreFailures(s);
    if (s.writer) s.writer->retryFailed();
}

void deliverStores(Server& s) {
    if (s.writer) s.writer->deliver();
}

void reportStoreFailures(Server& s) {
    // Direct stores have already logged their own failures, so without a writer nothing is left to
    // report.
    if (!s.writer) return;
    for (const FileWriter::Failure& failed : s.writer->takeFailures())
        logWriteFailure(s, failed.path, failed.reason);
}

namespace {

// The name writeFileAtomic gives its temporary files: "." name ".tmp" and six
// letters or digits.
bool isSaveTempName(const std::string& name) {
    constexpr std::string_view marker = ".tmp";
    if (name.size() < 1 + marker.size() + 6 || name[0] != '.') return false;
    // In ".bob.tmpa1B2c3", 14 characters long, the marker must stand at 14 - 6 - 4 = 4. The length
    // test above asks for at least 11, which keeps this from going below 1.
    const std::size_t at = name.size() - 6 - marker.size();
    if (name.compare(at, marker.size(), marker) != 0) return false;
    return std::all_of(name.end() - 6, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

// Must not run while a save is under way: it would delete that save's temporary file, and the
// rename would then fail. Subfolders are not entered, and a folder that does not exist is passed
// over.
void removeStrayTempFiles(Server& s) {
    for (const char* folder : {"", "Users", "Rooms", "Misc", "Spool", "Netlinks", "Help",
                               "Pictures", "Figlets", "Plugins", "ViroDozud"}) {
        const std::string dir = dataPath(s, folder);
        int removed = 0;
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            const std::string name = it->path().filename().string();
            if (it->is_regular_file(typeError) && isSaveTempName(name) &&
                fs::remove(it->path(), typeError))
                ++removed;
        }
        if (removed > 0)
            logEvent(s, "Removed " + std::to_string(removed) +
                            " temporary files of interrupted saves from " +
                            (*folder ? folder : "the program folder"));
    }
}
