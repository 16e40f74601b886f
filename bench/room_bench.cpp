// How long a line said to a busy room takes, from the packet to every
// listener's connection, and what the room writer alone costs.
#include <benchmark/benchmark.h>

#include "core/output.h"
#include "support/testserver.h"

namespace {

struct BusyTalker {
    explicit BusyTalker(int users) {
        for (int i = 0; i < users; ++i) {
            std::string name = "user";
            // Writes the index in base 26, lowest digit first; the length test gives 0 its one
            // digit. So 0 is "usera", 26 is "userab", and no two users share a name.
            for (int n = i; n > 0 || name.size() == 4; n /= 26) name += char('a' + n % 26);
            clients.push_back(t.login(name));
        }
    }
    // Declared before the clients, so it is built before they log in and destroyed after them.
    TestServer t{"maxUsers = 2000\r\n"};
    std::vector<std::unique_ptr<TestClient>> clients;
};

void writeRoomToListeners(benchmark::State& state) {
    BusyTalker busy(static_cast<int>(state.range(0)));
    const std::string line = "~FTAnna says:~RS hello there, everyone in the room\r\n";
    for (auto _ : state) {
        writeRoom(busy.t.s, "Lobby", line);
        // Emptying the queues is left out of the time, yet without it output would pile up from
        // one iteration to the next.
        state.PauseTiming();
        for (int i = 1; i <= slotCount(busy.t.s); ++i)
            if (busy.t.s.users[i].conn >= 0) busy.t.sockets.takeOutput(busy.t.s.users[i].conn);
        state.ResumeTiming();
    }
    // Counts one item per user, so the rate reads as listeners reached per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void typedLineToDispatch(benchmark::State& state) {
    BusyTalker busy(static_cast<int>(state.range(0)));
    TestClient& speaker = *busy.clients.front();
    for (auto _ : state) {
        speaker.send(".who\r\n");
        state.PauseTiming();
        speaker.takePlain();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(writeRoomToListeners)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(typedLineToDispatch)->Arg(10)->Arg(100);
BENCHMARK_MAIN();
