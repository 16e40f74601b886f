// Speech: who hears what, in which colours, and who is refused.
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/chat.h"
#include "core/columns.h"
#include "core/commandtable.h"

namespace {

// Anna, Bert and Cara stand in the Lobby, Dave in the Bar.
class Speech : public ::testing::Test {
protected:
    // Dave is there to show what crosses from room to room: say and emote must leave him with
    // nothing, while tells, shouts and broadcasts reach him.
    void SetUp() override {
        for (const char* name : {"anna", "bert", "cara"}) c.join(name);
        c.join("dave", 2, "Bar");
    }
    // The newest line of a room's review is at index 15. It stays empty while nothing has been
    // recorded, which the tests use to show that a command leaves no trace there. Room 1 is the
    // Lobby.
    const std::string& lastReview(int room = 1) { return c.t.s.rooms[room].review[15]; }
    // The slot of a connection that has not logged on.
    int loginSlot() {
        // Slots count from 1, which leaves 0 free to mean that none was found. A slot in use whose
        // stage is below stageLoggedOn belongs to someone still at the logon prompts.
        for (int i = 1; i <= slotCount(c.t.s); ++i)
            if (c.t.s.users[i].inUse && c.t.s.users[i].stage < stageLoggedOn) return i;
        return 0;
    }
    Chat c;
};

TEST_F(Speech, SayTakesItsVerbFromTheEndOfTheLine) {
    struct Case {
        const char* text;
        const char* verb;
        const char* own;
    };
    // Only the end of the line decides. "yes!:)" smiles in spite of its "!", because the smiley
    // comes last, and "is it:?" asks. A lone ")" is no smiley, so it is plainly said.
    const Case cases[] = {
        {"hello", "says", "say"},        {"really?", "asks", "ask"},
        {"wow!", "exclaims", "exclaim"}, {"nice :)", "smiles", "smile"},
        {"nice =)", "smiles", "smile"},  {"got you ;)", "winks", "wink"},
        {"oh no :(", "frowns", "frown"}, {"yes!:)", "smiles", "smile"},
        {"is it:?", "asks", "ask"},      {")", "says", "say"},
    };
    for (const Case& k : cases) {
        const std::string text = k.text;
        c.type("Anna", text);
        EXPECT_EQ(c.got("Anna"), coded("~FGYou " + std::string(k.own) + ":~RS " + text + "\r\n"))
            << text;
        // Kept without the line end because the review stores the line that way, with its colour
        // codes not yet turned into terminal codes.
        const std::string heard = "~FGAnna " + std::string(k.verb) + ": ~RS" + text;
        EXPECT_EQ(c.got("Bert"), coded(heard + "\r\n")) << text;
        EXPECT_EQ(c.got("Cara"), coded(heard + "\r\n")) << text;
        EXPECT_EQ(c.got("Dave"), "") << text;
        EXPECT_EQ(lastReview(), heard) << text;
    }
    // The first space ends the command word and the second belongs to the text, so two spaces are
    // heard after the colon.
    c.type("Anna", ".say  spaced out");
    EXPECT_EQ(c.gotPlain("Bert"), "Anna says:  spaced out\r\n");
    c.type("Anna", ".say");
    EXPECT_EQ(c.gotPlain("Anna"), "Usage: say <text>\r\n");
    EXPECT_EQ(c.got("Bert"), "");
}

TEST_F(Speech, InvisibleSpeakersAreShadowsButTheReviewKeepsTheirName) {
    c.user("Anna").visible = false;
    c.type("Anna", "who is there?");
    EXPECT_EQ(c.got("Bert"), coded("~FGA shadow asks: ~RSwho is there?\r\n"));
    // Her own copy says "You" and is the same as for a visible speaker.
    EXPECT_EQ(c.got("Anna"), coded("~FGYou ask:~RS who is there?\r\n"));
    EXPECT_EQ(lastReview(), "~FGAnna asks: ~RSwho is there?");

    c.type("Anna", ";lurks");
    EXPECT_EQ(c.got("Bert"), coded("A shadow lurks\r\n"));
    // An emote has no separate wording for its actor, so Anna sees herself as a shadow too. The
    // review still records her name.
    EXPECT_EQ(c.got("Anna"), coded("A shadow lurks\r\n"));
    EXPECT_EQ(lastReview(), "Anna lurks");

    // Only say and emote hide the name.
    c.type("Anna", ".think boo");
    EXPECT_EQ(c.gotPlain("Bert"), "Anna thinks .oO( boo )\r\n");
}

TEST_F(Speech, EmoteJoinsNameAndTextForTheWholeRoom) {
    struct Case {
        const char* line;
        const char* seen;
    };
    // A space is put between name and text unless the text begins with an apostrophe, as in
    // "Anna's happy". With "; shrugs" the typed space is added to that one, giving two. In ".e
    // ;nods" the extra ";" is dropped.
    const Case cases[] = {
        {";waves", "Anna waves"},
        {":grins", "Anna grins"},
        {".emote smiles", "Anna smiles"},
        {".e ;nods", "Anna nods"},
        {";'s happy", "Anna's happy"},
        {".emote    bows", "Anna    bows"}, // three spaces survive the command word
        {"; shrugs", "Anna  shrugs"},
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        const std::string seen = coded(std::string(k.seen) + "\r\n");
        EXPECT_EQ(c.got("Anna"), seen) << k.line;
        EXPECT_EQ(c.got("Bert"), seen) << k.line;
        EXPECT_EQ(c.got("Dave"), "") << k.line;
        EXPECT_EQ(lastReview(), k.seen) << k.line;
    }
}

TEST_F(Speech, EmoteRefusesNothingAndSpaces) {
    const std::string spaces = "So, erm... Whats with all the spaces?\r\n";
    struct Case {
        const char* line;
        std::string answer;
    };
    // A lone ";" after .emote is dropped as it is in front of a text, so nothing is left to show.
    // Three spaces before a word passed in the test above; eight are refused.
    const Case cases[] = {
        {";", "Emote what?\r\n"},
        {".emote", "Emote what?\r\n"},
        {".emote ;", "Emote what?\r\n"},
        {".emote         x", spaces}, // eight spaces before the x
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        EXPECT_EQ(c.got("Anna"), coded(k.answer)) << k.line;
        EXPECT_EQ(c.got("Bert"), "") << k.line;
    }
    c.catchUp();
    // Calls the command directly with a text of nothing but spaces after the ":". Three are enough
    // for a refusal here, since no word follows them. catchUp clears what is waiting first, so
    // only this answer is compared.
    runCommand(c.t.s, "emote", c.t.slotOf("Anna"), ":   ");
    EXPECT_EQ(c.got("Anna"), coded(spaces));
    EXPECT_EQ(lastReview(), "");
}

TEST_F(Speech, TellReachesOneUserAnywhere) {
    // Evelyn joins before Eve on purpose. "ev" fits both and goes to Evelyn, the first found;
    // "eve" also begins Evelyn's name, yet must reach Eve because it is her whole name.
    c.join("evelyn", 2, "Garden");
    c.join("eve", 2, "Garden");
    c.user("Dave").listening = false; // away in the editor: tells still arrive

    struct Case {
        const char* line;
        const char* target;
        const char* message;
    };
    // Case does not matter in the name, and neither does the room. In ".tell BERT  two" one space
    // ends the name and the other stays in the message.
    const Case cases[] = {
        {".tell be hello there", "Bert", "hello there"},
        {".t dave psst", "Dave", "psst"},
        {".tell eve hi", "Eve", "hi"},   // an exact name wins
        {".tell ev hi", "Evelyn", "hi"}, // else the first that begins so
        {".tell BERT  two", "Bert", " two"},
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        EXPECT_EQ(c.got(k.target),
                  coded("~FTAnna tells you: ~RS" + std::string(k.message) + "\r\n"))
            << k.line;
        EXPECT_EQ(c.got("Anna"), coded("~FTYou tell " + std::string(k.target) + ": ~RS" +
                                       std::string(k.message) + "\r\n"))
            << k.line;
        EXPECT_EQ(c.got("Cara"), "") << k.line;
    }
    // Tells are private, so the room's review must still be empty after all of them.
    EXPECT_EQ(lastReview(), "");
}

TEST_F(Speech, TellRefusals) {
    // Fred has an account but is not logged on, and gets the same answer as a name that does not
    // exist.
    c.t.makeAccount("fred", 2);
    struct Case {
        const char* line;
        const char* answer;
    };
    // Two spaces after .tell leave the name empty, which counts as wrong usage. "an" is completed
    // to Anna, so the test for talking to oneself has to look at the user found, not at the text
    // typed.
    const Case cases[] = {
        {".tell", "Usage: tell <user> <message>"},
        {".tell bert", "Usage: tell <user> <message>"},
        {".tell  bert hi", "Usage: tell <user> <message>"},
        {".tell zed hi", "That user is currently not online"},
        {".tell fred hi", "That user is currently not online"},
        {".tell anna hi", "Talking to yourself again?"},
        {".tell an hi", "Talking to yourself again?"},
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(k.answer) + "\r\n") << k.line;
        EXPECT_EQ(c.got("Bert"), "") << k.line;
    }
}

