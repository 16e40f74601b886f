// The pager runs the configured program with the number; exit status 0 is a
// request taken.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/programpager.h"
#include "support/qtapp.h"

namespace {

// Turns the callback into a return value by running the event loop until the answer is there. An
// empty result means none came.
std::optional<bool> pageWith(const std::string& command, const std::string& number) {
    ProgramPager pager(command);
    std::optional<bool> answer;
    pager.page(number, [&answer](bool accepted) { answer = accepted; });
    runUntil([&answer] { return answer.has_value(); });
    return answer;
}

TEST(ProgramPager, TheProgramsExitStatusIsTheAnswer) {
    ensureQtApp();
    struct Case {
        const char* command;
        bool available, accepted;
    };
    // The number is added as the last argument, which sh -c takes as $0, so the test compares
    // 12345 with 12345 or 999. A missing program counts as available but answers false.
    for (const Case& c :
         {Case{"", false, false}, Case{"true", true, true}, Case{"false", true, false},
          Case{"/nonexistent/pager", true, false}, Case{"sh -c \"test $0 = 12345\"", true, true},
          Case{"sh -c \"test $0 = 999\"", true, false}}) {
        EXPECT_EQ(ProgramPager(c.command).available(), c.available) << c.command;
        EXPECT_EQ(pageWith(c.command, "12345"), std::optional<bool>(c.accepted)) << c.command;
    }
}

} // namespace
