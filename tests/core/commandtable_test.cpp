// The rows a feature declares find their places in the table's order.
#include <gtest/gtest.h>

#include "core/commandtable.h"
#include "core/server.h"

namespace {

void first(Server&, int, const CommandCall&) {}
void second(Server&, int, const CommandCall&) {}

TEST(CommandRows, EachRowTakesTheNextEntryOfItsName) {
    Server s;
    loadCommands(s);
    const CommandRow rows[] = {{"system", 3, first}, {"system", 2, second}, {"nosuch", 1, first}};
    addCommands(s, rows);
    std::vector<const Command*> systems;
    for (const Command& c : s.commands)
        if (c.name == "system") systems.push_back(&c);
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0]->level, 3);
    EXPECT_EQ(systems[0]->handler, first);
    EXPECT_EQ(systems[1]->level, 2);
    EXPECT_EQ(systems[1]->handler, second);
    // A name the order does not hold still runs, after every ordered entry.
    ASSERT_EQ(s.commands.size(), 112u);
    EXPECT_EQ(s.commands.back().name, "nosuch");
    EXPECT_EQ(s.commands.back().handler, first);
    // A name no row has taken stays without a handler.
    EXPECT_EQ(s.commands[0].name, "quit");
    EXPECT_EQ(s.commands[0].handler, nullptr);
}

} // namespace