TEST_F(Speech, SaytoIsHeardByTheRoom) {
    c.type("Anna", ".sayto be mind the step");
    const std::string heard = coded("~FTAnna says (to Bert): ~RSmind the step\r\n");
    EXPECT_EQ(c.got("Bert"), heard);
    EXPECT_EQ(c.got("Cara"), heard);
    EXPECT_EQ(c.got("Anna"), coded("~FTYou say to Bert: ~RSmind the step\r\n"));
    EXPECT_EQ(c.got("Dave"), "");

    // Unlike .tell, this command accepts the speaker as target, and below it accepts an empty
    // message too.
    c.type("Anna", ".sayto anna me again");
    EXPECT_EQ(c.gotPlain("Bert"), "Anna says (to Anna): me again\r\n");
    EXPECT_EQ(c.gotPlain("Anna"), "You say to Anna: me again\r\n");

    c.type("Anna", ".sayto bert");
    EXPECT_EQ(c.gotPlain("Bert"), "Anna says (to Bert): \r\n");

    // Dave is online but in the Bar, and is told apart from a user who is not online. With no name
    // at all the answer is the one for an unknown user, not a usage line.
    const std::pair<const char*, const char*> refusals[] = {
        {".sayto dave hi", "Dave is not in this room"},
        {".sayto zed hi", "User is not online at the moment"},
        {".sayto", "User is not online at the moment"},
    };
    for (const auto& [line, answer] : refusals) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
        EXPECT_EQ(c.got("Bert"), "") << line;
        EXPECT_EQ(c.got("Dave"), "") << line;
    }
}

