// Staff powers on logged-on and absent users, their refusals and rank rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/userfile.h"
#include "core/commandtable.h"
#include "core/text.h"
#include "support/testserver.h"

namespace {

// Fixture for the staff commands. Wiz and Anna (rank 4) and Bert (rank 1) are logged on, while
// Carl (5) and Dora (0) exist as account files. Tests type commands as one client, then compare
// the text each client receives with the live slot, the account file, the history file and the
// console log. Output collects per client until it is taken, so text left unread shows up in a
// later check.
class Staff : public ::testing::Test {
protected:
    // The ranks of the logged-on three are set in their slots, while Carl and Dora get theirs in
    // their files. The closing drain discards the login chatter, so a test's first takePlain()
    // sees just what its own commands caused.
    void SetUp() override {
        wiz = on("wiz", 4);
        anna = on("anna", 4);
        bert = on("bert", 1);
        t.makeAccount("carl", 5);
        t.makeAccount("dora", 0);
        drain();
    }
    // Logs the account on and then overwrites the rank in its live slot. The file is not saved
    // here, so stored() can still show another rank until the user quits. The name is given in
    // lower case and converted, because slots are looked up by the capitalised form, as in "bert"
    // to "Bert".
    std::unique_ptr<TestClient> on(const std::string& name, int rank) {
        auto c = t.login(name);
        t.s.users[t.slotOf(properCase(name))].rank = rank;
        return c;
    }
    // The name must be capitalised and belong to a user who is logged on. slotOf gives 0 for
    // someone who is gone, so the reference would then be to slot 0, which the console test uses
    // as its actor.
    UserSlot& live(const std::string& name) { return t.s.users[t.slotOf(name)]; }
    // Parses the account file into a fresh slot, independent of any live one, so a field the file
    // does not supply keeps its UserSlot default. The name forms part of the path and is passed in
    // lower case.
    UserSlot stored(const std::string& name) {
        UserSlot u;
        applyUserData(u, readTextFile(t.path("Users/" + name + ".D")));
        return u;
    }
    std::string history(const std::string& name) {
        return readTextFile(t.path("Users/" + name + ".His"));
    }
    void drain() {
        for (auto* c : {wiz.get(), anna.get(), bert.get()}) c->takePlain();
    }
    // What the actor was told in answer to one line.
    std::string answer(TestClient& actor, const std::string& line) {
        // Throws away what the actor had waiting, such as an earlier broadcast, so the result
        // belongs to this line alone. Other clients keep their pending output.
        actor.takePlain();
        actor.type(line);
        return actor.takePlain();
    }

