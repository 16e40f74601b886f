// Queued mail kept in the spool across a close-down and the next start.
#include "smtp/smtpfixture.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/files.h"
#include "core/shutdown.h"
#include "core/text.h"
#include "core/times.h"
#include "smtp/mailqueue.h"

namespace {

namespace fs = std::filesystem;

using MailSpoolTest = SmtpTest;

// The spool's files by name, with their contents.
std::map<std::string, std::string> spoolFiles(const TestServer& t) {
    // The map sorts by file name, so begin() gives the lowest number in whatever order the folder
    // is listed.
    std::map<std::string, std::string> files;
    for (const std::string& name : listFiles(t.path("Spool"), ".S"))
        files[name] = readTextFile(t.path("Spool/" + name));
    return files;
}

bool isSixDigitName(const std::string& file) {
    // The size is checked first because substr throws when its start lies beyond the end of the
    // string. Six digits and ".S" make eight characters, as in "204817.S".
    if (file.size() != 8 || file.substr(6) != ".S") return false;
    for (int i = 0; i < 6; ++i)
        if (file[i] < '0' || file[i] > '9') return false;
    return true;
}

TEST_F(MailSpoolTest, CloseDownWritesEveryQueuedMessageToAFolderItCreates) {
    // Without the folder, writing would fail unless the close-down makes it first.
    fs::remove_all(t.path("Spool"));
    queue(1, "Bob", "bob@example.org", "Anna", "Hello Bob\r\n.dot\r\n");
    // The clock moves on between the two messages, so that each file must carry its own queueing
    // time and not the time of the close-down.
    t.clock.set(localSecondsOf(2027, 1, 2, 9, 7, 3));
    queue(4, "Dan", "dan@example.org", "Verification System", "Code\r\n\r\nbye\r\n");
    closeDown(t.s);
    const auto files = spoolFiles(t);
    ASSERT_EQ(files.size(), 2u);
    // The test cannot know which numbers will be chosen. It therefore looks a file up by its
    // contents and gets back the number that the log line must name.
    std::map<std::string, std::string> byContent;
    for (const auto& [name, text] : files) {
        EXPECT_TRUE(isSixDigitName(name)) << name;
        byContent[text] = name.substr(0, 6);
    }
    // Five lines come before the body: the recipient's address and name, the sender's address, the
    // writer and the time. The body follows as it was queued, and ".dot" keeps its single dot,
    // since the extra one belongs to the sending.
    const std::string bob = "bob@example.org\r\nBob\r\ntalker@test.example\r\nAnna\r\n"
                            "12/20/2026 2:05:00 PM\r\nHello Bob\r\n.dot\r\n";
    const std::string dan = "dan@example.org\r\nDan\r\ntalker@test.example\r\n"
                            "Verification System\r\n1/2/2027 9:07:03 AM\r\nCode\r\n\r\nbye\r\n";
    ASSERT_EQ(byContent.count(bob), 1u) << files.begin()->second;
    ASSERT_EQ(byContent.count(dan), 1u);
    EXPECT_TRUE(sawLog(t.console, "Spooling Anna as " + byContent[bob]));
    EXPECT_TRUE(sawLog(t.console, "Spooling Verification System as " + byContent[dan]));
}

TEST_F(MailSpoolTest, NothingQueuedWritesNothing) {
    closeDown(t.s);
    EXPECT_TRUE(spoolFiles(t).empty());
}

TEST(MailSpool, StartupQueuesSpooledMailAndKeepsEachFileUntilTheRelayTakesIt) {
    // The server is not started yet, because the spool is read during the start and the files have
    // to be there by then.
    TestServer t("", false);
    writeTextFile(t.path("Spool/204817.S"), "bob@example.org\r\nBob\r\ntalker@test.example\r\n"
                                            "Anna\r\n12/20/2026 2:05:00 PM\r\nHello Bob\r\n"
                                            "\r\n.dot\r\n");
    // This file ends its lines with a bare line feed and leaves the sender's address empty. It
    // must load all the same, and its body comes out with full line ends.
    writeTextFile(t.path("Spool/300001.S"), "dan@example.org\nDan\n\nEve\n1/2/2027 12:30:00 AM\n"
                                            "one line\n");
    ASSERT_TRUE(t.start());
    const MailJob& bob = mailQueue(t.s)[0];
    EXPECT_TRUE(bob.active);
    EXPECT_EQ(bob.toAddress, "bob@example.org");
    EXPECT_EQ(bob.toName, "Bob");
    EXPECT_EQ(bob.fromAddress, "talker@test.example");
    EXPECT_EQ(bob.owner, "Anna");
    // The time in the file is on a twelve-hour clock: 2:05:00 PM is 14:05, and in the second file
    // 12:30:00 AM is half past midnight, hour 0.
    EXPECT_EQ(bob.created, localSecondsOf(2026, 12, 20, 14, 5, 0));
    EXPECT_EQ(bob.body, "Hello Bob\r\n\r\n.dot\r\n");
    const MailJob& dan = mailQueue(t.s)[1];
    EXPECT_TRUE(dan.active);
    EXPECT_EQ(dan.fromAddress, "");
    EXPECT_EQ(dan.created, localSecondsOf(2027, 1, 2, 0, 30, 0));
    EXPECT_EQ(dan.body, "one line\r\n");
    EXPECT_FALSE(mailQueue(t.s)[2].active);
    EXPECT_TRUE(sawLog(t.console, "Loading 204817 from spool"));
    EXPECT_TRUE(sawLog(t.console, "Loading 300001 from spool"));
    EXPECT_NE(
        std::find(t.console.statuses.begin(), t.console.statuses.end(), "Loading spooled mail"),
        t.console.statuses.end());

    heartbeat(t.s);
    EXPECT_EQ(spoolFiles(t).size(), 2u) << "a message on its way may still be lost";
    t.sockets.completeConnect(latestConnectionOf(t));
    // The replies go in one at a time, because a reply that arrives before its command counts for
    // nothing. The last one confirms the message, and with that its file goes.
    for (const char* reply : {"220 hi\r\n", "250 hello\r\n", "250 Ok\r\n", "250 Ok\r\n",
                              "354 go\r\n", "250 queued\r\n"})
        t.sockets.clientSend(latestConnectionOf(t), reply);
    const auto left = spoolFiles(t);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, "300001.S");
}

