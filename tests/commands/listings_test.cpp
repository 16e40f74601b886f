// Review buffers and the listings: exact texts, who sees whom, and long
// listings in pieces.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "accounts/userfile.h"
#include "commands/chat.h"
#include "core/columns.h"
#include "core/times.h"
#include "rooms/roomtable.h"

namespace {

// The count must not be negative: it would turn into a huge size and the string constructor would
// throw. Callers that subtract lengths have to keep their texts short enough.
std::string spaces(int n) {
    return std::string(n, ' ');
}

// Pieces are joined so that a test can look for whole rows without knowing where the listing was
// split.
std::string joinedPlain(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += stripTerminalCodes(piece);
    return text;
}

// Anna, Bert and Cara in the Lobby, Dave in the Bar; members may gatecrash.
class Listings : public ::testing::Test {
protected:
    // The level is set to Wizard, rank 4, which is why a test raises Anna to 4 before she reads
    // another room's buffer.
    explicit Listings(std::string_view settings = "gatecrash_level = Wizard\r\n") : c(settings) {}
    void SetUp() override {
        // The order of joining fixes the slots, and with them the row order of .who and the line
        // numbers 1 to 4 that .people shows.
        for (const char* name : {"anna", "bert", "cara"}) c.join(name);
        c.join("dave", 2, "Bar");
    }
    Chat c;
};

TEST_F(Listings, ReviewListsTheLastFifteenLinesOldestFirst) {
    for (int i = 1; i <= 16; ++i) c.type("Anna", "line " + std::to_string(i));
    c.type("Dave", "cheers");
    c.type("Anna", ".review");
    std::string lines;
    for (int i = 2; i <= 16; ++i) lines += "~FGAnna says: ~RSline " + std::to_string(i) + "\r\n";
    EXPECT_EQ(c.got("Anna"), coded("~BB~FG Review buffer for the Lobby \r\n") +
                                 coded(lines + "~BB~FG End of review buffer for the Lobby \r\n"));

    // Clearing empties the buffer of Anna's own room. Dave's review further down shows that the
    // Bar's buffer is untouched.
    c.type("Anna", ".cbuff");
    EXPECT_EQ(c.gotPlain("Anna"), "Review buffer cleared\r\n");
    c.type("Anna", ".review");
    EXPECT_EQ(c.gotPlain("Anna"),
              " Review buffer for the Lobby \r\n\r\n End of review buffer for the Lobby \r\n");
    c.type("Dave", ".review");
    EXPECT_EQ(c.gotPlain("Dave"), " Review buffer for the Bar \r\nDave says: cheers\r\n"
                                  " End of review buffer for the Bar \r\n");
}

TEST_F(Listings, OtherRoomsNeedTheGatecrashLevel) {
    c.type("Dave", "cheers");
    // Below the gatecrash level a known room gets the usage text, even by a prefix or when it is
    // one's own. The jail is answered like a room that does not exist.
    const std::pair<const char*, const char*> refusals[] = {
        {".review ba", "Usage: review"},
        {".review lobby", "Usage: review"}, // even one's own room, named
        {".review nowhere", "There is no such room"},
        {".review jail", "There is no such room"},
    };
    for (const auto& [line, answer] : refusals) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), std::string(answer) + "\r\n") << line;
    }
    c.user("Anna").rank = 4;
    c.type("Anna", ".review ba");
    EXPECT_EQ(c.gotPlain("Anna"), " Review buffer for the Bar \r\nDave says: cheers\r\n"
                                  " End of review buffer for the Bar \r\n");
    // At rank 1 the command itself is out of reach, and the answer is the one for an invalid
    // command.
    c.user("Anna").rank = 1;
    c.type("Anna", ".review");
    EXPECT_EQ(c.gotPlain("Anna"), "Invalid command\r\n");
}

