// The operator's view without a window: the logbook goes to standard output.
#pragma once

#include "platform/platform.h"

#include <ctime>

// "2026-12-20T14:05:09+01:00": local time with seconds and the zone offset.
std::string isoStamp(std::time_t when);

class HeadlessConsole : public Console {
public:
    // Each line to standard output after an ISO 8601 stamp of the moment.
    void logLine(const std::string& line) override;
    void recentLog(const std::vector<std::string>&) override {}
    void status(const std::string&) override {}
    void userCount(int) override {}
    void linkCount(int) override {}
    void connections(const std::vector<std::string>&) override {}
    void messageBox(const std::string& text, const std::string& title) override;
    void refreshTree(const std::string&) override {}
};
