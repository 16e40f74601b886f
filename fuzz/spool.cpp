// The spooled mail of both kinds, Spool/Fuzz.S (forwarded mail) and Spool/1.N
// (net mail), loaded at startup. Loaded mail stays queued, so every input gets
// a talker of its own.
#include "fuzztalker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer::features = registerFeatures;
    TestServer t("", false);
    const std::string text = bytesOf(data, size);
    writeTextFile(t.path("Spool/Fuzz.S"), text);
    writeTextFile(t.path("Spool/1.N"), text);
    if (!t.start()) return 0;
    auto c = t.login("postman");
    c->type(".rmail");
    c->close();
    return 0;
}
