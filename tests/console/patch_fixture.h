// A server on a fresh temporary program directory, with a console that keeps
// what it was told, for the patch script tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/server.h"
#include "platform/platform.h"

// Records log lines, status texts and message boxes in the order they arrive, for tests to
// inspect. The other calls are ignored.
class PatchConsole : public Console {
public:
    struct Box {
        std::string text, title;
    };
    std::vector<std::string> logged, statuses;
    std::vector<Box> boxes;

    void logLine(const std::string& line) override { logged.push_back(line); }
    void recentLog(const std::vector<std::string>&) override {}
    void status(const std::string& text) override { statuses.push_back(text); }
    void userCount(int) override {}
    void linkCount(int) override {}
    void connections(const std::vector<std::string>&) override {}
    void messageBox(const std::string& text, const std::string& title) override {
        boxes.push_back({text, title});
    }
    void refreshTree(const std::string&) override {}
};

// Time stands still, so results that depend on it are the same in each run.
class PatchClock : public Clock {
public:
    double localSeconds() const override { return 946728000.0; } // 1 January 2000, noon
};

// Gives each test its own directory and server. The console and clock are declared before the
// server, so they are destroyed after it and its pointers to them stay valid for its lifetime.
class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fenmarrow-patch-XXXXXX").string();
        // mkdtemp creates the directory and writes the chosen name over the X characters, so it
        // needs a writable buffer, and the pattern is the real path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        s.dir = dir;
        s.platform.console = &console;
        s.platform.clock = &clock;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path at(const std::string& relative) const { return dir / relative; }

    // Creates missing parent folders and replaces an existing file. The stream is a temporary that
    // closes at the end of the statement, so the content can be read back straight away.
    void put(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories(at(relative).parent_path());
        std::ofstream(at(relative), std::ios::binary) << content;
    }

    // A missing file reads as empty; use exists() to tell the two apart.
    std::string contentOf(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& relative) const { return std::filesystem::exists(at(relative)); }

    std::filesystem::path dir;
    PatchConsole console;
    PatchClock clock;
    Server s;
};
