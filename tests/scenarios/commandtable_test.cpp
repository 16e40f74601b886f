// The command table in its order, each entry with its level and handler, as
// the features' rows fill it at startup and at a reload.
#include <gtest/gtest.h>

#include "core/hooks.h"
#include "core/server.h"
#include "support/testserver.h"

namespace {

// Holds the expected command table as data and compares the server's own table with it, position
// by position. One helper does this twice on the same server, after startup and after the command
// phase has run again, so a rerun that added rows, moved them or lost a handler fails under the
// second label.
struct Entry {
    const char* name;
    int level;
};

// The table's order matters: a typed word runs the first entry it begins.
const Entry expected[] = {
    {"quit", 0},     {"emote", 0},      {"who", 1},        {"say", 0},     {"desc", 1},
    {"commands", 0}, {"passwd", 1},     {"cls", 1},        {"entpro", 1},  {"promote", 3},
    {"demote", 4},   {"kill", 3},       {"nuke", 4},       {"age", 1},     {"gender", 1},
    {"examine", 1},  {"look", 1},       {"version", 1},    {"go", 1},      {"smail", 1},
    {"read", 1},     {"move", 3},       {"wake", 2},       {"write", 2},   {"rmail", 1},
    {"muzzle", 4},   {"unmuzzle", 4},   {"color", 1},      {"help", 0},    {"shutdown", 5},
    {"sing", 2},     {"reboot", 5},     {"tell", 1},       {"system", 3},  {"shout", 2},
    {"ranks", 1},    {"clearline", 4},  {"bcast", 3},      {"bbcast", 4},  {"inmsg", 2},
    {"outmsg", 2},   {"visible", 3},    {"invis", 3},      {"makevis", 4}, {"makeinvis", 4},
    {"suicide", 0},  {"review", 2},     {"cbuff", 2},      {"home", 1},    {"system", 2},
    {"afk", 2},      {"connect", 5},    {"clone", 3},      {"destroy", 3}, {"csay", 3},
    {"cemote", 3},   {"disconnect", 5}, {"echo", 2},       {"show", 2},    {"think", 2},
    {"semote", 2},   {"verify", 2},     {"forwarding", 2}, {"sendver", 2}, {"email", 2},
    {"samesite", 3}, {"mailsys", 4},    {"kjob", 4},       {"topic", 2},   {"purge", 5},
    {"rstat", 4},    {"addhist", 3},    {"swban", 5},      {"map", 1},     {"charecho", 0},
    {"public", 2},   {"private", 2},    {"rooms", 2},      {"fix", 5},     {"unfix", 5},
    {"history", 4},  {"pager", 1},      {"greet", 3},      {"site", 3},    {"netstat", 4},
    {"figlet", 3},   {"ban", 4},        {"unban", 4},      {"lban", 3},    {"rules", 0},
    {"ustat", 2},    {"homepage", 2},   {"icq", 2},        {"expire", 5},  {"time", 2},
    {"myclones", 3}, {"allclones", 3},  {"dmail", 2},      {"wipe", 4},    {"arrest", 3},
    {"unarrest", 3}, {"invite", 2},     {"uninvite", 2},   {"picture", 3}, {"preview", 3},
    {"syslog", 3},   {"sayto", 1},      {"knock", 2},      {"pemote", 1},  {"mutter", 2},
    {"people", 3}};

// Compares by position because the order decides what an abbreviation runs: "s" reaches say at
// index 3 before smail or shout. A lookup by name would also be ambiguous, since system stands in
// the table twice, at level 3 and later at level 2.
void expectTable(const Server& s, const char* when) {
    // The loop indexes the server's table up to the expected size, so a shorter table has to stop
    // the helper here. The assertion returns from this function only; the test itself goes on to
    // its next step.
    ASSERT_EQ(s.commands.size(), std::size(expected)) << when;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Command& c = s.commands[i];
        EXPECT_EQ(c.name, expected[i].name) << when << " entry " << i;
        EXPECT_EQ(c.level, expected[i].level) << when << " " << c.name;
        EXPECT_NE(c.handler, nullptr) << when << " " << c.name;
    }
}

TEST(CommandTable, EveryEntryHasItsLevelAndAHandlerAtStartupAndAfterAReload) {
    TestServer t;
    expectTable(t.s, "at startup");
    // The phase runs on a table that is already full, so the size check that follows would catch a
    // second set of rows.
    runStartupPhase(t.s, startCommands);
    expectTable(t.s, "after a reload");
}

} // namespace
