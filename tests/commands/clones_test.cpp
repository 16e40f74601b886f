// Clones: making and destroying them, speaking through them, what their
// owners hear and from which room, the listings, and leaving.
#include <gtest/gtest.h>

#include "commands/clones.h"
#include "core/output.h"
#include "support/testserver.h"

namespace {

// Puts three users of rank 3 in three rooms: Anna stays in the Lobby, Bert stands in the Bar and
// Carl in the Garden. What a clone relays can then be told from what a user hears because he is in
// the room himself.
class Clones : public ::testing::Test {
protected:
    void SetUp() override {
        anna = t.login("anna");
        bert = t.login("bert");
        carl = t.login("carl");
        for (const char* name : {"Anna", "Bert", "Carl"}) t.s.users[t.slotOf(name)].rank = 3;
        t.s.users[t.slotOf("Bert")].room = "Bar";
        t.s.users[t.slotOf("Carl")].room = "Garden";
        // Drops what the logons sent, so that each test starts with nothing waiting.
        for (auto* c : {anna.get(), bert.get(), carl.get()}) c->takePlain();
    }
    // What the client was sent after typing the line.
    static std::string typed(TestClient& c, const std::string& line) {
        // Whatever arrived earlier is thrown away first, so the result holds only what the line
        // brought about.
        c.takePlain();
        c.type(line);
        return c.takePlain();
    }
    // Counts entries in use and not the size of the table, because a destroyed clone leaves its
    // entry behind for reuse.
    int activeClones() const {
        int n = 0;
        for (const Clone& c : clones(t.s)) n += c.inUse ? 1 : 0;
        return n;
    }
    TestServer t;
    // Declared after the server, so the clients are destroyed before it.
    std::unique_ptr<TestClient> anna, bert, carl;
};

// The order of the checks shows in the answers: the number of words comes first, then the room,
// then the clone. So .csay bar gets the usage line although Anna has no clone there either. The
// jail is answered like a room that does not exist, and ga is enough to name the Garden.
TEST_F(Clones, RefusalsNameTheirReason) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {".clone", "Usage: clone <room>\r\n"},
        {".clone bar garden", "Usage: clone <room>\r\n"},
        {".clone cellar", "There is no such room\r\n"},
        {".clone jail", "There is no such room\r\n"},
        {".destroy", "Usage: destroy <room>\r\n"},
        {".destroy bar garden", "Usage: destroy <room>\r\n"},
        {".destroy cellar", "There is no such room\r\n"},
        {".destroy bar", "You do not have a clone in the Bar\r\n"},
        {".csay bar", "Usage: csay <room> <message>\r\n"},
        {".cemote", "Usage: cemote <room> <emotion>\r\n"},
        {".csay jail hello", "There is no such room\r\n"},
        {".cemote ga waves", "You do not have a clone in the Garden\r\n"},
        {".myclones", "You have no active clones\r\n"},
        {".allclones", "There are no active clones\r\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(typed(*anna, k.line), k.answer) << k.line;
    EXPECT_EQ(activeClones(), 0);
    EXPECT_EQ(bert->takePlain(), "") << "no refusal reaches the room";
}

// The clone is in place before its arrival is announced, so the owner hears the announcement
// through it, marked with the room's name, ahead of the plain confirmation.
TEST_F(Clones, AClonePostsItsOwnerInTheRoom) {
    EXPECT_EQ(typed(*anna, ".clone ba"),
              "[ Bar ]: A clone of Anna appears before you\r\nYou create a clone in the Bar\r\n");
    EXPECT_EQ(bert->takePlain(), "A clone of Anna appears before you\r\n");
    EXPECT_EQ(carl->takePlain(), "");
    // Taking the plain text does not use up the raw output, so the colours of a line already read
    // can still be checked here: the room label has one colour and the relayed text brings its
    // own.
    EXPECT_NE(anna->output().find("\x1b[36m[ Bar ]: \x1b[0m\x1b[35mA clone of Anna"),
              std::string::npos);

    // The owner hears the room even for lines kept from him in person, and
    // nothing while he is not listening; writes to everyone pass no clone.
    writeRoom(t.s, "Bar", "Bert says: hi\r\n");
    EXPECT_EQ(anna->takePlain(), "[ Bar ]: Bert says: hi\r\n");
    writeRoomExcept(t.s, "Bar", "not for anna\r\n", "Anna");
    EXPECT_EQ(anna->takePlain(), "[ Bar ]: not for anna\r\n");
    writeRoom(t.s, "", "everyone\r\n");
    EXPECT_EQ(anna->takePlain(), "everyone\r\n");
    t.s.users[t.slotOf("Anna")].listening = false;
    writeRoom(t.s, "Bar", "unheard\r\n");
    EXPECT_EQ(anna->takePlain(), "");
    t.s.users[t.slotOf("Anna")].listening = true;

    EXPECT_EQ(typed(*anna, ".clone b"), "You already have a clone in the Bar\r\n");
    EXPECT_NE(typed(*bert, ".look").find("      Anna (CLONE)\r\n"), std::string::npos);
}

// Carl walks into the Bar as a reference: what he hears standing there is what Anna must get
// through her clone, with only the room label in front.
TEST_F(Clones, TheOwnerHearsASayUnlessHeIsWriting) {
    anna->type(".clone bar");
    carl->type(".go bar");
    anna->takePlain();
    bert->takePlain();
    carl->takePlain();

    bert->type("hello");
    const std::string heard = carl->takePlain();
    ASSERT_NE(heard.find("hello"), std::string::npos) << heard;
    EXPECT_EQ(anna->takePlain(), "[ Bar ]: " + heard);

    anna->type(".entpro");
    // Makes sure the editor really turned listening off. Otherwise the silence checked at the end
    // could have another cause.
    ASSERT_FALSE(t.s.users[t.slotOf("Anna")].listening);
    anna->takePlain();
    bert->type("anyone there?");
    // Carl hearing the line proves that it was spoken, so Anna's empty output means that it was
    // held back from her.
    EXPECT_NE(carl->takePlain().find("anyone there?"), std::string::npos);
    EXPECT_EQ(anna->takePlain(), "") << "the line editor keeps the clone's room away";
}

// Speech through a clone goes to the clone's room and to all who own a clone there, the speaker
// included, who gets it back with the room label and no separate confirmation.
TEST_F(Clones, SpeakingThroughAClone) {
    anna->type(".clone bar");
    carl->type(".clone bar");
    anna->takePlain();
    bert->takePlain();
    carl->takePlain();

    EXPECT_EQ(typed(*anna, ".csay bar  hello there"),
              "[ Bar ]: Clone of Anna says:  hello there\r\n");
    EXPECT_EQ(bert->takePlain(), "Clone of Anna says:  hello there\r\n");
    EXPECT_EQ(carl->takePlain(), "[ Bar ]: Clone of Anna says:  hello there\r\n")
        << "another owner hears it through his own clone, from the clone's room";
    // Index 2 is the Bar and index 1 the Lobby, where Anna herself is. The newest line of a review
    // sits at 15, and each further one moves the older lines down, so the say is found at 14 after
    // the emote.
    EXPECT_EQ(t.s.rooms[2].review[15], "Clone of Anna says:  hello there");

    EXPECT_EQ(typed(*anna, ".cemote b waves"), "[ Bar ]: Clone of Anna waves\r\n");
    EXPECT_EQ(bert->takePlain(), "Clone of Anna waves\r\n");
    EXPECT_EQ(t.s.rooms[2].review[14], "Clone of Anna says:  hello there");
    EXPECT_EQ(t.s.rooms[2].review[15], "Clone of Anna waves");
    EXPECT_EQ(t.s.rooms[1].review[15], "") << "the speaker's own room keeps nothing";

    // Being muzzled is checked before the words are counted: even a bare .csay gets this answer
    // and not the usage line.
    t.s.users[t.slotOf("Anna")].muzzled = true;
    for (const char* line : {".csay bar hi", ".cemote bar grins", ".csay"})
        EXPECT_EQ(typed(*anna, line), "You are muzzled and can not do this\r\n") << line;
    EXPECT_EQ(bert->takePlain(), "");
}

TEST_F(Clones, ThreeClonesAtMostAndDestroyFreesOne) {
    for (const char* room : {"lobby", "bar", "garden"}) anna->type(std::string(".clone ") + room);
    bert->takePlain();
    // The limit is checked before the room is compared with the clones she has, so she is told
    // about the three clones and not that one is already in the Bar.
    EXPECT_EQ(typed(*anna, ".clone bar"), "You are only allowed 3 clones\r\n");
    EXPECT_EQ(typed(*anna, ".myclones"),
              "You have clones in:\r\n     Lobby\r\n     Bar\r\n     Garden\r\n");
    EXPECT_NE(anna->output().find("     \x1b[36mLobby\x1b[0m\x1b[0m\r\n     \x1b[37mBar"),
              std::string::npos)
        << "rows alternate turquoise and white";

    EXPECT_EQ(typed(*anna, ".destroy ba"), "You destroy your clone in the Bar\r\n");
    EXPECT_EQ(bert->takePlain(), "A clone of Anna vanishes\r\n");
    // Entries are filled in the order the clones were made, Lobby, Bar and Garden, so the one in
    // the Bar is entry 1.
    EXPECT_FALSE(clones(t.s)[1].inUse);
    writeRoom(t.s, "Bar", "gone\r\n");
    EXPECT_EQ(anna->takePlain(), "") << "a destroyed clone hears nothing";
    EXPECT_EQ(typed(*anna, ".csay bar hi"), "You do not have a clone in the Bar\r\n");

    EXPECT_EQ(typed(*anna, ".clone bar"),
              "[ Bar ]: A clone of Anna appears before you\r\nYou create a clone in the Bar\r\n");
    EXPECT_TRUE(clones(t.s)[1].inUse) << "the freed entry is reused";
    EXPECT_EQ(clones(t.s)[1].roomIndex, 2);
}

// Nine clones are made owner by owner, so Anna has entries 0 to 2, Bert 3 to 5 and Carl 6 to 8,
// and .allclones lists them in that order.
TEST_F(Clones, TheTableGrowsAndReusesTheLowestFreeEntry) {
    for (auto* c : {anna.get(), bert.get(), carl.get()})
        for (const char* room : {"lobby", "bar", "garden"}) c->type(std::string(".clone ") + room);
    EXPECT_EQ(activeClones(), 9);
    EXPECT_GE(clones(t.s).size(), 9u);
    EXPECT_EQ(typed(*bert, ".allclones"), "There are clones in:\r\n"
                                          "     Anna       Lobby\r\n"
                                          "     Anna       Bar\r\n"
                                          "     Anna       Garden\r\n"
                                          "     Bert       Lobby\r\n"
                                          "     Bert       Bar\r\n"
                                          "     Bert       Garden\r\n"
                                          "     Carl       Lobby\r\n"
                                          "     Carl       Bar\r\n"
                                          "     Carl       Garden\r\n");

    // Frees entry 5, then 0, and below Carl frees 6. His new clone must go to 0, neither to the
    // entry freed last nor to a new one at the end, so the table keeps its size.
    bert->type(".destroy garden");
    anna->type(".destroy lobby");
    const std::size_t size = clones(t.s).size();
    carl->type(".destroy lobby");
    carl->type(".clone lobby");
    EXPECT_EQ(clones(t.s)[0].owner, t.slotOf("Carl")) << "lowest free entry first";
    EXPECT_EQ(clones(t.s).size(), size);
}

// The name column is eleven characters wide and longer names are cut to fit. Bartholomews loses
// its last letter and fills the column, so the room follows without a blank.
TEST_F(Clones, LongOwnerNamesAreCutInTheListing) {
    auto long1 = t.login("bartholomews");
    t.s.users[t.slotOf("Bartholomews")].rank = 3;
    long1->type(".clone garden");
    EXPECT_EQ(typed(*anna, ".allclones"), "There are clones in:\r\n     BartholomewGarden\r\n");
}

TEST_F(Clones, ClonesVanishWhenTheirOwnerLeaves) {
    anna->type(".clone bar");
    anna->type(".clone garden");
    // Remembered before she leaves, because afterwards the name no longer leads to her slot and
    // slotOf answers 0.
    const int slot = t.slotOf("Anna");
    bert->takePlain();
    carl->takePlain();
    anna->close();
    EXPECT_EQ(t.slotOf("Anna"), 0);
    EXPECT_NE(bert->takePlain().find("A clone of Anna vanishes\r\n"), std::string::npos);
    EXPECT_NE(carl->takePlain().find("A clone of Anna vanishes\r\n"), std::string::npos);
    EXPECT_EQ(activeClones(), 0);

    auto dora = t.login("dora");
    // A clone records its owner as a slot number. One left behind by Anna would therefore pass to
    // Dora, who would hear the Bar and find it in her own list; the checks below depend on her
    // getting this very slot.
    ASSERT_EQ(t.slotOf("Dora"), slot) << "the newcomer takes the freed slot";
    t.s.users[slot].rank = 3;
    writeRoom(t.s, "Bar", "anyone?\r\n");
    EXPECT_EQ(dora->takePlain(), "");
    EXPECT_EQ(typed(*dora, ".myclones"), "You have no active clones\r\n");
    EXPECT_EQ(typed(*bert, ".allclones"), "There are no active clones\r\n");
}

} // namespace
