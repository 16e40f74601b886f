// Room message boards: write through the editor, read, and wipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/messagefiles.h"
#include "mail/messages.h"
#include "mail/writing_fixture.h"

namespace {

// Drives the board commands as users do: anna and bert type lines into fake connections, and the
// tests compare the text each receives and the bytes left in the room's .B file. Anna writes and
// wipes while bert, in the same room, shows what the others are told. Taking a client's output
// also empties it, so an exact comparison relies on earlier replies having been taken. Boards are
// set up by writing the file directly; rank, room and limit by changing the server's state.
class Board : public ::testing::Test {
protected:
    void SetUp() override {
        anna = t.login("anna");
        bert = t.login("bert");
        slot = t.slotOf("Anna");
        t.s.users[slot].rank = 4;
        anna->takePlain();
    }
    std::string board() { return readTextFile(t.path("Rooms/Lobby.B")); }
    // Replaces the whole Lobby board with numbered messages by Carl. Each is a header line, one
    // text line and the empty line that closes a message, so writeBoard(2) makes a file of six
    // lines.
    void writeBoard(int messages) {
        std::string text;
        for (int i = 1; i <= messages; ++i)
            text += headerOf("Carl") + "note " + std::to_string(i) + "\r\n\r\n";
        writeTextFile(t.path("Rooms/Lobby.B"), text);
    }

    // Stays above the clients: members are destroyed in reverse order, so the clients go while the
    // server and its sockets still exist.
    TestServer t;
    std::unique_ptr<TestClient> anna, bert;
    int slot = 0;
};

TEST_F(Board, WrittenMessageIsAppendedAndAnnounced) {
    writeBoard(1);
    anna->type(".write");
    EXPECT_EQ(bert->takePlain(), "Anna starts to write something on the message board\r\n");
    // The empty line is dropped, as an empty line in the file marks the end of a message; colour
    // codes are stored as typed.
    typeAll(*anna, {"Party at ~FYnoon~RS", "", "bring cake", "."});
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain(), "You have finished writing a message on the message board\r\n");
    EXPECT_EQ(bert->takePlain(), "Anna writes a message on the message board\r\n");
    EXPECT_EQ(board(), headerOf("Carl") + "note 1\r\n\r\n" + headerOf("Anna") +
                           "Party at ~FYnoon~RS\r\nbring cake\r\n\r\n");
}

TEST_F(Board, EmptyMessageIsItsHeaderLine) {
    typeAll(*anna, {".write", ".", "s"});
    EXPECT_EQ(board(), headerOf("Anna") + "\r\n");
    EXPECT_EQ(countMessages(t.s, t.path("Rooms/Lobby.B")), 1);
}

TEST_F(Board, ReadShowsTheWholeBoard) {
    bert->type(".read");
    EXPECT_EQ(bert->takePlain(), "There are no messages on the message board\r\n");
    writeBoard(2);
    bert->type(".read");
    EXPECT_EQ(bert->takePlain(), board() + "\r\n");
    // Both of bert's reads happened before this, yet anna has one line: reading an empty board is
    // not announced.
    EXPECT_EQ(anna->takePlain(), "Bert reads the message board\r\n");
}

TEST_F(Board, LookCountsTheMessages) {
    writeBoard(2);
    anna->type(".look");
    EXPECT_TRUE(anna->saw("there are 2 messages on the board."));
}

TEST_F(Board, WipeDeletesMessagesAndTellsTheRoom) {
    anna->type(".wipe all");
    EXPECT_EQ(anna->takePlain(), "There are no messages on this board\r\n");

    writeBoard(2);
    anna->type(".wipe 3");
    EXPECT_EQ(anna->takePlain(), "Usage: wipe all\r\nUsage: wipe <#>\r\nUsage: wipe to <#>\r\n"
                                 "Usage: wipe from <#> to <#>\r\n");
    // Covers both refused wipes above: the room hears nothing of a wipe that deleted nothing.
    EXPECT_EQ(bert->takePlain(), "");

    anna->type(".wipe 2");
    EXPECT_EQ(anna->takePlain(), "Done!\r\n");
    EXPECT_EQ(bert->takePlain(), "Anna wipes some messages from the board\r\n");
    EXPECT_EQ(board(), headerOf("Carl") + "note 1\r\n\r\n");

    // Wiping the last message leaves no empty file behind; the board file itself goes.
    anna->type(".wipe 1");
    EXPECT_FALSE(fileExists(t.path("Rooms/Lobby.B")));
}

TEST_F(Board, MessageGoesToTheBoardOfTheWritersRoom) {
    t.s.users[slot].room = "Garden";
    typeAll(*anna, {".write", "in the garden", ".", "s"});
    EXPECT_EQ(readTextFile(t.path("Rooms/Garden.B")), headerOf("Anna") + "in the garden\r\n\r\n");
    EXPECT_FALSE(fileExists(t.path("Rooms/Lobby.B")));
    EXPECT_EQ(bert->takePlain(), "");
}

TEST_F(Board, FailedWriteIsReported) {
    // A folder where the board file belongs cannot be replaced by a file.
    std::filesystem::create_directories(t.path("Rooms/Lobby.B/in the way"));
    typeAll(*anna, {".write", "lost?", "."});
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain(), "Your message could not be stored\r\n"
                                 "You have finished writing a message on the message board\r\n");
    EXPECT_EQ(t.s.users[slot].stage, stageLoggedOn);
}

TEST_F(Board, FullBoardTakesNoMore) {
    featureState<MailSettings>(t.s).board_max = 2;
    writeBoard(2);
    anna->type(".write");
    EXPECT_EQ(anna->takePlain(), "The message board is full.\r\n");
    EXPECT_EQ(bert->takePlain(), "");
    EXPECT_EQ(t.s.users[slot].stage, stageLoggedOn);

    // Filled by someone else while the message was written.
    writeBoard(1);
    typeAll(*anna, {".write", "late", "."});
    // The limit is checked at .write, where one message passes, and again at the save, where two
    // do not.
    writeBoard(2);
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain(), "The message board is full.\r\n"
                                 "You have finished writing a message on the message board\r\n");
    EXPECT_EQ(countMessages(t.s, t.path("Rooms/Lobby.B")), 2);

    anna->type(".wipe 1");
    typeAll(*anna, {".write", "room again", ".", "s"});
    EXPECT_EQ(board(),
              headerOf("Carl") + "note 2\r\n\r\n" + headerOf("Anna") + "room again\r\n\r\n");
}

} // namespace
