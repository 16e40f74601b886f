// Mail: smail through the editor, delivery to present and absent users, the
// forward copy, reading a mailbox page by page, and deleting by number and range.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/filewriter.h"
#include "core/heartbeat.h"
#include "core/messagefiles.h"
#include "mail/messages.h"
#include "mail/writing_fixture.h"
#include "smtp/mailqueue.h"

namespace {

class Mail : public ::testing::Test {
protected:
    // The address becomes the sender of forwarded copies, and the server is the host that
    // heartbeat connects to.
    Mail() : t("email_address = talker@fen.test\r\nsmtp_server = relay.test\r\n") {}
    void SetUp() override {
        t.makeAccount("bert", 1);
        anna = t.login("anna");
        carl = t.login("carl");
        slot = t.slotOf("Anna");
        t.s.users[slot].rank = 2;
        anna->takePlain();
    }
    // Writes and saves a mail; returns what the writer was told on saving.
    std::string mail(const std::string& to, std::initializer_list<std::string> lines) {
        anna->type(".smail " + to);
        for (const std::string& line : lines) anna->type(line);
        anna->type(".");
        anna->takePlain();
        anna->type("s");
        return anna->takePlain();
    }
    std::string mailbox(const std::string& name) {
        return readTextFile(t.path("Users/" + name + ".M"));
    }
    // Changes the stored account, not a logged-on slot, so the tests call it while the user is
    // off.
    void forwardFor(const std::string& name, const std::string& address) {
        editAccount(t, name, [&](UserSlot& u) {
            u.email = address;
            u.verified_email = true;
            u.forward_email = true;
        });
    }

    TestServer t;
    std::unique_ptr<TestClient> anna, carl;
    int slot = 0;
};

TEST_F(Mail, SmailRefusesBadRecipients) {
    // The command takes exactly one name. A name with a path in it gets the same reply as an
    // unknown one, although bert himself exists.
    const std::pair<std::string, std::string> cases[] = {
        {".smail", "Usage: smail <user>\r\n"},
        {".smail bert carl", "Usage: smail <user>\r\n"},
        {".smail nobody", "There is no such beast\r\n"},
        {".smail ../bert", "There is no such beast\r\n"},
    };
    for (const auto& [line, reply] : cases) {
        anna->type(line);
        EXPECT_EQ(anna->takePlain(), reply) << line;
        EXPECT_EQ(t.s.users[slot].stage, stageLoggedOn) << line;
    }
}

TEST_F(Mail, MailToAnAbsentUserIsStoredAndFlagged) {
    anna->type(".smail bert");
    EXPECT_EQ(carl->takePlain(), "Anna starts to write some mail\r\n");
    typeAll(*anna, {"Hello ~FRBert~RS", "", "see you", "."});
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain(), "You have finished writing a mail message\r\n");
    EXPECT_EQ(carl->takePlain(), "Anna has finished writing a mail message\r\n");
    EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "Hello ~FRBert~RS\r\nsee you\r\n\r\n");
    EXPECT_TRUE(storedAccount(t, "bert").unread);
    EXPECT_FALSE(mailQueue(t.s)[0].active);

    // One hour and one minute: the header times follow the clock, from 14:05 in the first mail to
    // 15:06 in the second.
    t.clock.advance(3600 + 60);
    mail("Bert", {"again"});
    EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "Hello ~FRBert~RS\r\nsee you\r\n\r\n" +
                                   "From: Anna [ Sunday 20 December 2026 at 15:06 ]\r\n"
                                   "again\r\n\r\n");
    EXPECT_EQ(countMessages(t.s, t.path("Users/bert.M")), 2);
}

TEST_F(Mail, MailToALoggedOnUserIsAnnouncedAtOnce) {
    auto bert = t.login("bert");
    const int bertSlot = t.slotOf("Bert");
    bert->takePlain();
    mail("bert", {"are you there?"});
    EXPECT_EQ(bert->takePlain(), "Anna starts to write some mail\r\nYOU HAVE NEW MAIL!\r\n"
                                 "Anna has finished writing a mail message\r\n");
    // For someone logged on, the flag is set in the slot and the stored account is left as it was.
    EXPECT_TRUE(t.s.users[bertSlot].unread);
    EXPECT_FALSE(storedAccount(t, "bert").unread);
    EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "are you there?\r\n\r\n");
}