TEST(ReviewBuffers, ARoomNamedAsThePrefixOfAnEarlierOneKeepsItsOwnBuffer) {
    Chat c;
    // Barn stands before Bar in the file. A lookup that took the first room beginning with "Bar"
    // would put Anna's lines into Barn's buffer, and Bert's clearing would then wipe them.
    writeTextFile(c.t.path("Rooms/Rooms.S"),
                  "[ROOM Lobby]\r\n[Exits]\r\nBarn\r\nBar\r\n[END ROOM]\r\n"
                  "[ROOM Barn]\r\n[Exits]\r\nLobby\r\n[END ROOM]\r\n"
                  "[ROOM Bar]\r\n[Exits]\r\nLobby\r\n[END ROOM]\r\n");
    ASSERT_TRUE(loadRooms(c.t.s));
    c.join("anna", 2, "Bar");
    c.join("bert", 2, "Barn");
    c.type("Anna", "in the bar");
    // Emotes go into the review buffer as well as speech.
    c.type("Anna", ";waves");
    c.type("Bert", "in the barn");
    c.type("Anna", ".review");
    EXPECT_EQ(c.gotPlain("Anna"), " Review buffer for the Bar \r\nAnna says: in the bar\r\n"
                                  "Anna waves\r\n End of review buffer for the Bar \r\n");
    c.type("Bert", ".cbuff");
    c.type("Anna", ".review");
    EXPECT_NE(c.gotPlain("Anna").find("Anna waves"), std::string::npos);
}

TEST_F(Listings, WhoListsEveryoneInAlternatingRows) {
    // The last column shows minutes on and minutes idle: 600 seconds become 10, while idle is
    // already counted in minutes.
    c.user("Anna").wasonfor = 600;
    UserSlot& bert = c.user("Bert");
    bert.rank = 4;
    bert.desc = "likes herons";
    bert.idle = 3;
    c.user("Cara").rank = 1;
    c.type("Anna", ".who");
    // Name and description fill 40 columns, the width of the "Name" heading with its 36 blanks.
    // Odd rows are cyan, and their closing ~RS comes after the line end, so it stands at the start
    // of the next row.
    const std::string expected =
        "\r\n" + ruleLine() + "~FMCurrent users on Sunday 20th December 2026 at 14:05\r\n" +
        "~FYName" + spaces(36) + "Rank      Room           Tm/Id\r\n" + ruleLine() +
        "~FT  ~RS~FTAnna is new here~RS~FT" + spaces(22) + "Member    Lobby          10/0\r\n~RS" +
        "  ~RSBert likes herons~RS" + spaces(21) + "Wizard    Lobby          0/3\r\n" +
        "~FT  ~RS~FTCara is new here~RS~FT" + spaces(22) + "Newbie    Lobby          0/0\r\n~RS" +
        "  ~RSDave is new here~RS" + spaces(22) + "Member    Bar            0/0\r\n" + ruleLine() +
        "\r\n";
    EXPECT_EQ(c.got("Anna"), coded(expected));

    // The single character "@" is a short form of .who.
    c.type("Anna", "@");
    EXPECT_EQ(c.got("Anna"), coded(expected));
}

TEST_F(Listings, WhoShowsInvisibleUsersToTheirEqualsAndMarksVisitors) {
    c.user("Bert").rank = 4;
    c.user("Bert").visible = false;
    struct Case {
        int rank;
        bool seesBert;
    };
    // Bert is invisible at rank 4, so ranks 2 and 3 must miss him while 4 and 5 see him with a
    // star. Cara is looked for in each round to show that the rest of the list stays.
    for (const Case& k : {Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}}) {
        c.user("Anna").rank = k.rank;
        c.type("Anna", ".who");
        const std::string out = c.got("Anna");
        EXPECT_EQ(out.find(coded("~FR *~RSBert is new here~RS")) != std::string::npos, k.seesBert)
            << k.rank;
        EXPECT_NE(out.find("Cara is new here"), std::string::npos) << k.rank;
    }

    // Anna still has rank 5 from the last round, so she sees invisible Dave. Visitors are marked
    // "@", and the star joins it when they are invisible as well.
    c.user("Cara").remote = true;
    c.user("Dave").remote = true;
    c.user("Dave").visible = false;
    c.type("Anna", ".who");
    const std::string out = c.got("Anna");
    EXPECT_NE(out.find(coded("~FT~FR@ ~RS~FTCara is new here")), std::string::npos);
    EXPECT_NE(out.find(coded("~FR@*~RSDave is new here")), std::string::npos);
}

