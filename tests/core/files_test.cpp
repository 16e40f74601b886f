/*
 * Runs the file helpers against a real scratch folder and checks path mapping, listing, line
 * reading, atomic replacement and appending. Each test starts with its own folder and server, and
 * the server is pointed at that folder before the test body runs. Writes are judged by their
 * return value, by the bytes and permission bits left on disk, and by the lines added to the
 * server's log. Failures come from real obstacles, such as a missing parent, a folder in the
 * target's place, a folder that refuses new entries and a device that is full.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/scratch.h"
#include "core/server.h"

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override { s.dir = dir.path(); }
    // Matches a complete log entry and not a part of one, so callers must give the full text
    // including the system's reason.
    bool logged(const std::string& line) const {
        for (const auto& entry : s.syslog)
            if (entry == line) return true;
        return false;
    }
    // Lists everything in the folder, so a leftover temporary file would show up. The names are
    // sorted because directory iteration has no fixed order.
    std::vector<std::string> entries(const std::string& rel) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir / rel))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ScratchDir dir;
    Server s;
};

// Both kinds of slash work, even mixed in one path, and a leading one does not double the
// separator: "\master.ap" lands directly under the data folder.
TEST_F(Files, DataPathTurnsBackslashesIntoFolders) {
    EXPECT_EQ(dataPath(s, "Users\\bob.D"), dir.path() + "/Users/bob.D");
    EXPECT_EQ(dataPath(s, "Users/bob.D"), dir.path() + "/Users/bob.D");
    EXPECT_EQ(dataPath(s, "\\master.ap"), dir.path() + "/master.ap");
    EXPECT_EQ(dataPath(s, "/Misc\\Ranks.S"), dir.path() + "/Misc/Ranks.S");
}

TEST_F(Files, ExistenceTests) {
    // The two existence tests exclude each other: a folder is not a file and a file is not a
    // folder.
    dir.put("Misc/Ranks.S", "x");
    EXPECT_TRUE(fileExists(dir / "Misc/Ranks.S"));
    EXPECT_FALSE(fileExists(dir / "Misc"));
    EXPECT_FALSE(fileExists(dir / "Misc/none"));
    EXPECT_TRUE(dirExists(dir / "Misc"));
    EXPECT_FALSE(dirExists(dir / "Misc/Ranks.S"));
    EXPECT_TRUE(makeDir(dir / "Rooms"));
    EXPECT_TRUE(dirExists(dir / "Rooms"));
    EXPECT_TRUE(removeFile(dir / "Misc/Ranks.S"));
    // The second removal fails because the file is already gone. The next line shows that a folder
    // is refused as well, and it is still there afterwards.
    EXPECT_FALSE(removeFile(dir / "Misc/Ranks.S"));
    EXPECT_FALSE(removeFile(dir / "Rooms"));
    EXPECT_TRUE(dirExists(dir / "Rooms"));
}

// The suffix is compared without regard to case, so bob.d is listed, but it must end the name, so
// x.Dx is not. A folder with a matching name is skipped, and a missing folder gives an empty list.
TEST_F(Files, ListFilesBySuffixSorted) {
    for (const char* name : {"zed.D", "amy.D", "bob.d", "bob.P", "carl.D", "x.Dx"})
        dir.put(std::string("Users/") + name, "");
    std::filesystem::create_directories(dir / "Users/folder.D");
    EXPECT_EQ(listFiles(dir / "Users", ".D"),
              (std::vector<std::string>{"amy.D", "bob.d", "carl.D", "zed.D"}));
    EXPECT_TRUE(listFiles(dir / "Nowhere", ".D").empty());
}

// A line end closes a line and does not open another, so "a\nb\n" is two lines, while "\r\n" is
// one empty line and empty content is none. A carriage return without a line feed stays inside its
// line.
TEST_F(Files, ReadLinesAcceptsBothLineEnds) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"a\rb\r\n", {"a\rb"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const auto& [content, lines] : cases) {
        dir.put("f.txt", content);
        auto read = readLines(dir / "f.txt");
        ASSERT_TRUE(read) << content;
        EXPECT_EQ(*read, lines) << content;
    }
    // A missing file or a folder gives no result at all, which callers can tell from the empty
    // list of an empty file.
    EXPECT_FALSE(readLines(dir / "missing.txt"));
    EXPECT_FALSE(readLines(dir.path()));
    EXPECT_FALSE(readFile(dir / "missing.txt"));
}

TEST_F(Files, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    dir.put("Users/bob.D", "old");
    // The length is given because a string built from the literal alone would stop at the zero
    // byte. All eight bytes must reach the disk.
    ASSERT_TRUE(writeFileAtomic(s, dir / "Users/bob.D", std::string("new\0data", 8)));
    EXPECT_EQ(dir.get("Users/bob.D"), std::string("new\0data", 8));
    ASSERT_TRUE(writeFileAtomic(s, dir / "Users/amy.D", ""));
    EXPECT_TRUE(dir.has("Users/amy.D"));
    EXPECT_EQ(entries("Users"), (std::vector<std::string>{"amy.D", "bob.D"}));
    EXPECT_TRUE(s.syslog.empty());
}

// When the file cannot be examined the result is 01000, a bit outside the 0777 mask, so it can
// never equal a real mode.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

// Mode 0640 is neither the 0600 nor the 0644 that new files get in the next test, so finding it
// again shows that it was carried over from the replaced file.
TEST_F(Files, AtomicWriteKeepsTheFileMode) {
    dir.put("Rooms/main.B", "old");
    ::chmod((dir / "Rooms/main.B").c_str(), 0640);
    ASSERT_TRUE(writeFileAtomic(s, dir / "Rooms/main.B", "new"));
    EXPECT_EQ(modeOf(dir / "Rooms/main.B"), 0640u);
}

// Accounts and spooled mail are the owner's alone, whatever the umask, and
// so are the folders made for them.
TEST_F(Files, AccountsAndTheSpoolAreTheOwnersAlone) {
    // The umask belongs to the whole process, so the old one is kept and put back after the
    // writes. With 022, ordinary folders come out as 0755 and ordinary files as 0644, which sets
    // them apart from the private 0700 and 0600.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(makeDir(dir / "Users"));
    ASSERT_TRUE(makeDir(dir / "Spool"));
    ASSERT_TRUE(makeDir(dir / "Rooms"));
    EXPECT_EQ(modeOf(dir / "Users"), 0700u);
    EXPECT_EQ(modeOf(dir / "Spool"), 0700u);
    EXPECT_EQ(modeOf(dir / "Rooms"), 0755u);

    dir.put("Users/old.D", "made readable by an old release");
    ::chmod((dir / "Users/old.D").c_str(), 0644);
    // Here the existing mode is not kept: saving an account that others could read narrows it from
    // 0644 to 0600.
    ASSERT_TRUE(writeFileAtomic(s, dir / "Users/old.D", "saved again"));
    ASSERT_TRUE(writeFileAtomic(s, dir / "Users/new.D", "fresh"));
    ASSERT_TRUE(appendFile(s, dir / "Users/new.His", "created\r\n"));
    ASSERT_TRUE(writeFileAtomic(s, dir / "Spool/1.S", "mail"));
    ASSERT_TRUE(writeFileAtomic(s, dir / "Rooms/main.B", "board"));
    ASSERT_TRUE(appendFile(s, dir / "Rooms/main.log", "line\r\n"));
    ::umask(mask);
    for (const char* file : {"Users/old.D", "Users/new.D", "Users/new.His", "Spool/1.S"})
        EXPECT_EQ(modeOf(dir / file), 0600u) << file;
    EXPECT_EQ(modeOf(dir / "Rooms/main.B"), 0644u);
    EXPECT_EQ(modeOf(dir / "Rooms/main.log"), 0644u);
}

TEST_F(Files, AtomicWriteFailuresAreLoggedAndChangeNothing) {
    const std::string missing = dir / "Nowhere/bob.D";
    EXPECT_FALSE(writeFileAtomic(s, missing, "data"));
    EXPECT_TRUE(logged("Could not write " + missing + ": No such file or directory"));
    EXPECT_FALSE(dirExists(dir / "Nowhere"));

    // A folder that is not empty stands where the file should go, so it cannot be replaced. The
    // listing afterwards shows that the failed attempt left no temporary file beside it.
    std::filesystem::create_directories(dir / "Users/bob.D");
    dir.put("Users/bob.D/inside", "kept");
    EXPECT_FALSE(writeFileAtomic(s, dir / "Users/bob.D", "data"));
    EXPECT_TRUE(logged("Could not write " + (dir / "Users/bob.D") + ": Is a directory"));
    EXPECT_EQ(dir.get("Users/bob.D/inside"), "kept");
    EXPECT_EQ(entries("Users"), std::vector<std::string>{"bob.D"});

    // Here a plain file stands where the path needs a folder, and it must keep its content.
    dir.put("plain", "x");
    EXPECT_FALSE(writeFileAtomic(s, dir / "plain/bob.D", "data"));
    EXPECT_EQ(dir.get("plain"), "x");
}

// Makes a folder refuse new entries: by its mode, or for a privileged user
// (whom modes do not stop) by the immutable attribute where the file system has it.
class LockedFolder {
public:
    explicit LockedFolder(const std::string& path) : path_(path) {
        ::chmod(path.c_str(), 0555);
        // If the mode alone already blocks new entries, the attribute is not needed and no
        // descriptor is opened.
        if (refuses()) return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        // The present flags are read first so that the immutable one is added to them and the
        // others survive. Success is remembered, so the destructor clears the flag only if it was
        // set here.
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // The immutable flag has to go first, because while it is set the kernel refuses to change the
    // folder's mode. Without this the folder could not be cleaned up.
    ~LockedFolder() {
        if (immutable_) {
            int flags = 0;
            ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
        ::chmod(path_.c_str(), 0755);
    }
    // Finds out by really creating a file, since mode bits say nothing about a privileged user. A
    // probe that succeeds is removed again, and any failure to create counts as a refusal.
    bool refuses() const {
        const std::string probe = path_ + "/.probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool immutable_ = false;
};

TEST_F(Files, AtomicWriteIntoAReadOnlyFolderKeepsTheOldFile) {
    dir.put("Users/bob.D", "old account");
    // This local is destroyed when the test body ends, before the fixture, so the folder is
    // writable again by the time the scratch folder is torn down.
    LockedFolder lock(dir / "Users");
    if (!lock.refuses()) GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_FALSE(writeFileAtomic(s, dir / "Users/bob.D", "new account"));
    EXPECT_EQ(dir.get("Users/bob.D"), "old account");
    ASSERT_EQ(s.syslog.size(), 1u);
    // Only the start of the line is compared, because the system's reason differs between a folder
    // locked by mode and one locked by the attribute.
    EXPECT_EQ(s.syslog[0].rfind("Could not write " + (dir / "Users/bob.D") + ": ", 0), 0u)
        << s.syslog[0];
}

TEST_F(Files, AppendAddsInPlaceAndCreatesTheFile) {
    dir.put("Users/bob.His", "first\r\n");
    EXPECT_TRUE(appendFile(s, dir / "Users/bob.His", "second\r\n"));
    EXPECT_EQ(dir.get("Users/bob.His"), "first\r\nsecond\r\n");
    EXPECT_TRUE(appendFile(s, dir / "Users/amy.His", "one\r\n"));
    EXPECT_EQ(dir.get("Users/amy.His"), "one\r\n");

    // Appending creates a missing file but not a missing folder.
    EXPECT_FALSE(appendFile(s, dir / "Nowhere/x.His", "lost\r\n"));
    EXPECT_TRUE(
        logged("Could not write " + (dir / "Nowhere/x.His") + ": No such file or directory"));
    // A full disk is named as the system names it.
    EXPECT_FALSE(appendFile(s, "/dev/full", "lost\r\n"));
    EXPECT_TRUE(logged("Could not write /dev/full: No space left on device"));
    EXPECT_FALSE(appendFile(s, dir / "Users", "x"));
}

} // namespace
