// Many users typing nonsense, every command with odd arguments, connections
// coming and going and the clock ticking: the talker must stay up and keep
// its tables consistent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/heartbeat.h"
#include "core/shutdown.h"
#include "smtp/mailqueue.h"
#include "support/testserver.h"

namespace {

// Both bounds are inclusive, so the text may be empty, and it may hold NUL, line ends or the
// telnet command byte 255. Drawing from the caller's generator keeps the whole session repeatable
// from its seed.
std::string randomBytes(std::mt19937& rng, int most) {
    std::uniform_int_distribution<int> length(0, most), byte(0, 255);
    std::string text(length(rng), '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    return text;
}

std::string randomArgument(std::mt19937& rng) {
    // The pieces mix real names, abbreviations, numbers below zero and beyond 32 bits, ranges,
    // paths, printf conversions, colour codes and an overlong word, so that each kind of argument
    // parsing meets something it may not expect.
    static const std::string pieces[] = {"",
                                         " ",
                                         "  ",
                                         "anna",
                                         "bert",
                                         "a",
                                         "zz",
                                         "Lobby",
                                         "bar",
                                         "-1",
                                         "0",
                                         "99999999999",
                                         "1-3",
                                         "../Users/anna",
                                         "..\\Misc\\Ranks",
                                         "cancel",
                                         "y",
                                         "%s%n",
                                         "~FR~OL",
                                         "~",
                                         "*",
                                         "[",
                                         "#",
                                         "?",
                                         "user",
                                         "site",
                                         "new",
                                         "hello there",
                                         std::string(300, 'x')};
    // Distribution bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(0, 4);
    std::string text;
    // Every piece brings its own leading space, so the result can directly follow a command name:
    // two draws of "anna" and "0" give " anna 0", and a count of zero leaves the command bare.
    for (int i = count(rng); i > 0; --i) text += " " + pieces[pick(rng)];
    return text;
}

// FENMARROW_ROBUSTNESS_STEPS and _SEED run longer or other sessions by hand
// (under a sanitizer, say); the suite runs one fixed session.
int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    // Text that is not a number counts as 0 here, not as the fallback, so a mistyped step count
    // runs no steps at all.
    return value ? std::atoi(value) : fallback;
}
int stepCount() {
    return fromEnvironment("FENMARROW_ROBUSTNESS_STEPS", 4000);
}

TEST(Robustness, RandomUseLeavesTheTalkerStanding) {
    // The low limit lets the random connections fill the talker, and it is the same 12 that the
    // slot count is held to after each step.
    TestServer t("maxUsers = 12\r\n");
    std::mt19937 rng(fromEnvironment("FENMARROW_ROBUSTNESS_SEED", 20261220));
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const char* name : {"anna", "bert", "carl", "dora"}) clients.push_back(t.login(name));
    // Rank 5 lets the four users get past rank checks into the commands themselves. The loop runs
    // once, over the slots that exist now, before any later client arrives.
    for (int i = 1; i <= slotCount(t.s); ++i) t.s.users[i].rank = 5;
    std::uniform_int_distribution<int> action(0, 99);
    std::uniform_int_distribution<std::size_t> command(0, t.s.commands.size() - 1);
    for (int step = 0; step < stepCount(); ++step) {
        // Three steps in a hundred add a client, as does an empty list, which would otherwise
        // leave nobody to pick below. About half of them log on as Erin, so a second Erin may take
        // over the session of the first; the others stop at the name prompt.
        if (clients.empty() || action(rng) < 3) {
            clients.push_back(action(rng) < 50 ? t.login("erin") : t.connect());
            continue;
        }
        std::uniform_int_distribution<std::size_t> who(0, clients.size() - 1);
        TestClient& c = *clients[who(rng)];
        const int a = action(rng);
        // Out of 100 draws, 55 are commands, 15 plain lines, 15 raw bytes, 3 hang-ups, 5
        // heartbeats and 2 jumps of thirty days. The last 5 advance a shutdown, but do nothing
        // unless one is already under way.
        if (a < 55)
            c.type("." + t.s.commands[command(rng)].name + randomArgument(rng));
        else if (a < 70)
            c.type(randomArgument(rng));
        else if (a < 85)
            c.send(randomBytes(rng, 40));
        else if (a < 88)
            c.close();
        else if (a < 93)
            heartbeat(t.s);
        else if (a < 95)
            t.clock.advance(86400 * 30);
        else if (t.s.shutdownMode != 0)
            shutdownStep(t.s);
        // The output must be taken before the clean-up below, which may destroy the very client
        // that c refers to.
        c.takePlain();
        std::erase_if(clients, [](const auto& client) { return client->closedByServer(); });

        // The connection table and the slots agree.
        for (const auto& [conn, slot] : t.s.slotOfConn) {
            // Users' slots count from 1, so a connection mapped to 0 would belong to nobody.
            ASSERT_GE(slot, 1);
            ASSERT_LE(slot, slotCount(t.s));
            ASSERT_EQ(t.s.users[slot].conn, conn) << "step " << step;
        }
        ASSERT_GE(slotCount(t.s), 2);
        ASSERT_LE(slotCount(t.s), 12);
    }
}