TEST(Dates, WhoAndTimeWriteTheOrdinalOfTheDay) {
    Chat c;
    c.join("anna");
    struct Case {
        int day, hour, minute;
        const char* date;
    };
    // 12 takes "th" although it ends in 2, while 22 takes "nd" and 1 takes "st". The times check
    // that hours and minutes keep two digits, midnight included.
    const Case cases[] = {
        {12, 9, 3, "Saturday 12th December 2026 at 09:03"},
        {22, 23, 59, "Tuesday 22nd December 2026 at 23:59"},
        {1, 0, 0, "Tuesday 1st December 2026 at 00:00"},
    };
    for (const Case& k : cases) {
        c.t.clock.set(localSecondsOf(2026, 12, k.day, k.hour, k.minute, 0));
        c.type("Anna", ".time");
        EXPECT_EQ(c.got("Anna"), coded("~OL~FTTime: ~RS" + std::string(k.date) + "\r\n"));
        c.type("Anna", ".who");
        EXPECT_NE(c.gotPlain("Anna").find("Current users on " + std::string(k.date) + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(Listings, PeopleShowsEveryConnection) {
    UserSlot& anna = c.user("Anna");
    anna.rank = 4;
    anna.wasonfor = 600;
    c.user("Bert").idle = 3;
    c.user("Bert").visible = false;
    c.user("Bert").listening = false;
    c.user("Cara").rank = 1;
    c.user("Cara").remote = true;
    // A visitor's site is found through the link whose linkSocket equals his homeLink, here 77, so
    // the name of that link appears in place of an address.
    c.user("Cara").homeLink = 77;
    netlinks(c.t.s).resize(2);
    netlinks(c.t.s)[1].name = "Elsewhere";
    netlinks(c.t.s)[1].linkSocket = 77;
    // These two never finish logging on: the first is still asked for a name, the second has given
    // one and is at the password. Both must stay in scope, or their rows would have no connection
    // behind them.
    auto atName = c.t.connect();
    auto atPassword = c.t.connect();
    atPassword->type("yolanda");

    c.type("Anna", ".people");
    const std::string expected =
        boxLine("People", "~FY", "~FB", "~RS") +
        "~FY~OLName            Level Line Ignall Vis Idle Mins Site/Service\r\n" +
        "~FTAnna            Wizar 1    Yes    No  0    10   127.0.0.1\r\n" +
        "~FWBert            Membe 2    No     Yes 3    0    127.0.0.1\r\n" +
        "~FTCara            Newbi N/A  Yes    No  0    0    Elsewhere\r\n" +
        "~FWDave            Membe 4    Yes    No  0    0    127.0.0.1\r\n" +
        "~FY~OL[Login Stage 1] ----- 5    ------ --- ---- 0    127.0.0.1\r\n" +
        "~FY~OL[Login Stage 2] ----- 6    ------ --- ---- 0    127.0.0.1\r\n" +
        boxLine("", "~FY", "~FB", "~RS");
    EXPECT_EQ(c.got("Anna"), coded(expected));

    c.user("Anna").rank = 2;
    c.type("Anna", ".people");
    EXPECT_EQ(c.gotPlain("Anna"), "Invalid command\r\n");
}

TEST(ManyUsers, LongListingsArriveInPiecesThatEndWithARow) {
    Chat c;
    std::vector<std::string> names;
    // Twenty-four users, Reeda to Reedx, make both listings long enough for at least three writes.
    for (char letter = 'a'; letter < 'a' + 24; ++letter) {
        names.push_back(std::string("Reed") + letter);
        c.join(names.back(), 2);
    }
    c.user("Reeda").rank = 5;
    // The recorder takes the place of the sockets and keeps each write apart, which the client's
    // joined output would not show.
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    const int conn = c.client("Reeda").conn();
    for (const char* line : {".who", ".people"}) {
        recorder.writes.clear();
        c.type("Reeda", line);
        const auto& pieces = recorder.writes[conn];
        EXPECT_GE(pieces.size(), 3u) << line;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            // A piece is sent only once it has passed 725 characters. The last one is left out of
            // the loop because it holds whatever remains.
            EXPECT_GT(pieces[i].size(), 725u) << line;
            // A cyan row's closing colour restore follows its line end.
            const std::string plain = stripTerminalCodes(pieces[i]);
            EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n") << line;
        }
        const std::string all = joinedPlain(pieces);
        // The blank after the name makes sure that the name arrived in full.
        for (const std::string& name : names)
            EXPECT_NE(all.find(name + " "), std::string::npos) << line << " " << name;
    }
    // The recorder is destroyed before the Chat it serves, so the server must get its own sockets
    // back first.
    c.t.s.platform.sockets = &c.t.sockets;
}

TEST_F(Listings, RanksCountTheCommandsOfEachLevel) {
    c.type("Anna", ".ranks");
    // The first number is a running total and the second the level's own share: 8 and 22 give 30,
    // and 31 more give 61. A new command changes its own level and the totals of those above it.
    // The cyan row marks Anna's rank.
    const std::string expected = "\r\n~FTRanks at Testmarrow\r\n~FR" + std::string(54, '-') +
                                 "~RS\r\n"
                                 "Jailbird   : Lev  0  : 8   cmds total :  8 this level\r\n"
                                 "Newbie     : Lev  1  : 30  cmds total :  22 this level\r\n"
                                 "~FTMember     : Lev  2  : 61  cmds total :  31 this level~RS\r\n"
                                 "Helper     : Lev  3  : 86  cmds total :  25 this level\r\n"
                                 "Wizard     : Lev  4  : 102 cmds total :  16 this level\r\n"
                                 "God        : Lev  5  : 111 cmds total :  9 this level\r\n\r\n";
    EXPECT_EQ(c.got("Anna"), coded(expected));
}

// Names are set flush right in columns of 12, so none may be longer than that.
std::string right12(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += spaces(12 - static_cast<int>(name.size())) + name;
    return text;
}

TEST_F(Listings, CommandsListTheLevelsUpToTheUsersOwn) {
    c.user("Anna").rank = 0;
    // Five commands fit on a row. Further rows of a level are indented by 12 columns, the width of
    // the rank name, so "suicide" stands under "quit".
    const std::string expected = "\r\n" + ruleLine() + "~FRJailbird    ~RS~FT" +
                                 right12({"quit", "emote", "say", "commands", "help"}) + "\r\n" +
                                 spaces(12) + right12({"suicide", "charecho", "rules"}) + "\r\n" +
                                 ruleLine() + "Total of ~FM~OL8~RS commands.\r\n\r\n";
    // Help without a topic gives the same list as the command itself.
    for (const char* line : {".commands", ".c", ".help"}) {
        c.type("Anna", line);
        EXPECT_EQ(c.got("Anna"), coded(expected)) << line;
    }
}

TEST_F(Listings, TheWholeCommandListArrivesInPiecesOneRowPerLevel) {
    c.user("Anna").rank = 5;
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    c.type("Anna", ".commands");
    const auto& pieces = recorder.writes[c.client("Anna").conn()];
    EXPECT_GE(pieces.size(), 2u);
    const std::string all = joinedPlain(pieces);
    // The line end in front and the padding to 12 columns behind show that the rank name opens a
    // row of its own and is not a word inside another.
    for (const char* rank : {"Jailbird", "Newbie", "Member", "Helper", "Wizard", "God"})
        EXPECT_NE(all.find("\r\n" + std::string(rank) + spaces(12 - std::strlen(rank))),
                  std::string::npos)
            << rank;
    // The 25 Helper commands fill five rows; the Wizard row still starts a line.
    EXPECT_EQ(all.find("\r\n" + spaces(12) + "\r\n"), std::string::npos);
    // The total equals the running total of rank 5 in .ranks, so both tests need changing when a
    // command is added.
    EXPECT_NE(all.find("\r\nTotal of 111 commands.\r\n\r\n"), std::string::npos);
    c.t.s.platform.sockets = &c.t.sockets;
}

TEST_F(Listings, HelpShowsThePageOfATopicInAnyCase) {
    // The last line ends in a bare line feed on purpose. The page goes out one line per write, and
    // that line must arrive with a full line end like the others.
    writeTextFile(c.t.path("Help/say.HF"), "~FTsay~RS - talk\r\nUsage: .say <text>\n");
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    const int conn = c.client("Anna").conn();
    for (const char* line : {".help say", ".help Say", ".h SAY"}) {
        recorder.writes.clear();
        c.type("Anna", line);
        const std::vector<std::string> expected = {coded("~FTsay~RS - talk\r\n"),
                                                   coded("Usage: .say <text>\r\n")};
        EXPECT_EQ(recorder.writes[conn], expected) << line;
    }
    c.t.s.platform.sockets = &c.t.sockets;
}

TEST_F(Listings, HelpRefusesTopicsThatAreNoPageName) {
    // The secret page really exists, so a topic that got out of the help folder would show its
    // text and not just a missing page.
    writeTextFile(c.t.path("Misc/Secret.HF"), "secret\r\n");
    writeTextFile(c.t.path("Help/say.HF"), "say page\r\n");
    const std::string cant = "Im afraid I cant do that\r\n";
    const std::string none = "There is no help available on that topic\r\n";
    // Dots, slashes, backslashes and colons are refused outright, and so is a second word that
    // holds them. A star is no wildcard: "sa*" does not find the page for "say".
    const std::pair<const char*, std::string> cases[] = {
        {".help ../Misc/Secret", cant}, {".help a/b", cant},    {".help ..\\Misc\\Secret", cant},
        {".help c:say", cant},          {".help say.HF", cant}, {".help say ../Misc/Secret", cant},
        {".help nothing", none},        {".help sa*", none},    {".help say-", none},
    };
    for (const auto& [line, answer] : cases) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), answer) << line;
    }
}

