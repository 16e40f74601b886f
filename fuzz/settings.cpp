// The settings file, fenmarrow.s, read as at startup and on a reload.
#include "datafiles.h"

#include "core/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("fenmarrow.s", data, size);
    loadSystem(t.s);
    auto c = t.connect();
    c->type("who");
    c->close();
    return 0;
}