TEST(Robustness, RandomWebRequestsAndRelayRepliesLeaveTheTalkerStanding) {
    TestServer t("smtp_server = relay.test\r\n");
    std::mt19937 rng(fromEnvironment("FENMARROW_ROBUSTNESS_SEED", 20261221));
    std::uniform_int_distribution<int> action(0, 99);
    static const std::string replies[] = {"220 hi\r\n", "250 ok\r\n",  "250-a\r\n",
                                          "354 go\r\n", "221 bye\r\n", "550 no\r\n",
                                          "2",          "\r\n",        ""};
    std::uniform_int_distribution<std::size_t> reply(0, std::size(replies) - 1);
    std::vector<int> web;
    for (int step = 0; step < stepCount(); ++step) {
        const int a = action(rng);
        if (a < 15) {
            web.push_back(t.sockets.clientConnect(webListener));
        } else if (a < 40 && !web.empty()) {
            // Half the requests begin like a real GET, and the rest are noise of up to 300 bytes.
            const std::string request =
                action(rng) < 50 ? "GET /" + randomArgument(rng) : randomBytes(rng, 300);
            // The list is held to about twenty connections, so a draw of 0 to 99 can reach every
            // one of them.
            t.sockets.clientSend(web[action(rng) % web.size()], request + "\r\n");
        } else if (a < 45 && !web.empty()) {
            t.sockets.clientClose(web.back());
            web.pop_back();
        } else if (a < 55) {
            // One of the entries 0 to 7 is overwritten whatever its state, even if a delivery is
            // using it. The text holds a line with a lone dot, which in SMTP would end the message
            // unless it is escaped. When no web connection is open, the draws meant for requests
            // and closings land here too.
            MailJob& job = mailQueue(t.s)[action(rng) % 8];
            job = MailJob{true,
                          "line one\r\n.\r\n" + randomBytes(rng, 20),
                          0,
                          "x@example.org",
                          "talker@example.org",
                          "Anna",
                          "Bert"};
        } else if (a < 65) {
            heartbeat(t.s);
        } else if (t.sockets.outgoingCount() > 0) {
            // The newest outgoing connection gets the event. Draws below 65 were used up above, so
            // 65 to 69 complete the connect, 70 and 71 close it, 72 and 73 fail it, and the rest
            // send a reply, canned four times in five and otherwise random. The replies come in no
            // sensible order, and one is a fragment without a line end.
            const int conn = t.sockets.outgoing(t.sockets.outgoingCount() - 1).conn;
            if (a < 70)
                t.sockets.completeConnect(conn);
            else if (a < 72)
                t.sockets.clientClose(conn);
            else if (a < 74)
                t.sockets.clientError(conn);
            else
                t.sockets.clientSend(conn,
                                     action(rng) < 80 ? replies[reply(rng)] : randomBytes(rng, 60));
        }
        // The oldest connection is only forgotten by the test, not closed, so the server may still
        // be holding it.
        if (web.size() > 20) web.erase(web.begin());
    }
    // An ordinary logon and command must still work after all the noise; the loop itself checks
    // nothing.
    auto c = t.login("anna");
    c->type(".who");
    EXPECT_TRUE(c->saw("Current users on"));
}

} // namespace
