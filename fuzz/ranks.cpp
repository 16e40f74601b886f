// The rank table, Misc/Ranks.S, loaded and then shown.
#include "datafiles.h"

#include "accounts/ranks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("Misc/Ranks.S", data, size);
    if (!loadRanks(t.s)) return 0;
    auto c = t.login("ranker");
    c->type(".ranks");
    c->type(".who");
    c->close();
    return 0;
}
