// Room commands seen by several users: moving, looking, access, topics,
// invitations and knocking.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "commands/clones.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/text.h"
#include "rooms/roomtable.h"
#include "support/testserver.h"
#include "support/writerecorder.h"

namespace {

// Garage comes before Garden so that "ga" names it; Barn shares the start of
// Bar; Attic and Conservatoryhall are nobody's exit.
const char* const manifest = "[ROOM Lobby]\r\n[Settings]\r\naccess = PUBLIC\r\n[Exits]\r\n"
                             "Bar\r\nGarden\r\nDen\r\nVault\r\nCellar\r\n[END ROOM]\r\n"
                             "[ROOM Bar]\r\n[Settings]\r\naccess = PUBLIC\r\n[Exits]\r\n"
                             "Lobby\r\nBarn\r\n[END ROOM]\r\n"
                             "[ROOM Garage]\r\n[Exits]\r\nGarden\r\n[END ROOM]\r\n"
                             "[ROOM Garden]\r\n[Exits]\r\nLobby\r\n[END ROOM]\r\n"
                             "[ROOM Den]\r\n[Settings]\r\naccess = PRIVATE\r\n[Exits]\r\n"
                             "Lobby\r\n[END ROOM]\r\n"
                             "[ROOM Vault]\r\n[Settings]\r\naccess = STAFF\r\n[Exits]\r\n"
                             "Lobby\r\n[END ROOM]\r\n"
                             "[ROOM Cellar]\r\n[Settings]\r\naccess = PRIVATE\r\nfixed = YES\r\n"
                             "[Exits]\r\nLobby\r\n[END ROOM]\r\n"
                             "[ROOM Barn]\r\n[Settings]\r\naccess = PRIVATE\r\n[Exits]\r\n"
                             "Bar\r\n[END ROOM]\r\n"
                             "[ROOM Attic]\r\n[END ROOM]\r\n"
                             "[ROOM Conservatoryhall]\r\n[END ROOM]\r\n";

// A talker with the manifest's rooms and a set of named clients. Tests place users with on(), drop
// the logon chatter with quiet(), then type commands and compare what each user saw with the state
// of the rooms and slots.
class RoomCommands : public ::testing::Test {
protected:
    void SetUp() override {
        writeTextFile(t.path("Rooms/Rooms.S"), manifest);
        ASSERT_TRUE(loadRooms(t.s));
        // With gatecrashing off, rank alone opens no private room; the test about gatecrashers
        // sets its own values.
        t.s.config.allow_gatecrashing = false;
    }

    // Logs a user on and puts him in a room with a rank.
    TestClient& on(const std::string& name, int rank = 1, const std::string& room = "Lobby") {
        // The logon runs through the real dialogue, but rank and room are then written straight
        // into the slot, so no move is announced and no access rule applies. The name is used as
        // the map key exactly as given, so later calls must spell it the same way.
        users[name] = t.login(name);
        UserSlot& u = user(name);
        u.rank = rank;
        u.room = room;
        return *users[name];
    }
    // The slot is looked up afresh on each call, under the capitalised name the talker keeps. The
    // user must be logged on, since slotOf gives 0 for anyone who is not.
    UserSlot& user(const std::string& name) { return t.s.users[t.slotOf(properCase(name))]; }
    // The name must have been passed to on() before; any other would add an empty entry to the map
    // and dereference it.
    TestClient& c(const std::string& name) { return *users[name]; }
    Room& room(const std::string& name) { return t.s.rooms[findRoom(t.s, name)]; }
    // Logging users on leaves welcome texts and arrivals waiting at every client. Taking them here
    // means that the next takePlain() returns only what the tested command caused.
    void quiet() {
        for (auto& entry : users) entry.second->takePlain();
    }
    // What the line brought its typist, colour sequences included.
    std::string raw(const std::string& name, const std::string& line) {
        TestClient& client = c(name);
        // output() holds everything since the connection was made, so the part after this mark is
        // the answer to the line. The takePlain() at the end consumes the same answer, so a later
        // check does not meet it again.
        const size_t mark = client.output().size();
        client.type(line);
        const std::string out = client.output().substr(mark);
        client.takePlain();
        return out;
    }