TEST_F(Mail, EmptyMailIsOnlyItsHeader) {
    mail("bert", {});
    EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "\r\n");
}

TEST_F(Mail, ForwardCopyIsQueuedForAnAbsentUser) {
    forwardFor("bert", "bert@example.org");
    mail("bert", {"Hi Bert", "~OLbold~RS words"});
    const MailJob& job = mailQueue(t.s)[0];
    ASSERT_TRUE(job.active);
    EXPECT_EQ(job.toAddress, "bert@example.org");
    EXPECT_EQ(job.toName, "Bert");
    EXPECT_EQ(job.owner, "Anna");
    EXPECT_EQ(job.fromAddress, "talker@fen.test");
    EXPECT_EQ(job.created, t.clock.localSeconds());
    // The copy has neither header line nor colour codes; the mailbox keeps both.
    EXPECT_EQ(job.body, "Hi Bert\r\nbold words\r\n");
    EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "Hi Bert\r\n~OLbold~RS words\r\n\r\n");
}

TEST_F(Mail, ForwardCopyReachesTheRelayAtTheNextTick) {
    forwardFor("bert", "bert@example.org");
    mail("bert", {"Hi Bert", ".hidden dot"});
    // Saving the mail only queued the copy; the connection is opened here.
    heartbeat(t.s);
    ASSERT_EQ(t.sockets.outgoingCount(), 1);
    const int relay = t.sockets.outgoing(0).conn;
    EXPECT_EQ(t.sockets.outgoing(0).host, "relay.test");
    t.sockets.completeConnect(relay);
    // Each reply releases the next command: the greeting, then the answers to the hello, the
    // sender and the recipient, after which DATA goes out.
    for (const char* reply :
         {"220 relay.test ESMTP\r\n", "250 relay.test\r\n", "250 Ok\r\n", "250 Ok\r\n"})
        t.sockets.clientSend(relay, reply);
    EXPECT_NE(t.sockets.takeOutput(relay).find("RCPT TO:<bert@example.org>\r\nDATA\r\n"),
              std::string::npos);
    t.sockets.clientSend(relay, "354 go ahead\r\n");
    const std::string message = t.sockets.takeOutput(relay);
    EXPECT_NE(message.find("From: Anna <talker@fen.test>\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("To: Bert <bert@example.org>\r\n"), std::string::npos) << message;
    // SMTP ends a message with a lone dot, so a line that begins with one is sent with a second:
    // .hidden dot becomes ..hidden dot.
    EXPECT_NE(message.find("Hi Bert\r\n..hidden dot\r\n"), std::string::npos) << message;
}

TEST_F(Mail, NoForwardCopyWhileTheRecipientIsOn) {
    forwardFor("bert", "bert@example.org");
    auto bert = t.login("bert");
    mail("bert", {"hi"});
    for (const MailJob& job : mailQueue(t.s)) EXPECT_FALSE(job.active);
}

TEST_F(Mail, MailThatCannotBeForwardedIsStillStored) {
    struct Case {
        std::string address;
        bool queueFull;
        std::string reason;
    };
    // The first round marks the whole queue active, so no job is free; the second frees it again
    // and fails on the address. That reply calls the address invalid without telling the sender
    // what it is.
    const Case cases[] = {
        {"bert@example.org", true, "Mail system too busy... Try again later\r\n"},
        {"nomail", false, "Invalid email address: (not shown)\r\n"},
    };
    for (const Case& k : cases) {
        removeFile(t.path("Users/bert.M"));
        forwardFor("bert", k.address);
        for (MailJob& job : mailQueue(t.s)) job.active = k.queueFull;
        EXPECT_EQ(mail("bert", {"kept anyway"}),
                  k.reason + "Your mail has been stored but not forwarded\r\n" +
                      "You have finished writing a mail message\r\n")
            << k.address;
        EXPECT_EQ(mailbox("bert"), headerOf("Anna") + "kept anyway\r\n\r\n") << k.address;
        EXPECT_TRUE(storedAccount(t, "bert").unread) << k.address;
    }
}

TEST_F(Mail, RecipientGoneWhileWritingGetsNothing) {
    anna->type(".smail bert");
    // The recipient existed when .smail was typed. The save looks again, or it would create files
    // for a user who is gone.
    deleteUser(t.s, "bert", false);
    typeAll(*anna, {"too late", "."});
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain(),
              "There is no such beast\r\nYou have finished writing a mail message\r\n");
    EXPECT_FALSE(fileExists(t.path("Users/bert.D")));
    EXPECT_FALSE(fileExists(t.path("Users/bert.M")));
}

TEST_F(Mail, RmailShowsTheMailboxAndClearsUnread) {
    anna->type(".rmail");
    EXPECT_EQ(anna->takePlain(), "You have no mail\r\n");
    // A mailbox file with nothing but empty lines counts as no mail.
    writeTextFile(t.path("Users/anna.M"), "\r\n\r\n");
    anna->type(".rmail");
    EXPECT_EQ(anna->takePlain(), "You have no mail\r\n");

    const std::string box = headerOf("Bert") + "one\r\n\r\n" + headerOf("Carl") + "two\r\n\r\n";
    writeTextFile(t.path("Users/anna.M"), box);
    t.s.users[slot].unread = true;
    anna->type(".rmail");
    EXPECT_EQ(anna->takePlain(), box + "\r\n");
    EXPECT_FALSE(t.s.users[slot].unread);
}

TEST_F(Mail, RmailSendsOnePageOfPagerLinesAtATime) {
    std::string box;
    for (int i = 1; i <= 10; ++i)
        box += headerOf("Bert") + "mail " + std::to_string(i) + "\r\n\r\n";
    writeTextFile(t.path("Users/anna.M"), box); // 30 lines
    // Ten mails of three lines make 30, which a pager of 12 cuts into 12, 12 and 6.
    t.s.users[slot].pager = 12;
    // A visitor's texts travel home one MSG block per text, so the pages show.
    const int home = t.makeRemote(slot);
    anna->type(".rmail");
    const std::string blocks = t.sockets.takeOutput(home);
    std::vector<int> pageLines;
    for (std::size_t at = blocks.find("MSG Anna\n"); at != std::string::npos;
         at = blocks.find("MSG Anna\n", at + 1)) {
        const std::size_t start = at + 9;
        const std::string page = blocks.substr(start, blocks.find("\nEMSG\n", start) - start);
        // The line feed in front of EMSG is the page's last and is not part of page, so the count
        // is one short: eleven found means twelve lines.
        pageLines.push_back(static_cast<int>(std::count(page.begin(), page.end(), '\n')) + 1);
    }
    // Three pages, then the closing empty line as a text of its own.
    EXPECT_EQ(pageLines, (std::vector<int>{12, 12, 6, 1})) << blocks;
}

TEST_F(Mail, DmailDeletesByNumberAndRange) {
    struct Case {
        std::string args;
        bool done;
        std::vector<int> left; // the messages kept, by their first number
    };
    // The box holds messages 1 to 3. A single number must name one of them, and 2.7 is read as 2.
    // Words match in any case, and the one between the numbers of a from range is not checked, as
    // "from 2 and 2" shows. A from range may not start at 0, run backwards or end past the last
    // message: "from 1 to 4" deletes nothing rather than the three that exist.
    const Case cases[] = {
        {"1", true, {2, 3}},
        {"3", true, {1, 2}},
        {"4", false, {1, 2, 3}},
        {"0", false, {1, 2, 3}},
        {"abc", false, {1, 2, 3}},
        {"", false, {1, 2, 3}},
        {"2.7", true, {1, 3}},
        {"all", true, {}},
        {"ALL", true, {}},
        {"to 5", false, {1, 2, 3}},
        {"to 0", false, {1, 2, 3}},
        {"to 2", true, {3}},
        {"to 3", true, {}},
        {"to -1", true, {1, 2, 3}},
        {"from 2 to 3", true, {1}},
        {"from 2 and 2", true, {1, 3}},
        {"from 3 to 2", false, {1, 2, 3}},
        {"from 0 to 2", false, {1, 2, 3}},
        {"from 1 to 4", false, {1, 2, 3}},
        {"FROM 1 TO 3", true, {}},
    };
    const std::string usage = "Usage: dmail all\r\nUsage: dmail <#>\r\nUsage: dmail to <#>\r\n"
                              "Usage: dmail from <#> to <#>\r\n";
    const std::string path = t.path("Users/anna.M");
    for (const Case& k : cases) {
        std::string box;
        for (int i = 1; i <= 3; ++i)
            box += headerOf("Bert") + "number " + std::to_string(i) + "\r\n\r\n";
        writeTextFile(path, box);
        anna->type(".dmail " + k.args);
        EXPECT_EQ(anna->takePlain(), k.done ? "Done!\r\n" : usage) << k.args;
        std::string expected;
        for (int i : k.left)
            expected += headerOf("Bert") + "number " + std::to_string(i) + "\r\n\r\n";
        if (k.left.empty())
            EXPECT_FALSE(fileExists(path)) << k.args;
        else
            EXPECT_EQ(readTextFile(path), expected) << k.args;
    }
}

TEST_F(Mail, DmailNeedsAMailboxAndLeavesUnreadAlone) {
    anna->type(".dmail 1");
    EXPECT_EQ(anna->takePlain(), "You do not have any mail\r\n");
    writeTextFile(t.path("Users/anna.M"), headerOf("Bert") + "one\r\n\r\n");
    t.s.users[slot].unread = true;
    anna->type(".dmail 1");
    EXPECT_EQ(anna->takePlain(), "Done!\r\n");
    // Reading clears the flag, deleting does not, even when the last mail goes.
    EXPECT_TRUE(t.s.users[slot].unread);
    EXPECT_FALSE(fileExists(t.path("Users/anna.M")));
}

TEST_F(Mail, MailAfterAHandEditedMailboxStaysAMessageOfItsOwn) {
    writeTextFile(t.path("Users/bert.M"), headerOf("Carl") + "no line end");
    // The old text has no line end and no closing empty line. Both are added before the new
    // header; otherwise it would continue the last line and the two would count as one message.
    mail("bert", {"second"});
    EXPECT_EQ(countMessages(t.s, t.path("Users/bert.M")), 2);
    EXPECT_EQ(mailbox("bert"),
              headerOf("Carl") + "no line end\r\n\r\n" + headerOf("Anna") + "second\r\n\r\n");
}

// How often a file of the folder was put in place by a rename, the last step
// of every rewrite.
class RenameCounter {
public:
    // Watches the folder, not the file, since each rename puts another file in the name's place.
    // Non-blocking, so that the read in renamesOf fails when no event is waiting, which ends its
    // loop; a blocking one would hang there.
    explicit RenameCounter(const std::string& folder)
        : fd(inotify_init1(IN_NONBLOCK)),
          watch(inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO)) {}
    ~RenameCounter() { ::close(fd); }
    // Reads the waiting events until none are left, so a later call counts only renames that came
    // after this one.
    int renamesOf(const std::string& name) {
        int count = 0;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && name == event->name) ++count;
                // Events vary in size: len is the length of the name with its padding of zero
                // bytes, and is added to reach the next event.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    // Has to stay above watch, whose initialiser uses it; members are initialised in the order of
    // declaration.
    int fd;
    int watch;
};

