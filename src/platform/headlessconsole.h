// The operator's view without a window: the logbook goes to standard output.
#pragma once

#include "platform/platform.h"

class HeadlessConsole : public Console {
public:
    void logLine(const std::string& stampedLine) override;
    void recentLog(const std::vector<std::string>&) override {}
    void status(const std::string&) override {}
    void userCount(int) override {}
    void linkCount(int) override {}
    void connections(const std::vector<std::string>&) override {}
    void messageBox(const std::string& text, const std::string& title) override;
    void refreshTree(const std::string&) override {}
    void title(const std::string&) override {}
};
