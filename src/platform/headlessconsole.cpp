/*
 * Writes log lines to standard output behind a local-time stamp, and message boxes to standard
 * error, so the two can be redirected apart. Both flush at once, so a line also shows promptly
 * when the stream is a pipe or a file.
 */
#include "platform/headlessconsole.h"

#include <cstdio>

std::string isoStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char moment[32], zone[16];
    const std::size_t m = std::strftime(moment, sizeof moment, "%Y-%m-%dT%H:%M:%S", &local);
    const std::size_t z = std::strftime(zone, sizeof zone, "%z", &local);
    // strftime writes the offset as +hhmm; ISO 8601 with separators wants +hh:mm.
    const std::string offset(zone, z);
    // An offset that is not five characters long is appended as it stands; +0130 becomes +01:30.
    if (offset.size() != 5) return std::string(moment, m) + offset;
    return std::string(moment, m) + offset.substr(0, 3) + ":" + offset.substr(3);
}

void HeadlessConsole::logLine(const std::string& line) {
    const std::string stampedLine = isoStamp(std::time(nullptr)) + " " + line;
    std::fwrite(stampedLine.data(), 1, stampedLine.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void HeadlessConsole::messageBox(const std::string& text, const std::string& title) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}
