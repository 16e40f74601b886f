#include "platform/headlessconsole.h"

#include <cstdio>

void HeadlessConsole::logLine(const std::string& stampedLine) {
    std::fwrite(stampedLine.data(), 1, stampedLine.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void HeadlessConsole::messageBox(const std::string& text, const std::string& title) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}