    // Declared before the clients because members are destroyed in reverse order: the clients go
    // first, while the server still exists.
    TestServer t;
    std::unique_ptr<TestClient> wiz, anna, bert;
};

TEST_F(Staff, RefusalsChangeNothing) {
    // Wiz, at rank 4, types all of these in one session, so each refusal must leave the state the
    // next line relies on. Anna tests the equal-rank limit, Carl a higher rank in a file, and Zed
    // an unknown name. Kill and muzzle answer an unknown name with their usage line, where promote
    // and nuke report no such beast.
    const std::pair<const char*, const char*> cases[] = {
        {".promote", "Usage: promote <user>"},
        {".promote bert carl", "Usage: promote <user>"},
        {".promote zed", "There is no such beast"},
        {".promote wiz", "You cannot promote yourself"},
        {".promote anna", "You cannot promote a user of equal or greater rank"},
        {".promote carl", "You cannot promote a user of equal or greater rank"},
        {".demote", "Usage: demote <user>"},
        {".demote wiz", "You cannot demote yourself"},
        {".demote carl", "You cannot demote a user of equal or greater rank"},
        {".demote dora", "They are about as low as they're going"},
        {".kill", "Usage: kill <user>"},
        {".kill zed", "Usage: kill <user>"},
        {".kill carl", "Usage: kill <user>"},
        {".kill wiz", "Suicide is not the awnser, man."},
        {".kill ann", "You cannot kill a user of equal or greater rank"},
        {".nuke", "Usage: nuke <user>"},
        {".nuke zed", "There is no such beast"},
        {".nuke bert", "You cannot nuke a user that is online"},
        {".nuke carl", "You cannot erase the account of a user of equal or greater rank"},
        {".muzzle", "Usage: muzzle <user>"},
        {".muzzle zed", "Usage: muzzle <user>"},
        {".muzzle wiz", "Self-discipline is good but don't you think this is going a little too "
                        "far?"},
        {".muzzle anna", "You cannot muzzle a user of equal or greater rank"},
        {".unmuzzle wiz", "Im afraid you can't unmuzzle yourself"},
        {".unmuzzle bert", "Bert is not muzzled"},
        {".makevis", "Usage: makevis <username>"},
        {".makevis anna", "You cannot force a user of equal or greater rank out of the shadows"},
        {".makeinvis anna", "You cannot force a user of equal or greater rank into the shadows"},
        {".makevis bert", "Bert is already visible"},
        {".visible", "You are already visible"},
        {".arrest", "Usage: arrest <user>"},
        {".arrest zed", "There is no such beast"},
        {".arrest wiz", "You cannot arrest yourself"},
        {".arrest carl", "You cannot arrest a user of an equal or greater rank"},
        {".unarrest wiz", "You cannot unarrest yourself"},
        {".unarrest dora", "Dora is not under arrest"},
        {".move", "Usage: move <user> [room]"},
        {".move bert bar x", "Usage: move <user> [room]"},
        {".move zed", "There is no such beast"},
        {".move wiz", "You cannot move yourself"},
        {".move anna", "You cannot move a user of equal or greater rank than yourself"},
        {".move bert", "Bert is already here"},
        {".move bert lob", "Bert is already there"},
        {".move bert jail", "There is no such room"},
        {".move bert cellar", "There is no such room"},
    };
    // The whole file text is kept, so a change to any field would show, not just one to the rank.
    const std::string carl = readTextFile(t.path("Users/carl.D"));
    const std::string dora = readTextFile(t.path("Users/dora.D"));
    // The comparison is exact, including the line ending, so an additional line sent to Wiz would
    // fail the case too.
    for (const auto& [line, reply] : cases)
        EXPECT_EQ(answer(*wiz, line), std::string(reply) + "\r\n") << line;
    EXPECT_EQ(readTextFile(t.path("Users/carl.D")), carl);
    EXPECT_EQ(readTextFile(t.path("Users/dora.D")), dora);
    EXPECT_EQ(live("Anna").rank, 4);
    EXPECT_EQ(live("Bert").rank, 1);
    for (const char* name : {"Wiz", "Anna", "Bert"}) {
        EXPECT_FALSE(live(name).muzzled) << name;
        EXPECT_TRUE(live(name).visible) << name;
        EXPECT_FALSE(live(name).arrested) << name;
        EXPECT_EQ(live(name).room, "Lobby") << name;
    }
    // Refused attempts on Carl leave no trace in his history either.
    EXPECT_EQ(history("carl"), "");
}

TEST_F(Staff, FailedKillDemoteAndArrestWarnTheTarget) {
    const std::pair<const char*, const char*> cases[] = {
        {".kill anna", "Wiz has tried to kill you!"},
        {".demote anna", "Wiz has tried to demote you!"},
        {".arrest anna", "Wiz tried to arrest you"},
    };
    // Anna's output is taken on every pass, so each warning is matched alone. A non-zero slot
    // shows that she is still logged on, which matters most after the kill.
    for (const auto& [line, warning] : cases) {
        wiz->type(line);
        EXPECT_EQ(anna->takePlain(), std::string(warning) + "\r\n") << line;
        EXPECT_TRUE(t.slotOf("Anna")) << line;
    }
    EXPECT_EQ(live("Anna").rank, 4);
}

TEST_F(Staff, PromoteAndDemoteALoggedOnUser) {
    // The saved rank is read rather than assumed to be 1, since on() changed the live slot only.
    const int before = stored("bert").rank;
    wiz->type(".promote bert");
    EXPECT_EQ(live("Bert").rank, 2);
    // Actor, bystander and target all receive the same single line.
    for (auto* c : {wiz.get(), anna.get(), bert.get()})
        EXPECT_EQ(c->takePlain(), "Wiz promoted Bert to Member\r\n");
    EXPECT_TRUE(sawLog(t.console, "Wiz promoted Bert to Member"));
    EXPECT_NE(history("bert").find("  ~FG~OLPROMOTED~RS by Wiz to Member\r\n"), std::string::npos);

    wiz->type(".demote bert");
    EXPECT_EQ(live("Bert").rank, 1);
    EXPECT_EQ(bert->takePlain(), "Wiz demoted Bert to Newbie\r\n");
    EXPECT_TRUE(sawLog(t.console, "Wiz demoted Bert to Newbie"));
    EXPECT_NE(history("bert").find("  ~FR~OLDEMOTED~RS by Wiz to Newbie\r\n"), std::string::npos);

    // The record is written when he leaves, not at once.
    wiz->type(".promote bert");
    EXPECT_EQ(stored("bert").rank, before);
    bert->type(".quit");
    EXPECT_EQ(stored("bert").rank, 2);
}

TEST_F(Staff, TheLowestAndTheTopRankAreKeptSilently) {
    // A logged-on user at rank 0 is left there without a word, while the absent Dora at rank 0
    // gets a reply in the refusals table.
    live("Bert").rank = 0;
    EXPECT_EQ(answer(*wiz, ".demote bert"), "");
    EXPECT_EQ(live("Bert").rank, 0);

    // Only an actor above the top rank can reach a user who holds it.
    live("Wiz").rank = 6;
    live("Anna").rank = 5;
    const std::string carl = readTextFile(t.path("Users/carl.D"));
    // Wiz at 6 passes the rank test against 5, so the empty answer comes from the upper limit and
    // not from a refusal. Both the live and the absent target are tried.
    EXPECT_EQ(answer(*wiz, ".promote anna"), "");
    EXPECT_EQ(answer(*wiz, ".promote carl"), "");
    EXPECT_EQ(live("Anna").rank, 5);
    EXPECT_EQ(readTextFile(t.path("Users/carl.D")), carl);
    EXPECT_EQ(history("anna").find("PROMOTED"), std::string::npos);
}

TEST_F(Staff, AbsentUsersAreChangedInTheirFiles) {
    t.makeAccount("erik", 2);
    // Promoting an absent user rewrites his file, so the password is compared at the end to show
    // that the other data survives the round trip.
    const std::string password = stored("erik").password;
    // For an absent target neither the actor nor Anna is told anything; the change shows in the
    // file, the history and the console log.
    EXPECT_EQ(answer(*wiz, ".promote erik"), "");
    EXPECT_EQ(stored("erik").rank, 3);
    EXPECT_NE(history("erik").find("~FG~OLPROMOTED~RS by Wiz to Helper\r\n"), std::string::npos);
    EXPECT_TRUE(sawLog(t.console, "Wiz promoted Erik to Helper"));
    EXPECT_EQ(anna->takePlain(), "");

    // The upper-case name must still reach the lower-case file.
    EXPECT_EQ(answer(*wiz, ".demote ERIK"), "");
    EXPECT_EQ(stored("erik").rank, 2);
    // This mark has no ~OL, unlike the one written when a logged-on user is demoted. Merging the
    // two texts would break one of the tests.
    EXPECT_NE(history("erik").find("  ~FRDEMOTED~RS by Wiz to Member\r\n"), std::string::npos);
    EXPECT_TRUE(sawLog(t.console, "Wiz demoted Erik to Member"));
    EXPECT_EQ(stored("erik").password, password);
}

TEST_F(Staff, AnAbsentAccountTakesNothingFromTheLastOneBorrowed) {
    // Dora gets an email that can be recognised if it leaks. She must be promoted before Erik, as
    // the test looks for her data in the account handled after hers.
    UserSlot dora = stored("dora");
    dora.name = "Dora";
    dora.email = "dora@example.org";
    saveUser(t.s, dora);
    UserSlot erik;
    erik.name = "Erik";
    erik.email = ""; // written empty, so not read back
    saveUser(t.s, erik);
    wiz->type(".promote dora");
    wiz->type(".promote erik");
    EXPECT_EQ(stored("dora").rank, 1);
    // Erik was saved with the default rank, so one promotion ending at 2 means that the default is
    // 1.
    EXPECT_EQ(stored("erik").rank, 2);
    const std::string erikFile = readTextFile(t.path("Users/erik.D"));
    EXPECT_EQ(erikFile.find("dora@example.org"), std::string::npos) << erikFile;
    // With no email to read back, the field must return to its default text and not keep Dora's
    // address.
    EXPECT_NE(erikFile.find("email     = Unset\r\n"), std::string::npos) << erikFile;
}

TEST_F(Staff, TheConsolePromotesFromTheScratchSlot) {
    auto console = [&](const char* command, const std::string& name) {
        // Slot 0 is rebuilt before each command, so nothing left there by the previous one can
        // affect the next. Rank 999 puts the actor above every target used here.
        t.s.users[0] = UserSlot{};
        t.s.users[0].name = "A server administrator";
        t.s.users[0].rank = 999;
        runCommand(t.s, command, 0, name);
    };
    t.makeAccount("erik", 1);
    console("promote", "erik");
    EXPECT_EQ(stored("erik").rank, 2);
    EXPECT_TRUE(sawLog(t.console, "A server administrator promoted Erik to Member"));
    console("demote", "bert");
    EXPECT_EQ(live("Bert").rank, 0);
    EXPECT_EQ(bert->takePlain(), "A server administrator demoted Bert to Jailbird\r\n");
}

TEST_F(Staff, KillByAbbreviation) {
    wiz->type(".kill be");
    EXPECT_TRUE(bert->closedByServer());
    EXPECT_EQ(t.slotOf("Bert"), 0);
    const std::string seen = anna->takePlain();
    EXPECT_NE(seen.find("A beam of green light shoots from Wiz's finger and strikes Bert.\r\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("Bert vaporizes!\r\n"), std::string::npos) << seen;
    // Order check: the strike comes before the vaporizing. It relies on the two searches above,
    // because a missing second text would give npos, the largest value, and pass.
    EXPECT_LT(seen.find("strikes Bert."), seen.find("vaporizes"));
    EXPECT_TRUE(sawLog(t.console, "Wiz killed Bert"));
    EXPECT_NE(history("bert").find("~FR~OLKILLED~RS by Wiz\r\n"), std::string::npos);
}

TEST_F(Staff, KillNeedsAUserWhoIsLoggedOn) {
    // This connection has given a name but no password. Kill finds it by name yet refuses it with
    // a message of its own, and the connection must stay open.
    auto pending = t.connect();
    pending->type("erik");
    EXPECT_EQ(answer(*wiz, ".kill erik"), "That user is not logged in.\r\n");
    EXPECT_FALSE(pending->closedByServer());
}

TEST_F(Staff, NukeErasesEveryFileOfTheAccount) {
    t.makeAccount("erik", 2);
    // The account file already exists, so the other three are written here; otherwise their
    // absence afterwards would prove nothing.
    for (const char* ext : {".P", ".M", ".His"})
        writeTextFile(t.path(std::string("Users/erik") + ext), "something\r\n");
    EXPECT_EQ(answer(*wiz, ".nuke Erik"), "User Erik nuked\r\n");
    for (const char* ext : {".D", ".P", ".M", ".His"})
        EXPECT_FALSE(std::filesystem::exists(t.path(std::string("Users/erik") + ext))) << ext;
    EXPECT_TRUE(sawLog(t.console, "Wiz nuked Erik"));
}

TEST_F(Staff, MuzzleAndUnmuzzle) {
    EXPECT_EQ(answer(*wiz, ".muzzle be"), "You have placed a muzzle on Bert\r\n");
    EXPECT_TRUE(live("Bert").muzzled);
    EXPECT_EQ(bert->takePlain(), "You have been muzzled!\r\n");
    EXPECT_EQ(answer(*wiz, ".muzzle bert"), "Bert is already muzzled\r\n");
    EXPECT_EQ(answer(*wiz, ".unmuzzle bert"), "You unmuzzled Bert\r\n");
    EXPECT_FALSE(live("Bert").muzzled);
    EXPECT_EQ(bert->takePlain(), "You have been unmuzzled!\r\n");
    const std::string h = history("bert");
    EXPECT_LT(h.find("~FR~OLMUZZLED~RS by Wiz\r\n"), h.find("~FG~OLUNMUZZLED~RS by Wiz\r\n"));
    // Needed because a missing UNMUZZLED entry would return npos and satisfy the comparison above.
    EXPECT_NE(h.find("UNMUZZLED"), std::string::npos);
    // Unlike promotions and kills, muzzling is recorded in the history but not on the console.
    EXPECT_FALSE(sawLog(t.console, "muzzle"));
}

TEST_F(Staff, VisibilityOwnAndForced) {
    EXPECT_EQ(answer(*wiz, ".invis"), "Wiz steps into the shadows\r\n");
    EXPECT_FALSE(live("Wiz").visible);
    EXPECT_EQ(bert->takePlain(), "Wiz steps into the shadows\r\n");
    EXPECT_EQ(answer(*wiz, ".invis"), "You are already invisible\r\n");
    EXPECT_EQ(answer(*wiz, ".vis"), "Wiz steps out from the shadows\r\n");
    EXPECT_TRUE(live("Wiz").visible);
    // Discards the stepping-out line, so that Bert's next output holds just the push.
    bert->takePlain();

    EXPECT_EQ(answer(*wiz, ".makeinvis be"), "Wiz pushes Bert into the shadows\r\n");
    EXPECT_FALSE(live("Bert").visible);
    EXPECT_EQ(bert->takePlain(), "Wiz pushes Bert into the shadows\r\n");
    EXPECT_EQ(answer(*wiz, ".makeinvis bert"), "Bert is already invisible\r\n");
    EXPECT_EQ(answer(*wiz, ".makevis bert"), "Wiz pushes Bert out of the shadows\r\n");
    EXPECT_TRUE(live("Bert").visible);

    // A half-finished login counts as not online for makevis as well.
    auto pending = t.connect();
    pending->type("erik");
    EXPECT_EQ(answer(*wiz, ".makevis erik"), "User is not online at the moment\r\n");
}

TEST_F(Staff, ArrestJailsALoggedOnUserAndReleaseRestoresHisLevel) {
    // Raised from the fixture's 1 to 2, so that the rank restored later cannot be mistaken for the
    // starting one.
    live("Bert").rank = 2;
    EXPECT_EQ(answer(*wiz, ".arrest bert"), "Bert has been placed under arrest\r\n");
    EXPECT_EQ(live("Bert").rank, 0);
    // Arrest moves the rank into unarrest_lev and sets the rank to 0. Release copies it back and
    // clears it: 2 and 0 become 0 and 2, then 2 and 0 again.
    EXPECT_EQ(live("Bert").unarrest_lev, 2);
    EXPECT_TRUE(live("Bert").arrested);
    EXPECT_EQ(live("Bert").room, "Jail");
    EXPECT_EQ(anna->takePlain(), "Bert has been arrested by Wiz\r\n");
    const std::string jail = bert->takePlain();
    // Position 0 means that the notice reaches Bert before the description of the jail.
    EXPECT_EQ(jail.find("Bert has been arrested by Wiz\r\n"), 0u) << jail;
    EXPECT_NE(jail.find("Room: Jail\r\n"), std::string::npos) << jail;
    // The second arrest has to be refused, since by now his rank is 0 and saving it again would
    // lose the 2.
    EXPECT_EQ(answer(*wiz, ".arrest bert"), "Bert is already under arrest\r\n");

    // A Helper frees anyone; there is no rank test on release.
    auto hugo = on("hugo", 3);
    // Drops whatever Hugo's logon sent to Anna, so the release notice can be matched exactly.
    anna->takePlain();
    EXPECT_EQ(answer(*hugo, ".unarrest bert"), "Bert has been freed from arrest\r\n");
    EXPECT_EQ(live("Bert").rank, 2);
    EXPECT_EQ(live("Bert").unarrest_lev, 0);
    EXPECT_FALSE(live("Bert").arrested);
    EXPECT_EQ(live("Bert").room, "Lobby");
    EXPECT_EQ(anna->takePlain(), "Bert has been freed from arrest\r\n");
    EXPECT_NE(bert->takePlain().find("Room: Lobby\r\n"), std::string::npos);
}

TEST_F(Staff, AnArrestedAbsentUserLogsOnInTheJail) {
    t.makeAccount("erik", 2);
    EXPECT_EQ(answer(*wiz, ".arrest erik"), "Erik has been placed under arrest\r\n");
    const UserSlot jailed = stored("erik");
    EXPECT_EQ(jailed.rank, 0);
    EXPECT_EQ(jailed.unarrest_lev, 2);
    EXPECT_TRUE(jailed.arrested);

    // Logged on by hand because on() would overwrite the rank that was read from the file.
    auto erik = t.connect();
    erik->type("erik");
    erik->type("secret1");
    EXPECT_TRUE(erik->saw("Room: Jail\r\n"));
    EXPECT_EQ(live("Erik").rank, 0);
    erik->type(".quit");

    // A level-3 user frees even a God.
    UserSlot god;
    // Gina is saved as already arrested, with 5 as the rank to restore. Hugo at 3 can release her,
    // and her file is updated at once because she is absent.
    god.name = "Gina";
    god.rank = 0;
    god.unarrest_lev = 5;
    god.arrested = true;
    saveUser(t.s, god);
    auto hugo = on("hugo", 3);
    EXPECT_EQ(answer(*hugo, ".unarrest gina"), "Gina has been freed from arrest\r\n");
    EXPECT_EQ(stored("gina").rank, 5);
    EXPECT_FALSE(stored("gina").arrested);
    EXPECT_EQ(stored("gina").unarrest_lev, 0);
}

TEST_F(Staff, MoveCarriesAUser) {
    // Both the user and the room may be abbreviated. Wiz stands in the room Bert leaves, so he
    // sees the departure first and his own confirmation after it.
    EXPECT_EQ(answer(*wiz, ".move be gar"),
              "Bert is pulled into the cold black night\r\nYou move Bert to the Garden\r\n");
    EXPECT_EQ(live("Bert").room, "Garden");
    const std::string moved = bert->takePlain();
    EXPECT_EQ(moved.find("Wiz has pulled you into the Garden\r\n"), 0u) << moved;
    EXPECT_NE(moved.find("Room: Garden\r\n"), std::string::npos) << moved;
    // Bert gets a notice of his own and must not also receive the departure line meant for those
    // left behind.
    EXPECT_EQ(moved.find("is pulled into"), std::string::npos) << moved;
    EXPECT_EQ(anna->takePlain(), "Bert is pulled into the cold black night\r\n");

    // One word brings him to the actor's own room.
    live("Wiz").room = "Bar";
    EXPECT_EQ(answer(*wiz, ".move bert"),
              "You move Bert to the Bar\r\nBert is thrown into the room\r\n");
    EXPECT_EQ(live("Bert").room, "Bar");
    EXPECT_EQ(answer(*wiz, ".move bert bar"), "Bert is already there\r\n");
}

TEST_F(Staff, MoveAnnouncesTheArrivalToTheDestination) {
    // Anna waits in the Bar while Bert leaves the Lobby, so the exact match shows that she gets
    // the arrival line and not the departure.
    live("Anna").room = "Bar";
    wiz->type(".move bert bar");
    EXPECT_EQ(anna->takePlain(), "Bert is thrown into the room\r\n");
}

} // namespace