TEST(MailSpool, AStartThatFailsLeavesTheSpoolAsItWas) {
    TestServer t("", false);
    writeTextFile(t.path("Spool/204817.S"), "bob@example.org\r\nBob\r\n\r\nAnna\r\n"
                                            "12/20/2026 2:05:00 PM\r\nHello\r\n");
    // A port that is already in use makes the start fail, and by then the spool must not have lost
    // anything.
    t.sockets.setPortBusy(2000);
    ASSERT_FALSE(t.start());
    EXPECT_EQ(spoolFiles(t).size(), 1u);
}

TEST(MailSpool, OddFilesInTheSpool) {
    {
        // A name too short stops the loading; what follows waits for the next start.
        TestServer t("", false);
        // Nothing stands before the ending, so this name is too short to hold a number. It is met
        // before "111111.S", which is a good file and must stay unread too.
        writeTextFile(t.path("Spool/.S"), "x\r\n");
        writeTextFile(t.path("Spool/111111.S"), "a@b\r\nBob\r\n\r\nAnna\r\nnow\r\nHi\r\n");
        ASSERT_TRUE(t.start());
        EXPECT_TRUE(sawLog(t.console, "Spooling canceled because of bad filename in mail spool"));
        EXPECT_FALSE(mailQueue(t.s)[0].active);
        heartbeat(t.s);
        EXPECT_EQ(spoolFiles(t).size(), 2u);
    }
    {
        TestServer t("", false);
        // The first file has its five lines but no body, the second breaks off after two lines,
        // and the third is whole except for a date that cannot be read.
        writeTextFile(t.path("Spool/100000.S"), "a@b\r\nBob\r\n\r\nAnna\r\n12/20/2026\r\n");
        writeTextFile(t.path("Spool/100001.S"), "a@b\r\nBob\r\n");
        writeTextFile(t.path("Spool/100002.S"), "c@d\r\nCid\r\n\r\nAnna\r\nsoon\r\nHi\r\n");
        ASSERT_TRUE(t.start());
        EXPECT_TRUE(sawLog(t.console, "Spool file 100001.S cannot be read"));
        // The third file lands in entry 0, so the two before it have used up no entry.
        EXPECT_EQ(mailQueue(t.s)[0].toName, "Cid") << "a message without a body is not queued";
        EXPECT_EQ(mailQueue(t.s)[0].created, t.clock.localSeconds()) << "an unreadable date";
        EXPECT_FALSE(mailQueue(t.s)[1].active);
        heartbeat(t.s);
        const auto left = spoolFiles(t);
        // The file that is gone is "100000.S": it could be read but held nothing to send, so
        // keeping it would serve no purpose.
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left.count("100001.S"), 1u) << "a damaged file is kept";
        EXPECT_EQ(left.count("100002.S"), 1u) << "until the relay takes the message";
    }
    {
        // More files than the queue holds: the rest stay for later.
        TestServer t("", false);
        // Ten files, 200000 to 200009, meet a queue of eight entries, so two find no place.
        for (int i = 0; i < 10; ++i)
            writeTextFile(t.path("Spool/20000" + std::to_string(i) + ".S"),
                          "a@b\r\nBob\r\n\r\nAnna\r\nnow\r\nHi\r\n");
        ASSERT_TRUE(t.start());
        for (const MailJob& job : mailQueue(t.s)) EXPECT_TRUE(job.active);
        heartbeat(t.s);
        // The relay has taken no message yet, so the files of the queued messages are still there
        // beside the two left over.
        EXPECT_EQ(spoolFiles(t).size(), 10u);
    }
}