    // Members are destroyed in reverse order, so declaring the server first keeps it alive until
    // the last client is gone.
    TestServer t;
    std::map<std::string, std::unique_ptr<TestClient>> users;
};

TEST_F(RoomCommands, GoMovesAndTellsBothRooms) {
    on("anna");
    on("bert");
    on("cara", 1, "Bar");
    // The exit message replaces the usual "goes off to the", and the talker adds the name of the
    // room after it.
    user("anna").exit_msg = "strolls to the";
    quiet();

    c("anna").type(".go bar");
    const std::string seen = c("anna").takePlain();
    EXPECT_EQ(user("anna").room, "Bar");
    // Searching backwards from position 0 can match only at the start, so this tests what the
    // answer begins with. The line of exits keeps its trailing spaces.
    EXPECT_EQ(seen.rfind("\r\nRoom: Bar\r\n\r\n\r\nExits are: Lobby  Barn  \r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("You can see:\r\n      Cara is new here\r\n"), std::string::npos);
    EXPECT_EQ(c("bert").takePlain(), "Anna strolls to the Bar\r\n");
    EXPECT_EQ(c("cara").takePlain(), "Anna enters from the Lobby\r\n");

    // Without a room name the command leads to the main room, here back from the Bar.
    c("anna").type(".go");
    EXPECT_EQ(user("anna").room, "Lobby");
    EXPECT_EQ(c("bert").takePlain(), "Anna enters from the Bar\r\n");
    EXPECT_EQ(c("cara").takePlain(), "Anna strolls to the Lobby\r\n");
}

TEST_F(RoomCommands, GoRefusalsAndAbbreviations) {
    struct Case {
        int rank;
        const char* from;
        const char* line;
        const char* reply; // "" when the user moves
        const char* endsIn;
    };
    // Rank 3 is the turning point: the Attic and the Jail are refused at rank 1 for want of an
    // exit and the Vault at rank 2 as staff only, yet rank 3 enters all three from the Lobby. The
    // private Cellar stays shut even at rank 5 because gatecrashing is off. In "bar secret" the
    // extra word does not hinder entry to an ordinary room.
    const Case cases[] = {
        {1, "Lobby", ".go", "You are already in the main room", "Lobby"},
        {1, "Lobby", ".go nowhere", "There is no such room", "Lobby"},
        {1, "Lobby", ".go lob", "You are already in the Lobby", "Lobby"},
        {1, "Lobby", ".go a b c", "Usage: go <room/netlink> [netlink password]", "Lobby"},
        {1, "Lobby", ".go attic", "The Attic is not an exit to this room.", "Lobby"},
        {1, "Lobby", ".go jail", "The Jail is not an exit to this room.", "Lobby"},
        {2, "Lobby", ".go vault", "This room is for staff members only", "Lobby"},
        {2, "Bar", ".go garden", "The Garden is not an exit to this room.", "Bar"},
        {1, "Lobby", ".go den", "The Den is currently private", "Lobby"},
        {5, "Lobby", ".go cellar", "The Cellar is currently private", "Lobby"},
        // The first room beginning with the letters wins; the exit test uses them.
        {1, "Lobby", ".go ga", "", "Garage"},
        {1, "Lobby", ".go GARD", "", "Garden"},
        {1, "Lobby", ".go b", "", "Bar"},
        {1, "Lobby", ".go bar secret", "", "Bar"},
        {1, "Garden", ".go", "", "Lobby"},
        {3, "Lobby", ".go attic", "", "Attic"},
        {3, "Lobby", ".go vault", "", "Vault"},
        {3, "Lobby", ".go jail", "", "Jail"},
    };
    on("anna");
    for (const Case& k : cases) {
        // Rank and place are set anew for each row, so no row depends on where the one before it
        // left Anna.
        user("anna").rank = k.rank;
        user("anna").room = k.from;
        c("anna").takePlain();
        c("anna").type(k.line);
        const std::string out = c("anna").takePlain();
        // A refusal must be the whole answer, while a successful move is recognised by the new
        // room's heading, since the description and the people there follow it.
        if (*k.reply)
            EXPECT_EQ(out, std::string(k.reply) + "\r\n") << k.line;
        else
            EXPECT_NE(out.find(std::string("Room: ") + k.endsIn), std::string::npos) << k.line;
        EXPECT_EQ(user("anna").room, k.endsIn) << k.line;
    }
}

TEST_F(RoomCommands, PrivateRoomsAdmitTheInvitedAndGatecrashers) {
    struct Case {
        bool gatecrashing;
        int level;
        int rank;
        const char* invites;
        bool enters;
    };
    // Gatecrashing needs both the switch and the rank: at level 3, rank 2 stays out and rank 3
    // gets in, while rank 5 is refused with the switch off. An invitation works without either,
    // but only for its own room, so " GARDEN" does not open the Den.
    const Case cases[] = {
        {false, 0, 5, "", false}, {true, 3, 2, "", false},     {true, 3, 3, "", true},
        {true, 0, 1, "", true},   {false, 0, 1, " DEN", true}, {false, 0, 1, " GARDEN", false},
    };
    on("anna");
    for (const Case& k : cases) {
        t.s.config.allow_gatecrashing = k.gatecrashing;
        t.s.config.gatecrash_level = k.level;
        UserSlot& u = user("anna");
        u.rank = k.rank;
        u.room = "Lobby";
        u.invites = k.invites;
        c("anna").takePlain();
        c("anna").type(".go den");
        const std::string out = c("anna").takePlain();
        EXPECT_EQ(user("anna").room, k.enters ? "Den" : "Lobby") << k.rank << k.invites;
        if (!k.enters) EXPECT_EQ(out, "The Den is currently private\r\n");
        EXPECT_EQ(room("Den").accessType, accessPrivate); // left empty, but by nobody
    }
}

TEST_F(RoomCommands, PrivateRoomLeftNearlyEmptyBecomesPublic) {
    on("anna", 1, "Den");
    on("bert", 1, "Den");
    on("cara", 1, "Den");
    on("dave");
    user("dave").invites = " DEN BARN";
    user("bert").invites = " DEN";
    // A line in the Den's review gives the opening something to wipe.
    addReview(t.s, "Anna: psst", findRoom(t.s, "Den"));
    quiet();

    // Two people remain after Bert leaves, so the Den stays private; it opens when Cara's
    // departure leaves Anna alone.
    c("bert").type(".go lobby");
    EXPECT_EQ(room("Den").accessType, accessPrivate);
    EXPECT_EQ(c("anna").takePlain(), "Bert goes off to the Lobby\r\n");

    // The raw output is read from here because takePlain() would strip the colour from the
    // announcement.
    const size_t mark = c("anna").output().size();
    c("cara").type(".go lobby");
    EXPECT_EQ(room("Den").accessType, accessPublic);
    EXPECT_EQ(c("anna").output().substr(mark),
              renderColours("Cara goes off to the Lobby\r\nRoom set to ~FGPUBLIC\r\n"));
    // The review lines are numbered 1 to 15, and opening the room clears them all, so that nothing
    // said in private can be read by later visitors.
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(room("Den").review[i], "") << i;
    // Opening the room withdraws every invitation to it, even that of Bert, who has already left,
    // but Dave's invitation to the Barn stays.
    EXPECT_EQ(user("dave").invites, " BARN");
    EXPECT_EQ(user("bert").invites, "");
    // Dave in the Lobby hears the two arrivals and nothing about the Den's access. Cara, who
    // caused the change, has already moved and is not told either.
    EXPECT_EQ(c("dave").takePlain(), "Bert enters from the Den\r\nCara enters from the Den\r\n");
    EXPECT_EQ(c("cara").takePlain().find("Room set to"), std::string::npos);
}

TEST_F(RoomCommands, SomePrivateRoomsStayPrivateWhenLeft) {
    // A fixed room keeps its access; going home to the main room leaves it as it is.
    on("anna", 1, "Cellar");
    on("bert", 1, "Cellar");
    on("cara", 1, "Den");
    on("dave", 1, "Den");
    quiet();
    // Naming the Lobby is the form that opened the Den in the test above, so here only the fixed
    // access can keep the Cellar private.
    c("bert").type(".go lobby");
    // The bare command is what matters here: Cara is left alone in the Den, yet it does not open.
    c("dave").type(".go");
    EXPECT_EQ(user("bert").room, "Lobby");
    EXPECT_EQ(user("dave").room, "Lobby");
    EXPECT_EQ(room("Cellar").accessType, accessPrivate);
    EXPECT_EQ(room("Den").accessType, accessPrivate);
    EXPECT_EQ(c("anna").takePlain(), "Bert goes off to the Lobby\r\n");
    EXPECT_EQ(c("cara").takePlain(), "Dave goes off to the Lobby\r\n");
}

TEST_F(RoomCommands, MainRoomOpensWhenLeftNearlyEmpty) {
    // Free slots wait in the main room; only the people there count.
    on("anna");
    on("cara");
    on("bert");
    // Closing Cara's connection leaves a free slot whose room is still the Lobby.
    c("cara").close();
    room("Lobby").accessType = accessPrivate;
    quiet();
    // This count guards the test itself: without a free slot waiting in the Lobby, the result
    // below would not show that such slots are left out of the head count.
    int waiting = 0;
    for (int i = 1; i <= slotCount(t.s); ++i)
        if (!t.s.users[i].inUse && t.s.users[i].room == "Lobby") ++waiting;
    ASSERT_GE(waiting, 1);
    // Only Anna is left in the Lobby after this; a free slot wrongly counted as a person would
    // keep the room private.
    c("bert").type(".go bar");
    EXPECT_EQ(room("Lobby").accessType, accessPublic);
    EXPECT_EQ(c("anna").takePlain(), "Bert goes off to the Bar\r\nRoom set to PUBLIC\r\n");
}

TEST_F(RoomCommands, LookShowsTheRoomAsTheCallersRankAllows) {
    on("anna", 4);
    on("bert", 1);
    on("cara", 4);
    on("dave", 5);
    // Cara (rank 4) and Dave (rank 5) are hidden. Anna at rank 4 sees Cara, marked with a star,
    // but not Dave; Bert at rank 1 sees neither; Dave at rank 5 sees Cara. A hidden user thus
    // shows only to those of at least the same rank.
    user("cara").desc = "is hiding";
    user("cara").visible = false;
    user("dave").visible = false;
    room("Lobby").topic = "Tea at four";
    // Two messages, each beginning with a From line, give the count of 2 in the closing lines.
    writeTextFile(t.path("Rooms/Lobby.B"), "From Ed\r\nhello\r\n\r\nFrom Flo\r\nbye\r\n");
    // One entry is kept at index 0, and the links under test follow from index 1.
    netlinks(t.s).resize(1);
    // The room name matches in any case, so "lobby" still belongs to the Lobby. The operational
    // link is listed in green and the one that is down in red, while the link attached to the Bar
    // must not appear at all.
    netlinks(t.s).push_back(linkRecord("Elsewhere", "lobby", linkOperational, 0));
    netlinks(t.s).push_back(linkRecord("Far", "Lobby", linkDown, 0));
    netlinks(t.s).push_back(linkRecord("Away", "Bar", linkConnecting, 0));
    clones(t.s).push_back({true, t.slotOf("Bert"), "Lobby", 1});
    quiet();

    // The top and bottom of the answer are the same for Anna and Bert; only the list of people
    // between them depends on who is looking.
    const std::string head = "\r\n~FTRoom: ~FGLobby\r\n\r\nA plain ~FYlobby~RS.\r\n\r\n"
                             "~FTExits are: ~RS~FGBar  ~RS~FGGarden  ~RS~FGDen  ~RS~FGVault  ~RS"
                             "~FGCellar  ~RS\r\n~FTNetlinks are: ~FGElsewhere  ~FRFar\r\n\r\n"
                             "~FG~OLYou can see:~RS\r\n";
    // Clones come after the people and are shown to everyone, so Bert sees his own clone although
    // he is left out of the list himself.
    const std::string tail = "      Bert ~BR~FW(CLONE)\r\n\r\nAccess is set to ~FGPUBLIC~RS and "
                             "there are ~OL~FM2~RS messages on the board.\r\n"
                             "~OL~FGCurrent topic: ~RSTea at four\r\n";
    EXPECT_EQ(
        raw("anna", ".look"),
        renderColours(head + "      Bert is new here\r\n     ~FR*~RSCara is hiding\r\n" + tail));
    EXPECT_EQ(raw("bert", ".look"), renderColours(head + "      Anna is new here\r\n" + tail));
    const std::string god = raw("dave", ".look");
    EXPECT_NE(god.find(renderColours("     ~FR*~RSCara is hiding\r\n")), std::string::npos);
}

TEST_F(RoomCommands, LookAloneAndAccessLines) {
    struct Case {
        const char* room;
        const char* access;
    };
    // Fixed access has its own wording, which still names the type, and staff rooms get one
    // sentence in place of the type.
    const Case cases[] = {
        {"Attic", "Access is set to ~FGPUBLIC~RS"},
        {"Den", "Access is set to ~FRPRIVATE~RS"},
        {"Cellar", "Access is ~FRfixed~RS to ~FRPRIVATE~RS"},
        {"Vault", "This room is for staff access only"},
        {"Jail", "This room is for staff access only"},
    };
    on("anna", 5);
    for (const Case& k : cases) {
        // Anna is placed in each room directly, which lets one user look at rooms that are no
        // exits and at a private one without being refused.
        user("anna").room = k.room;
        const std::string out = raw("anna", ".look");
        EXPECT_NE(out.find(renderColours(std::string("\r\n\r\n~FGYou are all alone here\r\n\r\n") +
                                         k.access +
                                         " and there are ~OL~FM0~RS messages on the "
                                         "board.\r\n~OL~FGCurrent topic: ~RSTopic "
                                         "has not been set\r\n")),
                  std::string::npos)
            << k.room << out;
    }
    // The Attic's record has no exits section, which must give a sentence of its own and not an
    // empty list.
    user("anna").room = "Attic";
    EXPECT_NE(raw("anna", ".look").find(renderColours("~FGThere are no exits~RS\r\n\r\n")),
              std::string::npos);
}

TEST_F(RoomCommands, AccessCommandsInTurn) {
    on("anna", 5, "Bar");
    on("bert", 2, "Bar");
    on("cara", 2, "Lobby");
    quiet();
    struct Step {
        const char* line;
        const char* reply; // to Anna alone, or to the room when toRoom
        bool toRoom;
        int access;
        bool fixed;
    };
    // Each step starts from the access the previous one left, so the order matters. While the room
    // is fixed, both .public and .private are refused, even .private, which would change nothing.
    // A refusal goes to Anna alone; a change is told to the whole room.
    const Step steps[] = {
        {".public", "This room is already set to ~FGPUBLIC", false, accessPublic, false},
        {".private", "Room set to ~FRPRIVATE", true, accessPrivate, false},
        {".private", "This room is already set to ~FRPRIVATE", false, accessPrivate, false},
        {".fix", "Access for this room has been ~FRFIXED", true, accessPrivate, true},
        {".fix", "This room's access is already fixed", false, accessPrivate, true},
        {".public", "This room's access is fixed", false, accessPrivate, true},
        {".private", "This room's access is fixed", false, accessPrivate, true},
        {".unfix", "Access for this room has been ~FGUNFIXED", true, accessPrivate, false},
        {".unfix", "This room's access is already unfixed", false, accessPrivate, false},
        {".public", "Room set to ~FGPUBLIC", true, accessPublic, false},
    };
    for (const Step& k : steps) {
        // Only the last step has exactly this reply, since the first one reads "already set to".
        // The review line and Cara's invitations are planted just before the room opens, and the
        // checks after the loop show what became of them.
        if (std::string(k.reply) == "Room set to ~FGPUBLIC") {
            addReview(t.s, "Bert: hush", findRoom(t.s, "Bar"));
            user("cara").invites = " BAR GARDEN";
        }
        const std::string expected = renderColours(std::string(k.reply) + "\r\n");
        EXPECT_EQ(raw("anna", k.line), expected) << k.line;
        // Bert's text is compared without colours, and he must have received nothing when the
        // reply was for Anna alone.
        EXPECT_EQ(c("bert").takePlain(), k.toRoom ? stripTerminalCodes(expected) : "") << k.line;
        EXPECT_EQ(room("Bar").accessType, k.access) << k.line;
        EXPECT_EQ(room("Bar").fixed, k.fixed) << k.line;
    }
    EXPECT_EQ(room("Bar").review[15], "");
    // Opening the Bar by command withdraws invitations just as leaving it nearly empty does, and
    // keeps the one for the Garden. Cara is elsewhere and is not told.
    EXPECT_EQ(user("cara").invites, " GARDEN");
    EXPECT_EQ(c("cara").takePlain(), "");
}

TEST_F(RoomCommands, TopicIsSetForTheRoom) {
    on("anna", 2, "Bar");
    on("bert", 2, "Bar");
    on("cara", 2, "Lobby");
    quiet();
    // The limit is 39 characters: this one is accepted, and with one more letter it is refused and
    // the topic stays empty.
    const std::string longest(39, 't');
    c("anna").type(".topic");
    EXPECT_EQ(c("anna").takePlain(), "Usage: topic <new topic>\r\n");
    c("anna").type(".topic " + longest + "x");
    EXPECT_EQ(c("anna").takePlain(), "Topic too long\r\n");
    EXPECT_EQ(room("Bar").topic, "");

    c("anna").type(".topic " + longest);
    EXPECT_EQ(room("Bar").topic, longest);
    EXPECT_EQ(c("anna").takePlain(), "Topic set to: " + longest + "\r\n");
    EXPECT_EQ(c("bert").takePlain(), "Topic set to: " + longest + "\r\n");
    EXPECT_EQ(c("cara").takePlain(), "");
    c("bert").type(".look");
    EXPECT_NE(c("bert").takePlain().find("Current topic: " + longest + "\r\n"), std::string::npos);
}

TEST_F(RoomCommands, InviteAndUninvite) {
    on("anna", 2, "Den");
    on("bert", 2);
    on("cara", 2, "Den");
    on("dave", 2, "Bar");
    quiet();
    struct Step {
        const char* who;
        const char* line;
        const char* reply;
    };
    // Users may be named by the first letters, so "car" finds Cara and "ann" finds Anna herself.
    // An empty name gets the same answer as an unknown one. Dave's attempt fails because he stands
    // in the public Bar.
    const Step refusals[] = {
        {"anna", ".invite", "User is not online at the moment"},
        {"anna", ".invite zed", "User is not online at the moment"},
        {"anna", ".invite ann", "You cannot invite yourself"},
        {"anna", ".invite car", "Cara is already in the room"},
        {"dave", ".invite bert", "You cannot invite a user into a non-private room"},
        {"anna", ".uninvite anna", "You cannot uninvite yourself"},
        {"anna", ".uninvite zed", "User is not online at the moment"},
        {"anna", ".uninvite be", "Bert is not invited"},
    };
    for (const Step& k : refusals) {
        c(k.who).type(k.line);
        EXPECT_EQ(c(k.who).takePlain(), std::string(k.reply) + "\r\n") << k.line;
    }
    // None of the refused lines may have left a trace in Bert's invitations.
    EXPECT_EQ(user("bert").invites, "");

    c("anna").type(".invite BE");
    EXPECT_EQ(c("anna").takePlain(), "You invite Bert into the room\r\n");
    EXPECT_EQ(c("bert").takePlain(), "You have been invited by Anna into the Den\r\n");
    // Invitations are kept as upper-case room names in one string, each with a space before it.
    EXPECT_EQ(user("bert").invites, " DEN");
    c("anna").type(".invite bert");
    EXPECT_EQ(c("anna").takePlain(), "Bert is already invited\r\n");

    c("anna").type(".uninvite bert");
    EXPECT_EQ(c("anna").takePlain(), "You uninvite Bert from the room\r\n");
    EXPECT_EQ(c("bert").takePlain(), "Your invitation to the Den has been revoked\r\n");
    // Bert must be refused again, which shows that the withdrawn invitation has lost its effect
    // and not merely been announced as revoked.
    c("bert").type(".go den");
    EXPECT_EQ(c("bert").takePlain(), "The Den is currently private\r\n");

    c("anna").type(".invite bert");
    c("bert").type(".go den");
    EXPECT_EQ(user("bert").room, "Den");
    // Cara's output was last taken before the refusals, so this also shows that the inviting and
    // uninviting went on without a word to the others in the Den.
    EXPECT_EQ(c("cara").takePlain(), "Bert enters from the Lobby\r\n");
}

TEST_F(RoomCommands, InvitationsNameWholeRooms) {
    // Bar is a prefix of Barn: one invitation must not open or close the other.
    on("anna", 2, "Bar");
    on("bert", 2);
    on("cara", 2, "Bar");
    room("Bar").accessType = accessPrivate;
    // Bert holds an invitation to the Barn only. It must neither admit him to the Bar nor count as
    // one that can be withdrawn there.
    user("bert").invites = " BARN";
    quiet();
    c("bert").type(".go bar");
    EXPECT_EQ(c("bert").takePlain(), "The Bar is currently private\r\n");
    c("anna").type(".uninvite bert");
    EXPECT_EQ(c("anna").takePlain(), "Bert is not invited\r\n");
    c("anna").type(".invite bert");
    // The second invitation is added behind the first, and withdrawing it must take out the whole
    // word BAR and leave BARN as it is.
    EXPECT_EQ(user("bert").invites, " BARN BAR");
    c("anna").type(".uninvite bert");
    EXPECT_EQ(user("bert").invites, " BARN");
    // Cara's leaving opens the Bar and clears its invitations once more. Cutting " BAR" out of "
    // BARN" without regard to the end of the word would leave just "N".
    c("cara").type(".go lobby");
    EXPECT_EQ(room("Bar").accessType, accessPublic);
    EXPECT_EQ(user("bert").invites, " BARN");
}

TEST_F(RoomCommands, Knock) {
    on("anna", 2);
    on("cara", 2, "Den");
    on("dave", 2, "Barn");
    quiet();
    struct Case {
        int rank;
        const char* invites;
        const char* line;
        const char* reply;
        const char* heardIn; // whose room hears the knock, "" none
    };
    // At rank 2 a room must be an exit of the Lobby to be knocked at, so the Barn is refused,
    // while rank 3 may knock there from afar. The Jail is answered as if it did not exist. An
    // invitation makes knocking needless, and so does a room that is not private.
    const Case cases[] = {
        {2, "", ".knock", "Usage: knock <room>", ""},
        {2, "", ".knock nowhere", "There is no such room", ""},
        {2, "", ".knock jail", "There is no such room", ""},
        {2, "", ".knock lob", "You are already in the Lobby", ""},
        {2, " DEN", ".knock den", "You are already invited into this room", ""},
        {2, "", ".knock bar", "The Bar is not currently private", ""},
        {2, "", ".knock barn", "The Barn is not adjacent to this room", ""},
        {2, "", ".knock de", "You ask to be let into the Den", "cara"},
        {3, "", ".knock barn", "You ask to be let into the Barn", "dave"},
    };
    for (const Case& k : cases) {
        user("anna").rank = k.rank;
        user("anna").invites = k.invites;
        c("anna").type(k.line);
        EXPECT_EQ(c("anna").takePlain(), std::string(k.reply) + "\r\n") << k.line;
        // Both listeners are checked on every row, so a knock that reached the wrong room, or a
        // refusal that was heard at all, would fail.
        for (const char* listener : {"cara", "dave"}) {
            // The colours survive only in output(), which also holds all earlier text. That is
            // enough here, because each listener is expected to hear a knock on just one row.
            const std::string heard = c(listener).output();
            const std::string got = c(listener).takePlain();
            if (std::string(k.heardIn) == listener)
                EXPECT_NE(
                    heard.find(renderColours("~FMAnna knocks, asking to be let into the room\r\n")),
                    std::string::npos)
                    << k.line;
            else
                EXPECT_EQ(got, "") << k.line << " " << listener;
        }
    }
}

TEST_F(RoomCommands, ARoomNamedAsThePrefixOfAnEarlierOneIsItself) {
    // Barn comes before Bar here: Bar's users must work on Bar's own record.
    writeTextFile(t.path("Rooms/Rooms.S"),
                  "[ROOM Lobby]\r\n[Exits]\r\nBarn\r\nBar\r\n[END ROOM]\r\n"
                  "[ROOM Barn]\r\n[Settings]\r\naccess = PRIVATE\r\n[Exits]\r\nLobby\r\n"
                  "Loft\r\n[END ROOM]\r\n"
                  "[ROOM Bar]\r\n[Exits]\r\nLobby\r\n[END ROOM]\r\n"
                  "[ROOM Loft]\r\n[Exits]\r\nBarn\r\n[END ROOM]\r\n");
    // Loading again replaces the rooms that SetUp read, so it must come before the users are
    // placed and before any room is referred to.
    ASSERT_TRUE(loadRooms(t.s));
    on("anna", 2, "Bar");
    on("bert", 2, "Bar");
    // The rooms are numbered in manifest order from Lobby at 1, which puts Barn at 2 and Bar at 3.
    // They are taken by number because room() finds them by name, and that search is what this
    // test is about.
    Room& barn = t.s.rooms[2];
    Room& bar = t.s.rooms[3];
    barn.topic = "Hay";
    quiet();

    // The Barn is private, so the word PUBLIC can only come from the Bar's own record.
    EXPECT_NE(raw("anna", ".look").find(renderColours("Access is set to ~FGPUBLIC~RS")),
              std::string::npos);
    c("anna").type(".topic Darts");
    EXPECT_EQ(bar.topic, "Darts");
    EXPECT_EQ(barn.topic, "Hay");
    // The Bar is made private so that the last step has something to open.
    c("anna").type(".private");
    EXPECT_EQ(bar.accessType, accessPrivate);
    quiet();
    // The Loft is an exit of the Barn alone; reaching it from the Bar would mean the wrong room's
    // exits had been used.
    c("anna").type(".go loft");
    EXPECT_EQ(c("anna").takePlain(), "The Loft is not an exit to this room.\r\n");
    EXPECT_EQ(user("anna").room, "Bar");

    // The last but one to leave opens Bar, and leaves the Barn as it was.
    c("bert").type(".go lobby");
    EXPECT_EQ(bar.accessType, accessPublic);
    EXPECT_EQ(barn.accessType, accessPrivate);
    EXPECT_EQ(barn.topic, "Hay");
}

TEST_F(RoomCommands, RoomsAreListedInGroupsOfFive) {
    on("anna", 2);
    room("Bar").topic = "Quiz night";
    room("Garden").fixed = true;
    quiet();
    // The recorder stands between the talker and the test's sockets and keeps each write apart,
    // which the clients' joined output cannot show. The usual sockets are put back right after the
    // command, before the recorder goes out of scope.
    WriteRecorder log(t.sockets);
    t.s.platform.sockets = &log;
    c("anna").type(".rooms");
    t.s.platform.sockets = &t.sockets;

    std::vector<std::string> sent;
    for (const std::string& piece : log.writes[c("anna").conn()])
        sent.push_back(stripTerminalCodes(piece));
    // Eleven rooms, the Jail and the ten of the manifest, make groups of 5, 5 and 1, each sent in
    // one write.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "Jail           FIXED     STAFF   \r\n"
                       "Lobby          UNFIXED   PUBLIC  \r\n"
                       "Bar            UNFIXED   PUBLIC  Quiz night\r\n"
                       "Garage         UNFIXED   PUBLIC  \r\n"
                       "Garden         FIXED     PUBLIC  \r\n");
    EXPECT_EQ(sent[1], "Den            UNFIXED   PRIVATE \r\n"
                       "Vault          UNFIXED   STAFF   \r\n"
                       "Cellar         FIXED     PRIVATE \r\n"
                       "Barn           UNFIXED   PRIVATE \r\n"
                       "Attic          UNFIXED   PUBLIC  \r\n");
    // The name column is 15 wide. This name has 16 letters, so it is neither cut nor followed by a
    // space, and the next column starts right after it.
    EXPECT_EQ(sent[2], "ConservatoryhallUNFIXED   PUBLIC  \r\n");
    // The colours were stripped from the recorded pieces, so one row is checked for them in the
    // client's full output.
    EXPECT_NE(c("anna").output().find(renderColours("Jail           ~FRFIXED~RS     ~FYSTAFF   "
                                                    "~RS\r\n")),
              std::string::npos);
}

TEST_F(RoomCommands, MoverWhoseLineDiesIsNotAnnouncedAgain) {
    on("anna");
    on("bert");
    on("cara", 1, "Bar");
    quiet();
    WriteRecorder log(t.sockets);
    // Writes to Anna fail from here on, so she is logged off in the middle of her own move, when
    // the talker tries to send to her.
    log.dead = c("anna").conn();
    t.s.platform.sockets = &log;
    c("anna").type(".go bar");
    // The sockets are restored before anything is checked, and the recorder must not be used once
    // this test ends.
    t.s.platform.sockets = &t.sockets;
    EXPECT_EQ(t.slotOf("Anna"), 0);
    // Both rooms hear that she left the talker, and nothing else: the usual lines about going to
    // the Bar and entering from the Lobby must not follow for a user whose slot is already free.
    EXPECT_EQ(c("bert").takePlain(), "Leaving: Anna is new here\r\n");
    EXPECT_EQ(c("cara").takePlain(), "Leaving: Anna is new here\r\n");
}

TEST_F(RoomCommands, MapAndHome) {
    on("anna");
    quiet();
    c("anna").type(".map");
    EXPECT_EQ(c("anna").takePlain(), "There is no map\r\n");
    // The file is read when the command is given, so a map written while the talker runs is shown
    // at once. Its last line ends in a bare newline, which must reach the client as CRLF like the
    // others.
    writeTextFile(t.path("Rooms/Map.S"), "  Bar\r\n   |\r\nLobby--Garden\n");
    c("anna").type(".map");
    EXPECT_EQ(c("anna").takePlain(), "  Bar\r\n   |\r\nLobby--Garden\r\n");
    c("anna").type(".home");
    EXPECT_EQ(c("anna").takePlain(), "This command is for Netlink users only\r\n");
}

} // namespace
