/*
 * Checks password hashing done directly, through the event loop and in a separate worker process,
 * along with the advice given to large memory maps and the messages a worker exchanges. A first
 * hash takes an empty setting and gives a stored text; hashing the same password with that text as
 * the setting must give it back, and this round trip shows that a result is real. Asynchronous
 * tests queue work with cryptAsync, then let runUntil turn the event loop until the callbacks have
 * set their flags or counters. Worker tests start a worker, hand it over with useWorker and follow
 * its processes through /proc and waitid.
 */
#include "platform/xcrypthasher.h"
#include "support/qtapp.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/mman.h>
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

// Two characters is the shortest text that is hashed. Below that the answer is empty even when a
// valid stored text is given, so it cannot equal that stored text.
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
    // A login check compares the result with the stored text, so a failure marker equal to the
    // setting would let a password in. That is why "*0" and "*1" are tried as settings themselves:
    // the result must still begin with '*' and yet differ from both.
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
    // Leaves the hasher on its own threads when the parameter is false. It returns void because
    // ASSERT_GE can be used only in such a function.
    void useWorkerIfAsked(XcryptHasher& hasher) {
        if (!GetParam()) return;
        const HashWorker worker = startHashWorker(2);
        ASSERT_GE(worker.fd, 0);
        hasher.useWorker(worker);
    }
};

