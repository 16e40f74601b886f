// mailsys and kjob: the staff view of the forwarding queue.
#include <gtest/gtest.h>

#include "core/output.h"
#include "mail/writing_fixture.h"
#include "smtp/mailqueue.h"

namespace {

// Checks two staff commands against a mail queue filled by hand. The fixture logs Wanda in and
// raises her rank, and queue() writes straight into a slot of the live queue, so the tests need no
// mail to be written first. Each test types a command and compares the reply, as plain text or
// with its colour sequences.
class QueueCommands : public ::testing::Test {
protected:
    void SetUp() override {
        staff = t.login("wanda");
        t.s.users[t.slotOf("Wanda")].rank = 4;
        // Drops the login text, so the first reply a test takes holds nothing else.
        staff->takePlain();
    }
    void queue(int job, const std::string& owner, const std::string& toName,
               const std::string& address) {
        MailJob& entry = mailQueue(t.s)[job];
        entry.active = true;
        entry.owner = owner;
        entry.toName = toName;
        entry.toAddress = address;
    }

    TestServer t;
    std::unique_ptr<TestClient> staff;
};

TEST_F(QueueCommands, MailsysOnAnEmptyQueue) {
    // The reader marks the output length when it is built, so it must exist before the command is
    // typed.
    RawReader raw(*staff);
    staff->type(".mailsys");
    EXPECT_EQ(raw.take(), renderColours("~RSThe mail queue is empty\r\n"));
}

TEST_F(QueueCommands, MailsysListsActiveJobsInOrderWithAlternatingColours) {
    // Filled as 3, 0, 5 but expected as 0, 3, 5: rows follow the slot number.
    queue(3, "Verification System", "Bert", "bert@example.org");
    queue(0, "Anna", "Carlotta-Maria", std::string(40, 'a') + "@example.org");
    queue(5, "Carl", "Dora", "dora@example.org");
    RawReader raw(*staff);
    staff->type(".mailsys");
    const std::string rule = std::string(68, '-') + "\r\n";
    // Owner and name are cut to 12 characters, the address to 33. Colour alternates by printed
    // row, not job number: 3 and 5 are both odd yet differ.
    const std::string expected =
        rule +
        "~FROwner~RS        | ~FRQ#~RS | ~FRTo~RS           | ~FREmail~RS                    "
        "          \r\n"
        "~FTAnna        ~RS | ~FT0 ~RS | ~FTCarlotta-Mar~RS | ~FT" +
        std::string(33, 'a') + "\r\n" +
        "~RSVerification~RS | ~RS3 ~RS | ~RSBert        ~RS | ~RSbert@example.org                 "
        "\r\n"
        "~FTCarl        ~RS | ~FT5 ~RS | ~FTDora        ~RS | ~FTdora@example.org                 "
        "\r\n"
        "~RS" +
        rule;
    EXPECT_EQ(raw.take(), renderColours(expected));
}

TEST_F(QueueCommands, KjobCancelsAnActiveJob) {
    queue(2, "Anna", "Bert", "bert@example.org");
    struct Case {
        std::string line;
        std::string reply;
    };
    // The order matters: the first ".kjob 2" clears the job, so the second finds it inactive.
    const Case cases[] = {
        {".kjob", "Usage: kjob <email queue number>\r\n"},
        {".kjob 1 2", "Usage: kjob <email queue number>\r\n"},
        {".kjob 8", "Invalid job number\r\n"},
        {".kjob -1", "Invalid job number\r\n"},
        {".kjob two", "Invalid job number\r\n"},
        {".kjob 1", "Job not active\r\n"},
        {".kjob 2", "Mail job 2 killed\r\n"},
        {".kjob 2", "Job not active\r\n"},
    };
    for (const Case& k : cases) {
        staff->type(k.line);
        EXPECT_EQ(staff->takePlain(), k.reply) << k.line;
    }
    EXPECT_FALSE(mailQueue(t.s)[2].active);
}

TEST_F(QueueCommands, ForStaffOnly) {
    // One rank below the fixture's 4 is enough to hide both commands.
    t.s.users[t.slotOf("Wanda")].rank = 3;
    staff->type(".mailsys");
    EXPECT_EQ(staff->takePlain(), "Invalid command\r\n");
    staff->type(".kjob 0");
    EXPECT_EQ(staff->takePlain(), "Invalid command\r\n");
}

} // namespace