TEST_F(Listings, VersionNamesTheProgram) {
    c.type("Anna", ".version");
    const std::string out = c.got("Anna");
    const std::string head = coded("\r\n~OL~LI~FTFenmarrow Version 1.0.0~RS\r\n");
    EXPECT_EQ(out.substr(0, head.size()), head);
    const std::string plain = stripTerminalCodes(out);
    // The heading, the number of lines and the closing blank line are pinned, while the wording in
    // between may change without touching this test.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 5);
    EXPECT_EQ(plain.substr(plain.size() - 4), "\r\n\r\n");
}

TEST_F(Listings, RulesArriveItemByItem) {
    c.type("Anna", ".rules");
    EXPECT_EQ(c.got("Anna"), coded("Be kind\r\nbe brief\r\nNo spam, ever\r\n"));

    // Commas part the items and blanks around them go, but a comma inside quotes stays and the
    // quotes themselves are dropped. The empty line comes through as an empty item.
    writeTextFile(c.t.path("Misc/Rules.S"), "one,  two,three\r\n\r\n \"a, b\" , c\r\n");
    c.type("Anna", ".rules");
    EXPECT_EQ(c.gotPlain("Anna"), "one\r\ntwo\r\nthree\r\n\r\na, b\r\nc\r\n");

    std::string many;
    // The forty lines come to 950 characters, ten of 23 and thirty of 24, which is more than one
    // piece and less than two full ones.
    for (int i = 0; i < 40; ++i) many += "Rule number " + std::to_string(i) + " is here\r\n";
    writeTextFile(c.t.path("Misc/Rules.S"), many);
    WriteRecorder recorder(c.t.sockets);
    c.t.s.platform.sockets = &recorder;
    c.type("Anna", ".rules");
    const auto& pieces = recorder.writes[c.client("Anna").conn()];
    EXPECT_EQ(pieces.size(), 2u);
    EXPECT_EQ(joinedPlain(pieces), many);
    c.t.s.platform.sockets = &c.t.sockets;

    // With the file gone the user is told so, and does not just get an empty answer.
    std::filesystem::remove(c.t.path("Misc/Rules.S"));
    c.type("Anna", ".rules");
    EXPECT_EQ(c.gotPlain("Anna"), "Could not locate the rules file on this system\r\n");
}