TEST_F(Speech, PemoteGoesToOneUserOnly) {
    // Sent across rooms: Dave is in the Bar. Sender and target get different tags, "(=>Dave)" and
    // "(Private)", before the same text.
    c.type("Anna", ".pemote da waves across the room");
    EXPECT_EQ(c.got("Anna"), coded("~FG(=>Dave)~RS Anna waves across the room\r\n"));
    EXPECT_EQ(c.got("Dave"), coded("~FG(Private)~RS Anna waves across the room\r\n"));
    EXPECT_EQ(c.got("Bert"), "");

    c.type("Anna", ".pemote anna hugs herself");
    // As both sender and target Anna receives both copies, the sender's first.
    EXPECT_EQ(c.got("Anna"), coded("~FG(=>Anna)~RS Anna hugs herself\r\n") +
                                 coded("~FG(Private)~RS Anna hugs herself\r\n"));

    const std::pair<const char*, const char*> refusals[] = {
        {".pemote dave", "Usage: pemote <user> <message>"},
        {".pemote", "Usage: pemote <user> <message>"},
        {".pemote zed hi", "User is not online at the moment"},
    };
    for (const auto& [line, answer] : refusals) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
        EXPECT_EQ(c.got("Dave"), "") << line;
    }
}

TEST_F(Speech, MutterIsHeardByAllButTheNamedUser) {
    c.type("Anna", ".mutter be snores");
    const std::string heard =
        coded("~FTAnna mutters: ~RSsnores ~FY(To all but ~OLBert~RS~FY)~RS\r\n");
    // Anna gets the very line the room gets, with no "You" form. Only the user named in it is left
    // out.
    EXPECT_EQ(c.got("Anna"), heard);
    EXPECT_EQ(c.got("Cara"), heard);
    EXPECT_EQ(c.got("Bert"), "");
    EXPECT_EQ(c.got("Dave"), "");

    // The last two cases differ in their reason: "an" finds Anna herself, while Dave is found but
    // stands in another room. Cara is the one checked because she heard the mutter that worked.
    const std::pair<const char*, const char*> refusals[] = {
        {".mutter bert", "Usage: mutter <user> <message>"},
        {".mutter zed psst", "User is not online at the moment"},
        {".mutter an psst",
         "Talking about yourself behind your own back is rather silly, is it not?"},
        {".mutter dave psst", "Dave is not in this room"},
    };
    for (const auto& [line, answer] : refusals) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
        EXPECT_EQ(c.got("Cara"), "") << line;
    }
}

