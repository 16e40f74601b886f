// A figlet font, Figlets/Fuzz.F, loaded and then used for a banner.
#include "datafiles.h"

#include "commands/figlet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("Figlets/Fuzz.F", data, size);
    figletState(t.s).figlet = "Fuzz";
    loadFiglets(t.s);
    static const bool account = [&t] {
        t.makeAccount("bannerman", 5);
        return true;
    }();
    (void)account;
    auto c = t.login("bannerman");
    c->type(".figlet Hello, World! ~{}[]|");
    c->close();
    return 0;
}
