// A throwaway program directory and small stand-ins for the clock and console,
// for tests of the file-backed routines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/server.h"

// Owns one uniquely named directory from construction to destruction. Copying is deleted because
// two owners of one path would mean the first to go removes the files under the other.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fenmarrow-test-XXXXXX").string();
        // mkdtemp writes the generated name over the six X's in the buffer itself, so pattern has
        // to be a writable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing, which a
        // destructor must not do.
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file below the directory, creating its folders.
    void put(const std::string& rel, const std::string& content) const {
        std::filesystem::path file = path_ + "/" + rel;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the content can be read
        // back as soon as put returns. Binary mode keeps CR LF as given.
        std::ofstream(file, std::ios::binary) << content;
    }
    // A file that cannot be opened gives "", the same as an empty one; has() tells them apart.
    std::string get(const std::string& rel) const {
        std::ifstream in(path_ + "/" + rel, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool has(const std::string& rel) const { return std::filesystem::exists(path_ + "/" + rel); }

private:
    std::string path_;
};

// Time stands still until a test assigns to now.
class TestClock : public Clock {
public:
    explicit TestClock(double now = 0) : now(now) {}
    double localSeconds() const override { return now; }
    double now;
};

// Keeps message boxes and tree hints in call order for a test to inspect, and drops the other
// console calls.
class RecordingConsole : public Console {
public:
    void logLine(const std::string&) override {}
    void recentLog(const std::vector<std::string>&) override {}
    void status(const std::string&) override {}
    void userCount(int) override {}
    void linkCount(int) override {}
    void connections(const std::vector<std::string>&) override {}
    void messageBox(const std::string& text, const std::string& title) override {
        boxes.emplace_back(text, title);
    }
    void refreshTree(const std::string& hint) override { hints.push_back(hint); }

    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::string> hints;
};