TEST_F(MailSpoolTest, ASpooledQueueComesBackWholeAtTheNextStart) {
    queue(0, "Bob", "bob@example.org", "Anna", "first\r\n");
    queue(1, "Dan", "dan@example.org", "Cid", "second\r\n..dots\r\n");
    queue(2, "Eve", "eve@example.org", "Fay", "third\r\n");
    heartbeat(t.s); // Bob's message is on its way, not yet handed over
    acceptUpToData(latestConnection());
    closeDown(t.s);
    EXPECT_TRUE(t.sockets.closedByServer(latestConnection()));
    // Closing the connection here must not count as a failed delivery, since Bob's message goes
    // back to the spool with the others.
    EXPECT_FALSE(sawLog(t.console, "A mail message")) << "a message taken back is not lost";

    TestServer next("", false);
    // The second server has a folder of its own, so the files are carried over, and before its
    // start, because that is when they are read.
    for (const auto& [name, text] : spoolFiles(t)) writeTextFile(next.path("Spool/" + name), text);
    ASSERT_TRUE(next.start());
    std::map<std::string, MailJob> queued;
    // The place in the queue now follows from the new files and not from the old entries, so the
    // messages are found by the recipient's name.
    for (const MailJob& job : mailQueue(next.s))
        if (job.active) queued[job.toName] = job;
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued["Bob"].body, "first\r\n");
    EXPECT_EQ(queued["Dan"].body, "second\r\n..dots\r\n");
    EXPECT_EQ(queued["Dan"].owner, "Cid");
    EXPECT_EQ(queued["Eve"].toAddress, "eve@example.org");
    EXPECT_EQ(queued["Eve"].fromAddress, "talker@test.example");
    // The first server's clock has not moved in this test, so its present time is still the time
    // of queueing.
    EXPECT_EQ(queued["Eve"].created, t.clock.localSeconds());
}

TEST(MailSpool, OnlyAMessageTheRelayHasTakenIsNotSpooledAgain) {
    struct Case {
        const char* afterTheData; // the relay's reply to the message, if any
        // This counts the files left in the spool after the close-down: one while the message is
        // still ours to deliver, none once the relay has taken it.
        std::size_t spooled;
    };
    for (const Case& c : {Case{"", 1}, Case{"451 try later\r\n", 1}, Case{"250 queued\r\n", 0}}) {
        SmtpTestServer t;
        t.queue(0, "Bob", "bob@example.org");
        heartbeat(t.s);
        const int conn = latestConnectionOf(t);
        t.sockets.completeConnect(conn);
        // The relay's verdict comes last, after the 354 has let the text of the message go out.
        for (const char* reply : {"220 hi\r\n", "250 hello\r\n", "250 Ok\r\n", "250 Ok\r\n",
                                  "354 go\r\n", c.afterTheData})
            t.sockets.clientSend(conn, reply);
        // A 451 puts the message back to wait, so the close-down still finds it and writes it. A
        // 250 has already freed the entry, and writing it again would send Bob the same mail
        // twice.
        closeDown(t.s);
        EXPECT_EQ(spoolFiles(t).size(), c.spooled) << c.afterTheData;
    }
}

} // namespace
