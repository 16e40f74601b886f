/*
 * Checks how the text manifest Rooms/Rooms.S becomes the server's room table. In the fixture,
 * manifest() writes the file into a scratch directory, loadRooms() fills s.rooms from it, and
 * names() or direct indexing reads the table back. Slot 0 holds the built-in Jail and rooms from
 * the file follow from slot 1 in file order. One test instead starts a whole server and asks for
 * the listing as a logged-in user.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/scratch.h"
#include "core/server.h"
#include "core/text.h"
#include "rooms/roomtable.h"
#include "support/testserver.h"

namespace {

class Rooms : public ::testing::Test {
protected:
    void SetUp() override {
        s.dir = dir.path();
        s.platform.console = &console;
    }
    void manifest(const std::string& text) { dir.put("Rooms/Rooms.S", text); }
    // Starts after the Jail and stops at the first empty name, because the table is longer than
    // the number of rooms and its tail is blank.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (size_t i = 1; i < s.rooms.size() && !s.rooms[i].name.empty(); ++i)
            out.push_back(s.rooms[i].name);
        return out;
    }
    // The directory and console are declared before the server, which holds a pointer to the
    // console, so they are destroyed after it.
    ScratchDir dir;
    RecordingConsole console;
    Server s;
};

TEST_F(Rooms, ReadsSectionsInFileOrder) {
    manifest("; the talker's rooms\r\n"
             "[ROOM Lobby]\r\n"
             "[Settings]\r\n"
             "access = PUBLIC\r\n"
             "fixed = NO\r\n"
             "[Exits]\r\n"
             "Bar\r\n"
             "Garden\r\n"
             "[END ROOM]\r\n"
             "\r\n"
             "[ROOM Bar]\r\n"
             "[Settings]\r\n"
             "access = private\r\n"
             "fixed = on\r\n"
             "[Exits]\r\n"
             "Lobby\r\n"
             "[END ROOM]\r\n");
    ASSERT_TRUE(loadRooms(s));
    EXPECT_EQ(s.statusText, "Loading rooms");
    // The table is sized by the lines of the file, not by its rooms: slots 0 to 2 are used here
    // and the other 16 stay blank.
    EXPECT_EQ(s.rooms.size(), 19u); // 17 lines + 2
    EXPECT_EQ(names(), (std::vector<std::string>{"Lobby", "Bar"}));
    EXPECT_EQ(mainRoomName(s), "Lobby");

    const Room& jail = s.rooms[0];
    EXPECT_EQ(jail.name, "Jail");
    EXPECT_EQ(jail.accessType, accessStaff);
    EXPECT_TRUE(jail.fixed);
    EXPECT_EQ(jail.exitList, "");

    const Room& lobby = s.rooms[1];
    EXPECT_EQ(lobby.accessType, accessPublic);
    EXPECT_FALSE(lobby.fixed);
    EXPECT_EQ(lobby.exitList, "Bar Garden");
    EXPECT_EQ(lobby.exits[0], "Bar");
    EXPECT_EQ(lobby.exits[1], "Garden");
    EXPECT_EQ(lobby.exits[2], "");

    EXPECT_EQ(s.rooms[2].accessType, accessPrivate);
    EXPECT_TRUE(s.rooms[2].fixed);
    EXPECT_EQ(s.rooms[2].exitList, "Lobby");
}

TEST_F(Rooms, HeaderRules) {
    manifest("[room lower]\r\n[END ROOM]\r\n"
             "  \t[ROOM Indented]\r\n[END ROOM]\r\n"
             "[ROOMS Wrong]\r\n[END ROOM]\r\n"
             "[ROOM Main Hall]\r\n[END ROOM]\r\n"
             "[RO\tOM Tabbed]\r\n[END ROOM]\r\n");
    ASSERT_TRUE(loadRooms(s));
    // The keyword must be in capitals and exact, while indentation and tabs are dropped, even a
    // tab inside the word. The name is the second word less its last character, normally the ']':
    // "Tabbed]" gives "Tabbed", but "Main" from "Main Hall]" gives "Mai".
    EXPECT_EQ(names(), (std::vector<std::string>{"Indented", "Mai", "Tabbed"}));
}

TEST_F(Rooms, SettingValues) {
    struct Case {
        const char* settings;
        int access;
        bool fixed;
    };
    // Keys and values match in either case. Unknown access words fall back to public, and "1" does
    // not count as yes for fixed.
    const Case cases[] = {
        {"access = PRIVATE\r\nfixed = YES", accessPrivate, true},
        {"ACCESS\t=\tPrivate\r\nFixed = true", accessPrivate, true},
        {"access = staff\r\nfixed = On", accessStaff, true},
        {"access = public\r\nfixed = 1", accessPublic, false},
        {"access = secret\r\nfixed = no", accessPublic, false},
        {"colour = red", accessPublic, false},
        {"", accessPublic, false},
    };
    // The same server is loaded again for each case, so a value left from the case before would
    // show up as a failure.
    for (const auto& c : cases) {
        manifest(std::string("[ROOM Den]\r\n[Settings]\r\n") + c.settings + "\r\n[END ROOM]\r\n");
        ASSERT_TRUE(loadRooms(s)) << c.settings;
        EXPECT_EQ(s.rooms[1].accessType, c.access) << c.settings;
        EXPECT_EQ(s.rooms[1].fixed, c.fixed) << c.settings;
    }
}

TEST_F(Rooms, ExitLines) {
    std::string text = "[ROOM Hub]\r\n[Exits]\r\n  Spaced\t\r\n\r\n";
    for (int i = 0; i < 35; ++i) text += "R" + std::to_string(i) + "\r\n";
    text += "[END ROOM]\r\n[ROOM Next]\r\nCarried\r\n[END ROOM]\r\n";
    manifest(text);
    ASSERT_TRUE(loadRooms(s));
    const Room& hub = s.rooms[1];
    EXPECT_EQ(hub.exits[0], "Spaced");
    EXPECT_EQ(hub.exits[1], ""); // an empty exit line is an exit too
    EXPECT_EQ(hub.exits[2], "R0");
    // "Spaced" and the empty line take entries 0 and 1, so R28 lands in entry 30. That is the last
    // one kept: R29 to R34 are dropped from the list text as well.
    EXPECT_EQ(hub.exits[30], "R28");
    // The two spaces after "Spaced" come from the empty exit between it and R0.
    EXPECT_TRUE(startsWith(hub.exitList, "Spaced  R0 R1 "));
    EXPECT_EQ(hub.exitList.substr(hub.exitList.size() - 4), " R28");
    // The reading mode carries over: a room without "[Exits]" still reads exits.
    EXPECT_EQ(s.rooms[2].exits[0], "Carried");
    EXPECT_EQ(s.rooms[2].exitList, "Carried");
}

TEST_F(Rooms, SecondExitsBlockRefillsFromTheFirstEntry) {
    manifest("[ROOM Hub]\r\n[Exits]\r\nA\r\nB\r\n[Exits]\r\nC\r\n[END ROOM]\r\n");
    ASSERT_TRUE(loadRooms(s));
    // A second "[Exits]" sets the position back to 0 without clearing anything, so C replaces A
    // and B stays. The list text is only added to, and so still names A.
    EXPECT_EQ(s.rooms[1].exits[0], "C");
    EXPECT_EQ(s.rooms[1].exits[1], "B");
    EXPECT_EQ(s.rooms[1].exitList, "A B C");
}

TEST_F(Rooms, SectionWithoutEndStopsAtTheEndOfTheFile) {
    manifest("[ROOM Lobby]\n[Exits]\nBar\n[ROOM Bar]\nLobby");
    ASSERT_TRUE(loadRooms(s));
    EXPECT_EQ(names(), std::vector<std::string>{"Lobby"});
    // Without an "[END ROOM]" the reader is still taking exits, so the next header is stored as
    // one and Bar does not become a room. Bare newlines and an unfinished last line are read as
    // usual.
    EXPECT_EQ(s.rooms[1].exits[1], "[ROOM Bar]");
    EXPECT_EQ(s.rooms[1].exits[2], "Lobby");
}

TEST_F(Rooms, MissingManifestLeavesOnlyTheJail) {
    // A missing file is not a failure: the load succeeds, logs the fact and leaves the Jail with
    // one blank record, the same lines + 2 with no lines. The Rooms directory is there afterwards
    // though the test did not make it.
    ASSERT_TRUE(loadRooms(s));
    EXPECT_EQ(s.rooms.size(), 2u);
    EXPECT_EQ(s.rooms[0].name, "Jail");
    EXPECT_EQ(s.rooms[1].name, "");
    EXPECT_EQ(mainRoomName(s), "");
    EXPECT_TRUE(dirExists(dir / "Rooms"));
    EXPECT_NE(std::find(s.syslog.begin(), s.syslog.end(), "Room manifest file not found"),
              s.syslog.end());
}

TEST(RoomsListing, WithoutAManifestOnlyTheJailIsListed) {
    TestServer t("", false);
    // Removed before start(), so that the server finds no manifest when it loads its rooms.
    std::filesystem::remove(t.path("Rooms/Rooms.S"));
    ASSERT_TRUE(t.start());
    auto c = t.login("anna");
    t.s.users[t.slotOf("Anna")].rank = 2;
    // Throws away the login output, so that the text searched below is the reply to the command.
    c->takePlain();
    c->type(".rooms");
    const std::string out = c->takePlain();
    EXPECT_NE(out.find("Jail "), std::string::npos) << out;
    for (const char* gone : {"Lobby", "Bar", "Garden"})
        EXPECT_EQ(out.find(gone), std::string::npos) << out;
}

TEST_F(Rooms, BadHeaderShowsAMessageBox) {
    // Each of these leaves an empty name: "]" and "x" lose their one character, and the double
    // space makes the second word empty. The valid room ahead of it does not save the load.
    for (const char* header : {"[ROOM ]", "[ROOM x", "[ROOM  Lobby]"}) {
        console.boxes.clear();
        manifest(std::string("[ROOM Good]\r\n[END ROOM]\r\n") + header + "\r\n[END ROOM]\r\n");
        EXPECT_FALSE(loadRooms(s)) << header;
        ASSERT_EQ(console.boxes.size(), 1u) << header;
        EXPECT_EQ(console.boxes[0].first, "Invalid room name in Rooms.S");
        EXPECT_EQ(console.boxes[0].second, "Fenmarrow Error");
    }
    // With no console to show the box on, the load must still report failure.
    s.platform.console = nullptr;
    EXPECT_FALSE(loadRooms(s));
}

TEST_F(Rooms, ReloadStartsFromEmptyRecords) {
    manifest("[ROOM Lobby]\r\n[Settings]\r\naccess = PUBLIC\r\n[END ROOM]\r\n");
    ASSERT_TRUE(loadRooms(s));
    s.rooms[1].topic = "old topic";
    s.rooms[1].accessType = accessPrivate;
    s.rooms[1].review[15] = "said before";
    // Grows the table past what the file needs, so that the reload has to shrink it as well as
    // blank the old records: 4 lines + 2 gives 6.
    s.rooms.resize(50);
    s.rooms[20].name = "Leftover";
    ASSERT_TRUE(loadRooms(s));
    EXPECT_EQ(s.rooms.size(), 6u);
    EXPECT_EQ(s.rooms[1].topic, "");
    EXPECT_EQ(s.rooms[1].accessType, accessPublic);
    EXPECT_EQ(s.rooms[1].review[15], "");
    EXPECT_EQ(names(), std::vector<std::string>{"Lobby"});
}

} // namespace