TEST_F(Mail, DeletingARangeRewritesTheMailboxOnce) {
    const std::string path = t.path("Users/anna.M");
    auto message = [](int i) {
        return headerOf("Bert") + "number " + std::to_string(i) + "\r\n\r\n";
    };
    // Both cases delete 1998 of 2000 messages. Taking them out one by one, with a rewrite for
    // each, would show as 1998 renames.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"from 2 to 1999", {1, 2000}},
        {"to 1998", {1999, 2000}},
    };
    for (const auto& [args, left] : cases) {
        std::string box;
        for (int i = 1; i <= 2000; ++i) box += message(i);
        writeTextFile(path, box);
        // Created after the mailbox is written, so that the setup is not counted.
        RenameCounter renames(t.path("Users"));
        anna->type(".dmail " + args);
        EXPECT_EQ(anna->takePlain(), "Done!\r\n") << args;
        EXPECT_EQ(renames.renamesOf("anna.M"), 1) << args;
        EXPECT_EQ(readTextFile(path), message(left[0]) + message(left[1])) << args;
    }
}

TEST_F(Mail, FullMailboxTakesNoMore) {
    featureState<MailSettings>(t.s).mailbox_max = 2;
    forwardFor("bert", "bert@example.org");
    const std::string full = "Bert's mailbox is full.\r\n";
    mail("bert", {"one"});
    mail("bert", {"two"});
    const std::string twoMails = mailbox("bert");
    // Clears what the first two mails set, the flag here and their forward copies in the queue
    // below, so the later checks can show that the refused mail set nothing.
    editAccount(t, "bert", [](UserSlot& u) { u.unread = false; });
    for (int i = 0; i < 8; ++i) mailQueue(t.s)[i] = MailJob{};

    // Refused before the editor starts...
    anna->type(".smail bert");
    EXPECT_EQ(anna->takePlain(), full);
    EXPECT_EQ(t.s.users[slot].stage, stageLoggedOn);

    // ...and when the box filled while the mail was written: nothing of it
    // happens, neither the mailbox nor the flag nor a forward copy.
    removeFile(t.path("Users/bert.M"));
    typeAll(*anna, {".smail bert", "three", "."});
    // Back to two mails while the editor is open, after .smail found no mailbox and let anna in.
    writeTextFile(t.path("Users/bert.M"), twoMails);
    anna->takePlain();
    anna->type("s");
    EXPECT_EQ(anna->takePlain().find(full), 0u);
    EXPECT_EQ(mailbox("bert"), twoMails);
    EXPECT_FALSE(storedAccount(t, "bert").unread);
    for (const MailJob& job : mailQueue(t.s)) EXPECT_FALSE(job.active);

    // Deleting makes room again.
    writeTextFile(t.path("Users/bert.M"), headerOf("Carl") + "one\r\n\r\n");
    EXPECT_EQ(mail("bert", {"four"}).find(full), std::string::npos);
    // One old mail and one new make two: a box may reach the limit, not pass it.
    EXPECT_EQ(countMessages(t.s, t.path("Users/bert.M")), 2);
}