TEST_F(Speech, ShoutAndSemoteReachEveryListeningUser) {
    // Puts Cara in the editor with listening off. Shouts and shouted emotes pass her by, whereas a
    // tell reaches a user in this state and so does a broadcast.
    UserSlot& cara = c.user("Cara");
    cara.stage = stageEditor;
    cara.listening = false;

    c.type("Anna", ".shout hello all");
    EXPECT_EQ(c.got("Anna"), coded("~OLYou shout: ~RShello all\r\n"));
    EXPECT_EQ(c.got("Bert"), coded("~OLAnna shouts: ~RShello all\r\n"));
    EXPECT_EQ(c.got("Dave"), coded("~OLAnna shouts: ~RShello all\r\n"));
    EXPECT_EQ(c.got("Cara"), "");

    c.type("Anna", ".semote dances");
    for (const char* name : {"Anna", "Bert", "Dave"})
        EXPECT_EQ(c.got(name), coded("~OL!!~RS Anna dances\r\n")) << name;
    EXPECT_EQ(c.got("Cara"), "");

    c.type("Anna", ".shout");
    EXPECT_EQ(c.gotPlain("Anna"), "Usage: shout <message>\r\n");
    // After two spaces the text begins with a space, and .semote treats that as no text at all.
    // .say accepts such a line and keeps the space.
    c.type("Anna", ".semote  x");
    EXPECT_EQ(c.gotPlain("Anna"), "Usage: semote <emotion>\r\n");
    EXPECT_EQ(c.got("Dave"), "");
}

TEST_F(Speech, RoomSpeechStaysInTheRoom) {
    struct Case {
        const char* line;
        std::string speaker; // what Anna gets
        std::string room;    // what Bert gets
    };
    // The ~RS after the thought ends any colour the text itself has opened, so it cannot run on
    // into the closing bracket. A song is followed by ~FT instead, which colours the second note
    // like the first.
    const Case cases[] = {
        {".sing la la", coded("~FGAnna sings: ~FTo/~ ~RSla la~FT o/~\r\n"),
         coded("~FGAnna sings: ~FTo/~ ~RSla la~FT o/~\r\n")},
        {".think hmm", coded("You think .oO( hmm ~RS)\r\n"),
         coded("Anna thinks .oO( hmm ~RS)\r\n")},
        {".show 42", coded("~OL~FTType--> ~RS42\r\n"), coded("~OL~FTType--> ~RS42\r\n")},
        {".echo hello", "", ""},
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        EXPECT_EQ(c.got("Anna"), k.speaker) << k.line;
        EXPECT_EQ(c.got("Bert"), k.room) << k.line;
        EXPECT_EQ(c.got("Dave"), "") << k.line;
    }
}

TEST_F(Speech, UsageMessages) {
    // For .think and .show a text that begins with a space counts as missing. Bert's empty output
    // shows that the refusal comes before anything is sent.
    const std::pair<const char*, const char*> cases[] = {
        {".sing", "Usage: sing <lyrics>"},       {".think", "Usage: think <thought>"},
        {".think  x", "Usage: think <thought>"}, {".show", "Usage: show <text>"},
        {".show  x", "Usage: show <text>"},      {".echo", "Usage: echo <text>"},
    };
    for (const auto& [line, answer] : cases) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
        EXPECT_EQ(c.got("Bert"), "") << line;
    }
}

