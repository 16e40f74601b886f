/*
 * Checks how rank names are read from Misc/Ranks.S in a scratch folder, and how a level, which is
 * a position in that table counted from 0, is turned into a name and back. Each test gets its own
 * server, folder and console, so the table holds only what the test puts there.
 */
#include <gtest/gtest.h>

#include "accounts/ranks.h"
#include "core/scratch.h"
#include "core/server.h"

namespace {

class Ranks : public ::testing::Test {
protected:
    void SetUp() override {
        s.dir = dir.path();
        s.platform.console = &console;
    }
    ScratchDir dir;
    RecordingConsole console;
    Server s;
};

TEST_F(Ranks, SixNamesGiveLevelsZeroToFive) {
    dir.put("Misc/Ranks.S", "Jailbird\r\nNewbie\r\nUser\r\nWizard\r\nArchWizard\r\nGod\r\n");
    ASSERT_TRUE(loadRanks(s));
    EXPECT_EQ(s.rankNames, (std::vector<std::string>{"Jailbird", "Newbie", "User", "Wizard",
                                                     "ArchWizard", "God"}));
    EXPECT_EQ(highestLevel(s), 5);
    EXPECT_EQ(rankName(s, 0), "Jailbird");
    EXPECT_EQ(rankName(s, 5), "God");
    EXPECT_EQ(s.statusText, "Loading ranks");
}

TEST_F(Ranks, LinesAreTrimmedBlankLinesSkippedLongNamesCut) {
    // The empty line and the line of blanks take no level, so Top is level 2, and the long name
    // keeps its first ten letters.
    dir.put("Misc/Ranks.S", "  Low  \n\n   \nSupercalifragilistic\r\nTop");
    ASSERT_TRUE(loadRanks(s));
    EXPECT_EQ(s.rankNames, (std::vector<std::string>{"Low", "Supercalif", "Top"}));
}

TEST_F(Ranks, ReloadReplacesTheTable) {
    s.rankNames = {"a", "b", "c", "d"};
    dir.put("Misc/Ranks.S", "One\r\nTwo\r\n");
    ASSERT_TRUE(loadRanks(s));
    EXPECT_EQ(highestLevel(s), 1);
}

TEST_F(Ranks, LookupsByNameAndLevel) {
    s.rankNames = {"Jailbird", "Newbie", "User", "Wizard"};
    EXPECT_EQ(levelOfRank(s, "wizard"), 3);
    EXPECT_EQ(levelOfRank(s, "NEWBIE"), 1);
    // Case is ignored, but a prefix of a rank does not match.
    EXPECT_EQ(levelOfRank(s, "Wiz"), -1);
    EXPECT_EQ(levelOfRank(s, ""), -1);
    EXPECT_EQ(rankName(s, -1), "");
    EXPECT_EQ(rankName(s, 4), "");
    s.rankNames.clear();
    EXPECT_EQ(highestLevel(s), -1);
    EXPECT_EQ(rankName(s, 0), "");
}

TEST_F(Ranks, MissingFileShowsAMessageBox) {
    EXPECT_FALSE(loadRanks(s));
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].first, "Cannot find Misc\\Ranks.S");
    EXPECT_EQ(console.boxes[0].second, "Fenmarrow");

    // With no console to show the box, the load must still just return false.
    s.platform.console = nullptr;
    EXPECT_FALSE(loadRanks(s));
}

} // namespace