// A file whose last byte is a CR, as a cut-off write or an editor may leave it:
// the next message must not make that CR a line, and so a message, of its own.
TEST_F(Mail, CutOffCarriageReturnMakesNoGhostMessage) {
    t.s.users[slot].rank = 4;
    const std::string first = headerOf("Carl") + "first\r\n";
    struct Case {
        std::string file, write, remove;
    };
    const Case cases[] = {
        {"Users/anna.M", ".smail anna", ".dmail 2"},
        {"Rooms/Lobby.B", ".write", ".wipe 2"},
    };
    for (const Case& k : cases) {
        // One file lost the line feed of its last line, the other has a stray CR after a complete
        // one.
        for (const std::string& cutOff : {first.substr(0, first.size() - 1), first + "\r"}) {
            writeTextFile(t.path(k.file), cutOff);
            typeAll(*anna, {k.write, "second", ".", "s"});
            EXPECT_EQ(countMessages(t.s, t.path(k.file)), 2) << k.file;
            anna->type(k.remove);
            // With the second message deleted, what was put before it shows: both endings were
            // completed to one line end and one empty line.
            EXPECT_EQ(readTextFile(t.path(k.file)), first + "\r\n") << k.file;
        }
    }
    anna->takePlain();
}

// The running talker writes mailboxes through its file writer; what the
// commands read must be what is queued, not what the disk holds yet.
TEST_F(Mail, MailboxCommandsSeeWritesStillQueued) {
    t.s.writer = std::make_shared<FileWriter>();
    mail("anna", {"one"});
    mail("anna", {"two"});
    mail("anna", {"three"});
    EXPECT_EQ(countMessages(t.s, t.path("Users/anna.M")), 3);
    anna->type(".dmail 2");
    EXPECT_EQ(anna->takePlain(), "Done!\r\n");
    anna->type(".rmail");
    const std::string shown = anna->takePlain();
    EXPECT_NE(shown.find("one"), std::string::npos);
    EXPECT_EQ(shown.find("two"), std::string::npos);
    EXPECT_NE(shown.find("three"), std::string::npos);
    anna->type(".dmail all");
    // The removal of the whole file may still be queued, yet the mailbox has to count as gone.
    anna->type(".dmail 1");
    EXPECT_EQ(anna->takePlain(), "Done!\r\nYou do not have any mail\r\n");
    // The check below gets only a path and so sees the disk, not the queue, which has to be
    // written out first.
    settleStores(t.s);
    EXPECT_FALSE(fileExists(t.path("Users/anna.M")));
}

} // namespace