TEST_F(Speech, MuzzledUsersAreRefusedOnlyWhereTheCommandTestsIt) {
    // The list below includes the broadcasts, which need a higher rank; without it they would be
    // refused for that and not for the muzzle.
    c.user("Anna").rank = 4;
    c.user("Anna").muzzled = true;
    const std::string muzzled = "You are muzzled and can not do this\r\n";
    struct Case {
        const char* line;
        std::string answer; // "" when the command goes ahead
    };
    const Case cases[] = {
        {"hello", muzzled},
        {".tell bert hi", muzzled},
        {".sing la", muzzled},
        {".wake bert", muzzled},
        {".echo hi", muzzled},
        {".show hi", muzzled},
        {".think hi", muzzled},
        {".bcast hi", muzzled},
        {".bbcast hi", muzzled},
        {".shout hi", "You are muzzled and cannot shout\r\n"},
        {".semote hi", "You are muzzled and cannot shout emotes\r\n"},
        {";waves", ""},
        {".sayto bert hi", ""},
        {".pemote bert hi", ""},
        {".mutter cara hi", ""},
    };
    for (const Case& k : cases) {
        c.type("Anna", k.line);
        // Both outputs are taken in every round, even where only one is checked, so that nothing
        // is left over for the next case.
        const std::string got = c.gotPlain("Anna");
        const std::string bert = c.got("Bert");
        if (k.answer.empty()) {
            // For the commands that go ahead it is enough that Bert hears something. The mutter
            // names Cara for this reason: with Bert as its target he would hear nothing.
            EXPECT_NE(bert, "") << k.line;
        } else {
            EXPECT_EQ(got, k.answer) << k.line;
            EXPECT_EQ(bert, "") << k.line;
        }
    }
    // The emote is the last line recorded, although three more commands went through after it:
    // .sayto, .pemote and .mutter do not write to the review. Nor did the refused lines before it
    // replace anything.
    EXPECT_EQ(lastReview(), "Anna waves");
}

TEST_F(Speech, WakeRingsOneUser) {
    c.type("Anna", ".wake be");
    // \x07 is the terminal bell, sent after the text and before the line end.
    EXPECT_EQ(c.got("Bert"), coded("~BR~OL~FWFrom: Anna >>>WAKE UP<<<\x07\r\n"));
    EXPECT_EQ(c.got("Anna"), coded("Wake up call sent\r\n"));

    // Zed has given a name but no password. He is recognised and reported as not online, while
    // "nobody" matches no one and gets the usage line.
    auto zed = c.t.connect();
    zed->type("zed"); // a name typed at the prompt, not logged on
    const std::pair<const char*, const char*> refusals[] = {
        {".wake bert now", "Usage: wake <username>"}, {".wake", "Usage: wake <username>"},
        {".wake nobody", "Usage: wake <username>"},   {".wake zed", "That user is not online"},
        {".wake anna", "You cannot wake yourself"},
    };
    for (const auto& [line, answer] : refusals) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
        EXPECT_EQ(c.got("Bert"), "") << line;
    }
}

TEST_F(Speech, BroadcastsReachEveryLoggedOnUserEvenInTheEditor) {
    c.user("Anna").rank = 4;
    UserSlot& cara = c.user("Cara");
    // The same state in which Cara missed the shouts; a broadcast must reach her all the same.
    cara.stage = stageEditor;
    cara.listening = false;
    auto stranger = c.t.connect();
    // Drops the greeting, so that the empty output below means the broadcast passed this
    // connection by.
    stranger->takePlain();

    c.type("Anna", ".bcast hear ye");
    const std::string banner = coded("~OL~FR--< ~RS~OLhear ye~OL~FR >--\r\n");
    for (const char* name : {"Anna", "Bert", "Cara", "Dave"}) EXPECT_EQ(c.got(name), banner);
    EXPECT_EQ(stranger->takePlain(), "");

    c.type("Anna", ".bbcast wake up");
    // The same banner with the bell in front of it, before the first colour code.
    const std::string belled = "\x07" + coded("~OL~FR--< ~RS~OLwake up~OL~FR >--\r\n");
    for (const char* name : {"Anna", "Bert", "Cara", "Dave"}) EXPECT_EQ(c.got(name), belled);

    c.type("Anna", ".bcast");
    EXPECT_EQ(c.gotPlain("Anna"), "Usage: bcast <message>\r\n");
    c.type("Anna", ".bbcast  x");
    EXPECT_EQ(c.gotPlain("Anna"), "Usage: bbcast <message>\r\n");
    // One rank lower the command is answered as if it did not exist, with no hint about rank.
    c.user("Anna").rank = 3;
    c.type("Anna", ".bbcast hi");
    EXPECT_EQ(c.gotPlain("Anna"), "Invalid command\r\n");
    EXPECT_EQ(c.got("Bert"), "");
}

