// Reverse lookups: bounded, shared between connections from one address,
// remembered for a while, and dropped once nobody waits for them. The name
// server is a function of the test's that answers when it is told to.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/hostlookup.h"
#include "support/qtapp.h"

namespace {

// A slow name server: every lookup waits until the test opens the gate.
struct SlowNameServer {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::map<std::string, int> asked;
    std::atomic<int> started{0};

    HostLookup::Reverse function() {
        return [this](const std::string& address) {
            ++started;
            std::unique_lock lock(mutex);
            ++asked[address];
            opened.wait(lock, [&] { return open; });
            return address == "192.0.2.1" ? std::string("named.example") : std::string();
        };
    }
    void letAnswer() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    int askedFor(const std::string& address) {
        std::lock_guard lock(mutex);
        return asked[address];
    }
    ~SlowNameServer() { letAnswer(); }
};

class HostLookups : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
    std::chrono::steady_clock::time_point now{};
    QObject receiver;
    SlowNameServer server;
    std::map<int, std::string> answers;
    std::unique_ptr<HostLookup> lookup =
        std::make_unique<HostLookup>(&receiver, server.function(), [this] { return now; });

    std::uint64_t ask(int who, const std::string& address) {
        return lookup->nameOf(address, [this, who](std::string name) { answers[who] = name; });
    }
};

TEST_F(HostLookups, OneAddressIsLookedUpOnceAndThenRemembered) {
    ask(1, "192.0.2.1");
    ask(2, "192.0.2.1");
    ask(3, "192.0.2.2");
    server.letAnswer();
    ASSERT_TRUE(runUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[1], "named.example");
    EXPECT_EQ(answers[2], "named.example");
    EXPECT_EQ(answers[3], "");
    EXPECT_EQ(server.askedFor("192.0.2.1"), 1);

    // A name, and the lack of one, are answered from memory for a while.
    ask(4, "192.0.2.1");
    ask(5, "192.0.2.2");
    ASSERT_TRUE(runUntil([&] { return answers.size() == 5; }));
    EXPECT_EQ(answers[4], "named.example");
    EXPECT_EQ(answers[5], "");
    EXPECT_EQ(server.askedFor("192.0.2.1"), 1);
    EXPECT_EQ(server.askedFor("192.0.2.2"), 1);

    now += std::chrono::hours(1);
    ask(6, "192.0.2.1");
    ASSERT_TRUE(runUntil([&] { return answers.size() == 6; }));
    EXPECT_EQ(answers[6], "named.example");
    EXPECT_EQ(server.askedFor("192.0.2.1"), 2) << "looked up again once forgotten";
}

// A flood of connections from addresses without names: the queue stays
// bounded, the overflow goes unnamed at once, and a cancelled lookup is never
// made.
TEST_F(HostLookups, TheQueueIsBoundedAndAGoneConnectionsLookupIsDropped) {
    for (int i = 0; i < 4; ++i) ask(i, "198.51.100." + std::to_string(i));
    ASSERT_TRUE(runUntil([&] { return server.started == 4; })) << "every thread is stuck";
    const std::uint64_t gone = ask(100, "203.0.113.1");
    int queued = 0;
    for (int i = 0; answers.empty() && i < 10000; ++i) {
        ask(1000 + i, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        QCoreApplication::processEvents();
        ++queued;
    }
    ASSERT_EQ(answers.size(), 1u) << "the overflow is answered at once";
    EXPECT_EQ(answers.begin()->second, "");
    EXPECT_LT(queued, 300);

    lookup->cancel(gone);
    server.letAnswer();
    ASSERT_TRUE(runUntil([&] { return answers.size() == static_cast<std::size_t>(4 + queued); }));
    EXPECT_EQ(answers.count(100), 0u);
    EXPECT_EQ(server.askedFor("203.0.113.1"), 0);
}

} // namespace