class Ustat : public Listings {
protected:
    void SetUp() override {
        // The base set-up must run first, since it brings in the users who ask. Fred is only saved
        // to disk and never joins, so his record can come from nowhere but his file.
        Listings::SetUp();
        // Fields not set here keep their defaults, and the expected text depends on them: the
        // description, the unset homepage, the pager length of 32.
        UserSlot fred;
        fred.name = "Fred";
        fred.rank = 2;
        fred.gender = "Male";
        fred.age = "33";
        fred.email = "fred@example.org";
        fred.logins = 7;
        fred.totaltime = 90061;
        fred.arrested = true;
        fred.unarrest_lev = 2;
        fred.lastsite = "fen.example";
        fred.password = "x";
        saveUser(c.t.s, fred);
    }
    std::string firstPart(const std::string& name, const std::string& desc,
                          const std::string& rest) {
        // The rank starts at column 50. "Name: " and the blank after the name use 7, so "Fred is
        // new here" leaves 28 blanks. Name and description together may have at most 43
        // characters.
        return "\r\n" + boxLine("User Info", "~FY", "~FB", "~FY") + "~FYName~FB:~RS " + name + " " +
               desc + spaces(50 - 7 - static_cast<int>(name.size() + desc.size())) +
               "~FYRank~FB:~RS Member\r\n" + rest;
    }
};

