// Over real telnet: a profile, mail to an away user who reads and deletes it,
// and a board message written, read and wiped.
#include <gtest/gtest.h>

#include "core/text.h"
#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

// Runs a real talker process and drives it through TCP clients, following two accounts from
// creation to the last board message. Each step waits for a text from the talker before the next
// one is sent, and later steps rely on what earlier ones stored: the profile, the mail and the
// changed rank.
void newUser(TcpClient& c, const std::string& name) {
    ASSERT_TRUE(c.createAccount(name, "hylian12"));
}

// Sends one line per prompt. The prompt number runs one ahead of the line just sent, so after
// lines[0] it waits for " 2> ". A lone dot ends the text, and "s" answers the closing menu.
void write(TcpClient& c, const std::string& command, const std::vector<std::string>& lines) {
    c.line(command);
    c.until(" 1> ");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        c.line(lines[i]);
        c.until(" " + std::to_string(i + 2) + "> ");
    }
    c.line(".");
    c.until("(A)bort ");
    c.line("s");
}

TEST(WritingEndToEnd, ProfileMailAndBoardOverTelnet) {
    TempDir dir;
    installMasterScript(dir.path());
    TalkerProcess talker(dir.path());
    const int port = talker.port("Main socket");
    ASSERT_GT(port, 0) << talker.output();
    {
        TcpClient link(port);
        newUser(link, "link");
        link.line(".quit");
        ASSERT_TRUE(link.closedByServer());
    }
    // The account file is edited only after the talker has reported the disconnect and been
    // synced, so that the edit works on the stored account.
    ASSERT_TRUE(talker.waitForOutput("Link has disconnected"));
    syncTalker(dir.path());
    // Staff rank and a short page, given while he is away.
    const std::string data = dir.path() + "/Users/link.D";
    std::string account = readTextFile(data);
    // The match includes the exact spacing and old value; text that differs is left as it was.
    account = replaceAll(account, "rank      = 1", "rank      = 4");
    account = replaceAll(account, "pager     = 27", "pager     = 12");
    writeTextFile(data, account);

    {
        TcpClient zelda(port);
        newUser(zelda, "zelda");
        write(zelda, ".entpro", {"Princess of ~FYHyrule~RS"});
        EXPECT_NE(zelda.until("You have finished entering your profile"), "");
        write(zelda, ".smail link", {"Meet me at the castle", "Bring the sword"});
        EXPECT_NE(zelda.until("You have finished writing a mail message"), "");
        zelda.line(".quit");
        // Zelda is gone before Link returns, so the later .examine shows the profile of an absent
        // user.
        ASSERT_TRUE(zelda.closedByServer());
    }

    TcpClient link(port);
    link.until("Enter your name: ");
    link.line("link");
    link.until("Enter your password: ");
    link.line("hylian12");
    EXPECT_NE(link.until("YOU HAVE UNREAD MAIL"), "");
    link.line(".rmail");
    // Waiting for the last line of the mail also returns what came before it, so the sender and
    // first line are searched in the same text.
    const std::string mail = link.until("Bring the sword");
    EXPECT_NE(mail.find("From: Zelda [ "), std::string::npos) << mail;
    EXPECT_NE(mail.find("Meet me at the castle"), std::string::npos) << mail;
    link.line(".dmail 1");
    EXPECT_NE(link.until("Done!"), "");
    link.line(".rmail");
    EXPECT_NE(link.until("You have no mail"), "");
    link.line(".examine zelda");
    // The colour codes typed into the profile do not appear in the text matched here.
    EXPECT_NE(link.until("Princess of Hyrule"), "");
    write(link, ".write", {"Dungeon closed today"});
    EXPECT_NE(link.until("You have finished writing a message on the message board"), "");
    link.line(".read");
    EXPECT_NE(link.until("Dungeon closed today"), "");
    link.line(".wipe all");
    EXPECT_NE(link.until("Done!"), "");
    // Reading again shows that the wipe emptied the board, beyond its own "Done!".
    link.line(".read");
    EXPECT_NE(link.until("There are no messages on the message board"), "");
    link.line(".quit");
    EXPECT_TRUE(link.closedByServer());
}

} // namespace