// Adds a higher rank for Anna and one picture to the Speech setup, which has to run first because
// her slot must exist before its rank is set.
class Pictures : public Speech {
protected:
    void SetUp() override {
        Speech::SetUp();
        c.user("Anna").rank = 3;
        // The two lines end differently, \r\n and \n. The tests expect \r\n after both, so the
        // line ends are made equal on the way out.
        writeTextFile(c.t.path("Pictures/frog.TXT"), "  @..@\r\n (----)\n");
    }
    // Builds the expected list: a boxed heading, the colour of the first row, then the rows and a
    // blank line. Breaks and colour changes between rows are passed in as further elements.
    std::string listing(const std::vector<std::string>& rows) {
        std::string text = boxLine("Available Pictures", "~FR", "~FG", "~FY") + "~FT";
        for (const std::string& row : rows) text += row;
        return text + "\r\n\r\n";
    }
};

TEST_F(Pictures, PictureShowsTheRoomAndPreviewOnlyTheActor) {
    c.type("Anna", ".picture frog");
    const std::string shown =
        coded("~BB~FT Anna shows a picture to the room ~RS\r\n\r\n  @..@\r\n (----)\r\n");
    EXPECT_EQ(c.got("Anna"), shown);
    EXPECT_EQ(c.got("Bert"), shown);
    EXPECT_EQ(c.got("Dave"), "");

    // The name is found whatever its case, although the file is called frog.TXT.
    c.type("Anna", ".preview FROG");
    EXPECT_EQ(c.got("Anna"), coded("  @..@\r\n (----)\r\n"));
    EXPECT_EQ(c.got("Bert"), "");

    // Slash, star and dot are refused in a name. This keeps a request inside the picture folder,
    // and it also means that the extension is not to be typed.
    for (const char* line : {".picture ../frog", ".preview fr*g", ".picture frog.TXT"}) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), "Illegal picture name\r\n") << line;
        EXPECT_EQ(c.got("Bert"), "") << line;
    }
}

TEST_F(Pictures, LongPicturesArriveInPieces) {
    std::string file;
    std::vector<std::string> lines;
    for (int i = 1; i <= 40; ++i) {
        // The padded number keeps all lines equally long: 7 characters, 23 equals signs and the
        // line end make 32.
        lines.push_back("line " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                        std::string(23, '='));
        file += lines.back() + "\r\n";
    }
    writeTextFile(c.t.path("Pictures/long.TXT"), file);
    auto joined = [&](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) text += lines[i] + "\r\n";
        return text;
    };
    // Passes for the server's sockets and keeps the writes to each connection apart, which a
    // client's collected output would not show.
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    const int anna = c.client("Anna").conn();
    const int bert = c.client("Bert").conn();

    // 32 characters a line: a piece is sent once it holds 726 or more.
    c.type("Anna", ".preview long");
    // 22 lines hold 704 characters, still below 726, so the 23rd is added and 736 are sent. The
    // other 17 lines go out as the second piece.
    ASSERT_EQ(recorder.writes[anna].size(), 2u);
    EXPECT_EQ(stripTerminalCodes(recorder.writes[anna][0]), joined(0, 23));
    EXPECT_EQ(stripTerminalCodes(recorder.writes[anna][1]), joined(23, 40));

    recorder.writes.clear();
    c.type("Anna", ".picture long");
    ASSERT_EQ(recorder.writes[bert].size(), 2u);
    // The heading counts as well. Its 38 visible characters and 22 lines make 742, so the first
    // piece is full one line earlier than in the preview.
    EXPECT_EQ(stripTerminalCodes(recorder.writes[bert][0]),
              " Anna shows a picture to the room \r\n\r\n" + joined(0, 22));
    EXPECT_EQ(stripTerminalCodes(recorder.writes[bert][1]), joined(22, 40));
    EXPECT_EQ(recorder.writes[anna], recorder.writes[bert]);
    // The recorder is a local object and is gone before the fixture is torn down, so the server
    // must be given its own sockets back.
    c.t.s.platform.sockets = &c.t.sockets;
}

TEST_F(Pictures, WithoutAKnownNameThePicturesAreListed) {
    for (const char* name : {"moon", "heron", "boat"})
        writeTextFile(c.t.path("Pictures/" + std::string(name) + ".TXT"), "x\r\n");
    // Sorted by name, not in the order in which the files were written, and padded to 14
    // characters each.
    const std::string expected =
        coded(listing({"boat          frog          heron         moon          "}));
    // No name and an unknown name both give the list. "Heronry" shows that a name which merely
    // begins with a known one does not match it.
    for (const char* line : {".picture", ".preview nosuch", ".picture Heronry"}) {
        c.type("Anna", line);
        EXPECT_EQ(c.got("Anna"), expected) << line;
        EXPECT_EQ(c.got("Bert"), "") << line;
    }
}

