// What a TLS record costs the talker's own glue (the session takes a line and
// the flush turns it into a record on the connection's queue), for a thousand
// sessions in turn, as a flush to a room of TLS users does: each session is
// cold in the cache when its turn comes.
#include <benchmark/benchmark.h>

#include "platform/tls.h"
#include "platform/tlscontext.h"
#include "support/testserver.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

struct Sessions {
    explicit Sessions(int count) {
        const TlsCertificateInfo info =
            context.load(dir.path() + "/tls.crt", dir.path() + "/tls.key", "bench.test");
        if (!info.loaded) return;
        for (int i = 0; i < count; ++i) {
            servers.push_back(
                std::make_unique<TlsSession>(context.server(), TlsSession::Role::server));
            TlsSession client(context.client(), TlsSession::Role::client);
            std::string toServer, toClient, got;
            client.receive({}, got, toServer);
            for (int round = 0; round < 10 && (!toServer.empty() || !toClient.empty()); ++round) {
                std::string out;
                servers.back()->receive(std::exchange(toServer, {}), got, out);
                toClient += out;
                out.clear();
                client.receive(std::exchange(toClient, {}), got, out);
                toServer += out;
            }
        }
    }
    TempDir dir;
    TlsContext context;
    std::vector<std::unique_ptr<TlsSession>> servers;
};

void recordPerSession(benchmark::State& state) {
    Sessions sessions(static_cast<int>(state.range(0)));
    if (sessions.servers.empty() || !sessions.servers.front()->established()) {
        state.SkipWithError("no TLS session could be set up");
        return;
    }
    const std::string line = "~FTAnna says:~RS hello there, everyone in the room\r\n";
    std::string wire;
    for (auto _ : state) {
        for (auto& session : sessions.servers) {
            session->send(line);
            session->flush(wire);
            wire.clear();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(recordPerSession)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
