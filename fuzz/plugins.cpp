// A plugin description, Plugins/Fuzz.DPD, read with the plugin table.
#include "datafiles.h"

#include "console/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("Plugins/Fuzz.DPD", data, size);
    loadPlugins(t.s);
    return 0;
}
