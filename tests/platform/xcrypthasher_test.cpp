#include "platform/xcrypthasher.h"
#include "support/qtapp.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(XcryptHasher, StoredTextChecksTheSamePasswordOnly) {
    XcryptHasher hasher;
    const std::string stored = hasher.crypt("secret", "");
    EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
    EXPECT_EQ(hasher.crypt("secret", stored), stored);
    EXPECT_NE(hasher.crypt("Secret", stored), stored);
    EXPECT_NE(hasher.crypt("secret!", stored), stored);
    EXPECT_NE(hasher.crypt("secret", ""), stored) << "every fresh setting has its own salt";
}

TEST(XcryptHasher, TypedTextsShorterThanTwoGiveNothing) {
    XcryptHasher hasher;
    const std::string stored = hasher.crypt("ab", "");
    EXPECT_EQ(hasher.crypt("ab", stored), stored);
    for (const std::string typed : {"", "a"}) {
        EXPECT_EQ(hasher.crypt(typed, ""), "") << typed;
        EXPECT_EQ(hasher.crypt(typed, stored), "") << typed;
    }
}

TEST(XcryptHasher, AFailedHashNeverMatchesWhatItWasCheckedAgainst) {
    XcryptHasher hasher;
    for (const std::string setting : {"*", "*0", "*1", "!", "$y$", "$y$j9T$$$"}) {
        const std::string result = hasher.crypt("secret", setting);
        EXPECT_EQ(result.rfind('*', 0), 0u) << setting << " gave " << result;
        EXPECT_NE(result, setting);
    }
}

TEST(XcryptHasher, CostsBelowTheRangeStillGiveWorkingHashes) {
    for (int cost : {-3, 0}) {
        XcryptHasher hasher(cost);
        const std::string stored = hasher.crypt("secret", "");
        EXPECT_EQ(stored.rfind("$y$", 0), 0u) << cost << " gave " << stored;
        EXPECT_EQ(hasher.crypt("secret", stored), stored) << cost;
    }
}

class XcryptHasherAsync : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
};

TEST_F(XcryptHasherAsync, DeliversEachResultOnTheEventLoopThread) {
    XcryptHasher hasher(1);
    const std::vector<std::string> passwords = {"alpha", "bravo", "charlie", "delta", "echo"};
    struct Answer {
        std::string result;
        QThread* thread = nullptr;
        bool done = false;
    };
    std::vector<Answer> answers(passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        hasher.cryptAsync(passwords[i], "", [&answers, i](std::string result) {
            answers[i] = {std::move(result), QThread::currentThread(), true};
        });
    for (const Answer& a : answers) EXPECT_FALSE(a.done) << "answered before the event loop ran";

    ASSERT_TRUE(runUntil([&] {
        for (const Answer& a : answers)
            if (!a.done) return false;
        return true;
    }));
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_EQ(answers[i].thread, QCoreApplication::instance()->thread());
        EXPECT_EQ(hasher.crypt(passwords[i], answers[i].result), answers[i].result);
    }

    bool checked = false;
    hasher.cryptAsync("alpha", answers[0].result, [&](std::string result) {
        EXPECT_EQ(result, answers[0].result);
        checked = true;
    });
    EXPECT_TRUE(runUntil([&] { return checked; }));
}

TEST_F(XcryptHasherAsync, NothingIsDeliveredOnceTheHasherIsGone) {
    int delivered = 0;
    {
        XcryptHasher hasher;
        for (int i = 0; i < 6; ++i)
            hasher.cryptAsync("secret", "", [&delivered](std::string) { ++delivered; });
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

} // namespace