TEST_F(Ustat, ShowsTheStoredRecordOfAnAbsentUser) {
    const std::string first =
        firstPart("Fred", "is new here",
                  "~FYGender~FB:~RS Male" + spaces(38) + "~FYAge~FB:~RS 33\r\n" +
                      "~FYEmail~FB:~RS fred@example.org" + spaces(27) + "~FYICQ~FB:~RS Unset\r\n" +
                      "~FYHomepage~FB:~RS Unset\r\n" +
                      "~FYTotal Login~FB:~RS 1 day, 1 hour, and 1 minute\r\n" +
                      boxLine("General Info", "~FY", "~FB", "~FY") +
                      "~FYEnter Message~FB:~RS enters from the\r\n" +
                      "~FYExit Message~FB:~RS goes off to the\r\n" + "~FYNew Mail~FB:~RS No" +
                      spaces(8) + "\r\n");
    const std::string personal = boxLine("Personal Info", "~FY", "~FB", "~FY") +
                                 "~FYPager~FB:~RS 32" + spaces(11) + "~FYAutofwd~FB:~RS No" +
                                 spaces(9) + "~FYVerified~FB:~RS No" + spaces(8) + "\r\n" +
                                 "~FYChar echo~FB:~RS No" + spaces(7) + "~FYLogins~FB:~RS 7\r\n";
    const std::string end = boxLine("", "~FY", "~FB", "~FY") + "\r\n";
    c.type("Anna", ".ustat fred");
    EXPECT_EQ(c.got("Anna"), coded(first) + coded(personal + end));

    // From rank 3 the staff part is put in between the personal part and the closing frame; what
    // comes before it is unchanged. At rank 2 Fred's arrest is not mentioned at all.
    c.user("Anna").rank = 3;
    c.type("Anna", ".ustat Fred");
    const std::string staff = boxLine("Staff Only Info", "~OL~FY", "~FB", "~FY") +
                              "~FYLast site~FB:~RS fen.example\r\n" + "~FYArrested~FB:~RS Yes" +
                              spaces(7) + "~FYVisible~FB:~RS Yes" + spaces(8) +
                              "~FYUnarrest Lev~FB~RS 2\r\n";
    EXPECT_EQ(c.got("Anna"), coded(first) + coded(personal + staff + end));
}

TEST_F(Ustat, ShowsTheLiveRecordOfAnOnlineUser) {
    // The description is changed in the slot and not saved, so finding it in the answer proves
    // that the live record was used.
    c.user("Bert").desc = "likes herons";
    c.user("Anna").rank = 3;
    c.type("Anna", ".ustat bert");
    const std::string out = c.got("Anna");
    EXPECT_NE(out.find(coded("~FYName~FB:~RS Bert likes herons")), std::string::npos);
    // Not arrested: the Visible row ends the line before the closing frame.
    EXPECT_NE(out.find(coded("~FYVisible~FB:~RS Yes" + spaces(8) + "\r\n" +
                             boxLine("", "~FY", "~FB", "~FY") + "\r\n")),
              std::string::npos);

    // Without a name the command shows the asker's own record.
    c.type("Anna", ".ustat");
    EXPECT_NE(c.gotPlain("Anna").find("Name: Anna is new here"), std::string::npos);
}

TEST_F(Ustat, RefusesNamesWithoutAnAccount) {
    // Bert is on-line and Fred has an account, yet "be" is not completed to Bert and a path
    // leading to Fred is not followed: the name must be whole and well formed.
    for (const char* line : {".ustat nobody", ".ustat be", ".ustat ../fred", ".ustat fr3d"}) {
        c.type("Anna", line);
        EXPECT_EQ(c.gotPlain("Anna"), "There is no such beast\r\n") << line;
    }
}

} // namespace