// A plain fixture for tests that start and signal their own workers, and so would gain nothing
// from running once per parameter value.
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
    // Sized before the first call and not resized after it, because the callbacks hold a reference
    // to the vector and write to their own element later.
    std::vector<Answer> answers(passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        hasher.cryptAsync(passwords[i], "", [&answers, i](std::string result) {
            answers[i] = {std::move(result), QThread::currentThread(), true};
        });
    // Holds even for a hash that is already finished: its callback has to wait until this thread
    // runs the loop.
    for (const Answer& a : answers) EXPECT_FALSE(a.done) << "answered before the event loop ran";

    ASSERT_TRUE(runUntil([&] {
        for (const Answer& a : answers)
            if (!a.done) return false;
        return true;
    }));
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_EQ(answers[i].thread, QCoreApplication::instance()->thread());
        // The passwords differ, so an answer delivered to the wrong callback would fail here too.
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
    // The hasher went out of scope with its six hashes probably still under way. Running what is
    // queued now would expose a callback that outlived it; the counter sits outside the inner
    // scope so that such a late call could be counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// Ended: no such process, or one only waiting to be reaped by whoever took it.
bool gone(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold a ')', so the last one is taken.
    // For "812 (a) b) Z 1" the three characters from there are ") Z", a zombie. An absent file
    // gives empty text, finds no ')' and counts as gone.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// A child of this process that has ended and been waited for.
bool reaped(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, so asking does not reap it and spoil the answer.
    // WNOHANG returns 0 for a child still running, which gives false; ECHILD means there is no
    // such child left to wait for.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
           errno == ECHILD;
}

// The hashers of a worker, once it has forked them.
std::vector<pid_t> hashersOf(pid_t worker, std::size_t expected) {
    std::vector<pid_t> found;
    const std::string path =
        "/proc/" + std::to_string(worker) + "/task/" + std::to_string(worker) + "/children";
    // Waits up to about five seconds, 500 tries of 10 ms. The list is read afresh on each try so
    // that no pid is counted twice, and it may still come back short, so callers must check its
    // size.
    for (int tries = 0; tries < 500 && found.size() < expected; ++tries) {
        found.clear();
        std::ifstream f(path);
        for (pid_t pid; f >> pid;) found.push_back(pid);
        if (found.size() < expected) QThread::msleep(10);
    }
    return found;
}

// A worker that dies with hashes outstanding (killed, out of memory, or one of
// its hashers crashed) loses none of them: they, and what comes after, are
// hashed in the process, and no hasher is left behind.
TEST_F(XcryptHasherAsyncOnly, AWorkerThatDiesLosesNoHash) {
    for (const bool oneHasher : {false, true}) {
        SCOPED_TRACE(oneHasher ? "one hasher killed" : "the worker killed");
        XcryptHasher hasher(1);
        const HashWorker worker = startHashWorker(3);
        ASSERT_GE(worker.fd, 0);
        // The hashers must exist before the kill below, both to have a pid to aim at and to be
        // able to check afterwards that they ended.
        const std::vector<pid_t> hashers = hashersOf(worker.pid, 3);
        ASSERT_EQ(hashers.size(), 3u);
        // Read before the worker is attached, to compare with the value after its death. With a
        // worker the figure is its number of hashers, here 3.
        const int poolThreads = hasher.parallelism();
        hasher.useWorker(worker);
        EXPECT_EQ(hasher.parallelism(), 3);
        std::vector<std::string> results(8);
        int delivered = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Hashes 0 to 3 are queued before the kill and 4 to 7 after it, so the loss is met
            // both by work outstanding and by work that comes later.
            if (i == 4) ASSERT_EQ(::kill(oneHasher ? hashers[1] : worker.pid, SIGKILL), 0);
            hasher.cryptAsync("pass" + std::to_string(i), "", [&, i](std::string result) {
                results[i] = std::move(result);
                ++delivered;
            });
        }
        ASSERT_TRUE(runUntil([&] { return delivered == 8; }));
        for (std::size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(hasher.crypt("pass" + std::to_string(i), results[i]), results[i]) << i;
        // The worker is reaped once its channel closes, not left behind, nor
        // any of its hashers (which may answer a few more before they go).
        EXPECT_TRUE(runUntil([&] { return reaped(worker.pid); }));
        EXPECT_EQ(hasher.parallelism(), poolThreads) << "back on the process's own threads";
        // The hashers are children of the worker, not of this process, so waitid cannot tell about
        // them and /proc is asked instead.
        for (const pid_t pid : hashers) EXPECT_TRUE(runUntil([pid] { return gone(pid); })) << pid;
    }
}

// A worker that stops answering (stopped, swapped out, hung) holds no logon
// for ever: past the deadline its hashes are done in the process, and a fresh
// worker takes what follows.
TEST_F(XcryptHasherAsyncOnly, AWorkerThatStopsAnsweringIsReplaced) {
    XcryptHasher hasher(1);
    // Short, so that the test need not wait long for the stopped worker to be given up.
    hasher.setDeadline(std::chrono::milliseconds(50));
    const HashWorker worker = startHashWorker(1);
    ASSERT_GE(worker.fd, 0);
    hasher.useWorker(worker);
    // A negative pid signals the whole process group, which the worker must therefore lead; its
    // hasher is stopped along with it and cannot answer on its own.
    ASSERT_EQ(::kill(-worker.pid, SIGSTOP), 0);
    std::vector<std::string> results(4);
    int delivered = 0;
    auto hash = [&](std::size_t i) {
        hasher.cryptAsync("pass" + std::to_string(i), "", [&, i](std::string result) {
            results[i] = std::move(result);
            ++delivered;
        });
    };
    // These two are queued while the worker is stopped, so their answers have to come from
    // elsewhere.
    hash(0);
    hash(1);
    ASSERT_TRUE(runUntil([&] { return delivered == 2; }));
    // The stopped worker is gone and reaped.
    EXPECT_TRUE(reaped(worker.pid));
    hash(2);
    hash(3);
    ASSERT_TRUE(runUntil([&] { return delivered == 4; }));
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(hasher.crypt("pass" + std::to_string(i), results[i]), results[i]) << i;
}

// The flags of the map holding this address, from /proc/self/smaps.
std::string mapFlags(const void* address) {
    std::ifstream f("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(f, line);) {
        // Both numbers must be read for a line to count as a map's own. "AnonHugePages:" begins
        // with a hex digit, but no '-' follows the A, so sscanf gives 1 and the line is taken as a
        // field. The end address is exclusive.
        unsigned long long start = 0, end = 0;
        // A map's own line: "start-end perms ..."; its fields follow it.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2)
            inside = start <= at && at < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

TEST(HugePageMaps, OnlyLargeAnonymousMapsMadeWhileOneLivesAreAdvised) {
    if (!HugePageMaps::available()) GTEST_SKIP() << "this build leaves mmap to the C library";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the kernel has no huge pages";
    struct Case {
        const char* what;
        int scopes; // HugePageMaps alive around the map: 0, 1 or 2 (one ended)
        std::size_t length;
        bool advised;
    };
    // The large maps are 16 MiB and the small one is 64 KiB. The nested case checks that the end
    // of an inner scope does not switch the advice off for the outer one.
    for (const Case& c : std::vector<Case>{{"outside", 0, 16u << 20, false},
                                           {"inside", 1, 16u << 20, true},
                                           {"small, inside", 1, 64u << 10, false},
                                           {"inside after a nested one ended", 2, 16u << 20, true}}) {
        std::optional<HugePageMaps> outer;
        if (c.scopes >= 1) outer.emplace();
        // The inner object lives only for this statement, so it has ended by the time the map is
        // made.
        if (c.scopes == 2) HugePageMaps inner;
        void* map = ::mmap(nullptr, c.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        ASSERT_NE(map, MAP_FAILED) << c.what;
        static_cast<char*>(map)[c.length - 1] = 'x';
        const std::string flags = mapFlags(map);
        EXPECT_NE(flags, "") << c.what;
        // "hg" is the kernel's mark for a map advised to use huge pages. The space before it keeps
        // the search from matching inside another word.
        EXPECT_EQ(flags.find(" hg") != std::string::npos, c.advised) << c.what << ": " << flags;
        EXPECT_EQ(::munmap(map, c.length), 0) << c.what;
    }
    // A refused map is still refused, with the C library's error.
    const HugePageMaps huge;
    // Cleared so that the EINVAL below can come only from the zero-length mmap.
    errno = 0;
    EXPECT_EQ(::mmap(nullptr, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

TEST(HashWorkerChannel, MessagesReadBackAsWrittenAndCutOnesAreRefused) {
    // The length is given because the text holds a zero byte: built from the pointer alone, the
    // string would end after "a".
    const std::string binary("a\0b\xff", 4);
    struct Case {
        unsigned long long id;
        int cost;
        std::string typed;
        std::string setting;
    };
    // The cases take in the largest id, a negative cost, an empty typed text, bytes that are not
    // text, and a typed text of 1023 characters.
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
        // A request opens with 16 bytes ahead of the typed text, so these cuts all end inside that
        // head.
        for (std::size_t cut : {0ul, 7ul, 15ul})
            EXPECT_FALSE(readHashRequest(request.substr(0, cut), id, cost, typed, setting));
        // One byte short of the typed text: "secret" is cut at 16 + 6 - 1 = 21. An empty text
        // would give 15, which is tried above.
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
