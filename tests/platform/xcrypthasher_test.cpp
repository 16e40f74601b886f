#include "platform/xcrypthasher.h"
#include "support/qtapp.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <signal.h>
#include <string>
#include <sys/wait.h>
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

// Every asynchronous case runs with the hashes in this process and in a
// worker process.
class XcryptHasherAsync : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
    void useWorkerIfAsked(XcryptHasher& hasher) {
        if (!GetParam()) return;
        const HashWorker worker = startHashWorker(2);
        ASSERT_GE(worker.fd, 0);
        hasher.useWorker(worker);
    }
};

class XcryptHasherAsyncOnly : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
};

INSTANTIATE_TEST_SUITE_P(InProcessAndInAWorker, XcryptHasherAsync, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Worker" : "InProcess"; });

TEST_P(XcryptHasherAsync, DeliversEachResultOnTheEventLoopThread) {
    XcryptHasher hasher(1);
    useWorkerIfAsked(hasher);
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

TEST_P(XcryptHasherAsync, NothingIsDeliveredOnceTheHasherIsGone) {
    int delivered = 0;
    {
        XcryptHasher hasher;
        useWorkerIfAsked(hasher);
        for (int i = 0; i < 6; ++i)
            hasher.cryptAsync("secret", "", [&delivered](std::string) { ++delivered; });
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// A worker that dies with hashes outstanding (killed, or out of memory) loses
// none of them: they, and what comes after, are hashed in the process.
TEST_F(XcryptHasherAsyncOnly, AWorkerThatDiesLosesNoHash) {
    XcryptHasher hasher(1);
    const HashWorker worker = startHashWorker(1);
    ASSERT_GE(worker.fd, 0);
    hasher.useWorker(worker);
    std::vector<std::string> results(8);
    int delivered = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i == 4) ASSERT_EQ(::kill(worker.pid, SIGKILL), 0);
        hasher.cryptAsync("pass" + std::to_string(i), "", [&, i](std::string result) {
            results[i] = std::move(result);
            ++delivered;
        });
    }
    ASSERT_TRUE(runUntil([&] { return delivered == 8; }));
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(hasher.crypt("pass" + std::to_string(i), results[i]), results[i]) << i;
    // The worker has been reaped, not left behind.
    EXPECT_EQ(::waitpid(worker.pid, nullptr, WNOHANG), -1);
}

// A worker that stops answering (stopped, swapped out, hung) holds no logon
// for ever: past the deadline its hashes are done in the process, and a fresh
// worker takes what follows.
TEST_F(XcryptHasherAsyncOnly, AWorkerThatStopsAnsweringIsReplaced) {
    XcryptHasher hasher(1);
    hasher.setDeadline(std::chrono::milliseconds(50));
    const HashWorker worker = startHashWorker(1);
    ASSERT_GE(worker.fd, 0);
    hasher.useWorker(worker, 1);
    ASSERT_EQ(::kill(worker.pid, SIGSTOP), 0);
    std::vector<std::string> results(4);
    int delivered = 0;
    auto hash = [&](std::size_t i) {
        hasher.cryptAsync("pass" + std::to_string(i), "", [&, i](std::string result) {
            results[i] = std::move(result);
            ++delivered;
        });
    };
    hash(0);
    hash(1);
    ASSERT_TRUE(runUntil([&] { return delivered == 2; }));
    // The stopped worker is gone and reaped.
    EXPECT_EQ(::waitpid(worker.pid, nullptr, WNOHANG), -1);
    hash(2);
    hash(3);
    ASSERT_TRUE(runUntil([&] { return delivered == 4; }));
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(hasher.crypt("pass" + std::to_string(i), results[i]), results[i]) << i;
}

TEST(HashWorkerChannel, MessagesReadBackAsWrittenAndCutOnesAreRefused) {
    const std::string binary("a\0b\xff", 4);
    struct Case {
        unsigned long long id;
        int cost;
        std::string typed;
        std::string setting;
    };
    for (const Case& c : std::vector<Case>{{1, 5, "secret", ""},
                                           {~0ull, -3, "", "$y$j9T$abc"},
                                           {42, 11, binary, binary},
                                           {7, 1, std::string(1023, 'x'), "NU"}}) {
        const std::string request = hashRequest(c.id, c.cost, c.typed, c.setting);
        unsigned long long id = 0;
        int cost = 0;
        std::string typed, setting;
        ASSERT_TRUE(readHashRequest(request, id, cost, typed, setting));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(cost, c.cost);
        EXPECT_EQ(typed, c.typed);
        EXPECT_EQ(setting, c.setting);
        for (std::size_t cut : {0ul, 7ul, 15ul})
            EXPECT_FALSE(readHashRequest(request.substr(0, cut), id, cost, typed, setting));
        if (!c.typed.empty())
            EXPECT_FALSE(readHashRequest(request.substr(0, 16 + c.typed.size() - 1), id, cost,
                                         typed, setting));
        std::string result;
        ASSERT_TRUE(readHashAnswer(hashAnswer(c.id, c.setting), id, result));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(result, c.setting);
        EXPECT_FALSE(readHashAnswer("short", id, result));
    }
}

} // namespace