TEST_F(Pictures, ListRowsAlternateColoursAndLongListsArriveInPieces) {
    std::vector<std::string> names;
    for (char a = 'a'; a <= 'l'; ++a) names.push_back(std::string("pic") + a);
    // The extension is in small letters here and in capitals elsewhere; both count as pictures.
    for (const std::string& name : names)
        writeTextFile(c.t.path("Pictures/" + name + ".txt"), "x\r\n");
    // Frog would come first in the sorted list and shift the twelve names out of the rows expected
    // below.
    std::filesystem::remove(c.t.path("Pictures/frog.TXT"));
    auto row = [&](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) text += padText(names[i], 14);
        return text;
    };
    c.type("Anna", ".preview");
    // Five names fit in a row, so twelve make rows of 5, 5 and 2. The colour changes from ~FT to
    // ~RS and back with each new row.
    EXPECT_EQ(c.got("Anna"),
              coded(listing({row(0, 5), "\r\n~RS", row(5, 10), "\r\n~FT", row(10, 12)})));

    // Together with the twelve above this makes 72 names of 14 characters, 1008 in all, which is
    // too much for a single piece.
    for (int i = 0; i < 60; ++i)
        writeTextFile(c.t.path("Pictures/many" + std::to_string(i) + ".TXT"), "x\r\n");
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    c.type("Anna", ".preview");
    const auto& pieces = recorder.writes[c.client("Anna").conn()];
    EXPECT_EQ(pieces.size(), 2u);
    // The pieces are joined before the search, so a name cut in two at the border would still be
    // found.
    std::string all;
    for (const std::string& piece : pieces) all += stripTerminalCodes(piece);
    EXPECT_NE(all.find("many59"), std::string::npos);
    EXPECT_NE(all.find("picl"), std::string::npos);
    c.t.s.platform.sockets = &c.t.sockets;
}

TEST_F(Pictures, EmptyFoldersSayWhyNothingIsListed) {
    std::filesystem::remove(c.t.path("Pictures/frog.TXT"));
    c.type("Anna", ".picture");
    EXPECT_EQ(c.gotPlain("Anna"), "There are no pictures on this server\r\n");
    // A file with an extension but nothing before it. The folder is no longer empty, yet it holds
    // no name to list, and the message differs accordingly.
    writeTextFile(c.t.path("Pictures/.txt"), "x\r\n");
    c.type("Anna", ".picture");
    EXPECT_EQ(c.gotPlain("Anna"), "No pictures were found\r\n");
}

TEST_F(Speech, ClearlineDropsOnlyConnectionsThatHaveNotLoggedOn) {
    c.user("Anna").rank = 4;
    auto stranger = c.t.connect();
    // Looked up after the connection is made, since that is what puts a slot at the logon stage.
    const int line = loginSlot();
    ASSERT_NE(line, 0);
    stranger->takePlain();
    c.type("Anna", ".clearline " + std::to_string(line));
    EXPECT_EQ(c.gotPlain("Anna"), "Clearing line " + std::to_string(line) + "\r\n");
    EXPECT_EQ(stranger->takePlain(), "Your line is being cleared\r\n");
    EXPECT_TRUE(stranger->closedByServer());

    const std::pair<std::string, std::string> refusals[] = {
        {".clearline", "Ussage: clearline <line>"},
        {".clearline 1 2", "Ussage: clearline <line>"},
        {".clearline  2", "Ussage: clearline <line>"},
        {".clearline x1", "Enter a line number only"},
        {".clearline -1", "Enter a line number only"},
        {".clearline 0", "Invalid line"},
        {".clearline 000", "Invalid line"},
        {".clearline 99", "Invalid line"},
        {".clearline 99999999999999999999999", "Invalid line"},
        {".clearline 2", "You cannot clear the line of a logged in user"},
        {".clearline 0001", "You cannot clear the line of a logged in user"},
    };
    for (const auto& [typed, answer] : refusals) {
        c.type("Anna", typed);
        EXPECT_EQ(c.gotPlain("Anna"), answer + "\r\n") << typed;
    }
    // Repeated with the codes left in, because the plain comparison above cannot show that
    // "number" is coloured.
    c.type("Anna", ".clearline x");
    EXPECT_EQ(c.got("Anna"), coded("Enter a line ~FYnumber~RS only\r\n"));
    EXPECT_EQ(c.got("Bert"), "");
}

} // namespace
