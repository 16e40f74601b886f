// A link file, Netlinks/Fuzz.S, loaded with the link table.
#include "datafiles.h"

#include "netlink/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("Netlinks/Fuzz.S", data, size);
    loadNetlinks(t.s);
    auto c = t.login("linker");
    c->type(".netstat");
    c->close();
    return 0;
}
