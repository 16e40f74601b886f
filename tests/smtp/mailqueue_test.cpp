// Taking queue entries for users' e-mail addresses.
#include <gtest/gtest.h>

#include "accounts/userfile.h"
#include "smtp/mailqueue.h"
#include "support/testserver.h"

namespace {

// An absent account with the given address.
void storeAccount(TestServer& t, const std::string& name, const std::string& email) {
    // The account is made first, then loaded into slot zero, given its address there and saved
    // again. An ASSERT that fails in here leaves this helper but not the test that called it.
    t.makeAccount(name, 2);
    UserSlot u;
    u.name = name;
    // loadUser is told a slot and no name, so the name has to be in the slot before the call.
    t.s.users[0] = u;
    ASSERT_TRUE(loadUser(t.s, 0, true));
    t.s.users[0].email = email;
    ASSERT_TRUE(saveUser(t.s, t.s.users[0]));
    // Slot zero is emptied whatever it held before, which leaves the user absent. A test that
    // wants something of its own in slot zero must put it there after calling this helper.
    t.s.users[0] = UserSlot{};
}

TEST(ReserveMailJob, AddressesAcceptedAndRefused) {
    struct Case {
        std::string email;
        int result;
    };
    // The check on an address is loose, and the table pins that down: "fred@" and a lone "@" get
    // an entry, while "@host" and a word without an "@" are refused with -3.
    const Case cases[] = {
        {"fred@example.org", 0}, {"fred@", 0},  {"@", 0},  {"", 0},
        {"Unset", -3},           {"@host", -3}, {"x", -3},
    };
    TestServer t;
    auto c = t.login("fred");
    // Fred is logged on, so changing the address in his slot is enough and nothing has to be saved
    // between the cases.
    UserSlot& fred = t.s.users[t.slotOf("Fred")];
    for (const Case& k : cases) {
        // With the whole queue emptied in each turn, entry 0 is the first free one, which is why
        // an accepted address gives 0 for each such case.
        mailQueue(t.s) = {};
        fred.email = k.email;
        EXPECT_EQ(reserveMailJob(t.s, "fred"), k.result) << '"' << k.email << '"';
        if (k.result == 0) {
            EXPECT_TRUE(mailQueue(t.s)[0].active);
            EXPECT_EQ(mailQueue(t.s)[0].toAddress, k.email);
        } else {
            EXPECT_FALSE(mailQueue(t.s)[0].active) << "a refused address leaves the entry free";
        }
    }
}

TEST(ReserveMailJob, NamesWithoutAUsableAccount) {
    TestServer t;
    t.makeAccount("ivan", 2);
    // The codes tell two failures apart: -3 is an account whose address cannot be used, -1 is a
    // name for which there is no account.
    EXPECT_EQ(reserveMailJob(t.s, "ivan"), -3) << "a stored account starts with Unset";
    EXPECT_EQ(reserveMailJob(t.s, "nobody"), -1);
    EXPECT_EQ(reserveMailJob(t.s, "../fred"), -1);
    EXPECT_EQ(reserveMailJob(t.s, ""), -1);
    for (const MailJob& job : mailQueue(t.s)) EXPECT_FALSE(job.active);
}

TEST(ReserveMailJob, TakesTheFirstFreeEntryUntilTheQueueIsFull) {
    TestServer t;
    storeAccount(t, "fred", "fred@example.org");
    // Entries 0 and 2 are taken, so the calls must give 1 and then 3 to 7. The next call finds the
    // queue full and gets -2, which makes eight entries in all.
    mailQueue(t.s)[0].active = true;
    mailQueue(t.s)[2].active = true;
    mailQueue(t.s)[1].body = "left over";
    EXPECT_EQ(reserveMailJob(t.s, "fred"), 1);
    EXPECT_EQ(mailQueue(t.s)[1].body, "") << "an entry starts empty";
    for (int expected : {3, 4, 5, 6, 7}) EXPECT_EQ(reserveMailJob(t.s, "fred"), expected);
    EXPECT_EQ(reserveMailJob(t.s, "fred"), -2);
    // The queue is still full here, so -1 instead of -2 shows that the name is looked up before a
    // free entry is sought.
    EXPECT_EQ(reserveMailJob(t.s, "nobody"), -1) << "an unknown name is told first";
}

TEST(ReserveMailJob, LoggedOnUserGivesTheAddressOfHisSlotAndSlotZeroIsKept) {
    TestServer t;
    auto c = t.login("gina");
    // The new address is set in the slot and not saved, so it can only reach the queue from there.
    t.s.users[t.slotOf("Gina")].email = "gina@now.example";
    storeAccount(t, "fred", "fred@example.org");
    // This has to come after storeAccount, which empties slot zero. Fred is absent, so his address
    // must be fetched from his stored account, and Hal's slot must come through that unchanged.
    t.s.users[0].name = "Hal";
    t.s.users[0].email = "hal@example.org";
    EXPECT_EQ(reserveMailJob(t.s, "GINA"), 0);
    EXPECT_EQ(mailQueue(t.s)[0].toAddress, "gina@now.example");
    EXPECT_EQ(reserveMailJob(t.s, "fred"), 1);
    EXPECT_EQ(mailQueue(t.s)[1].toAddress, "fred@example.org");
    EXPECT_EQ(t.s.users[0].name, "Hal");
    EXPECT_EQ(t.s.users[0].email, "hal@example.org");
}

} // namespace
