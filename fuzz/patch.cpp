// A patch script, run as at startup. Scripts may name any path on the
// machine, so inputs that could reach outside the talker's directory are
// left out: no "..", no path from the root, no home directory.
#include "datafiles.h"

#include <cctype>
#include <cstdlib>

#include "console/patcher.h"

namespace {

bool staysInside(const std::string& script) {
    if (script.find("..") != std::string::npos || script.find("<ROOT>") != std::string::npos ||
        script.find("<WIN>") != std::string::npos)
        return false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '/' && script[i] != '\\') continue;
        // A separator may only follow a name or the program directory's "<APP>".
        const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(script[i - 1]);
        if (!std::isalnum(before) && before != '>' && before != '_' && before != '.') return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script = bytesOf(data, size);
    if (!staysInside(script)) return -1;
    TestServer& t = fuzzTalker();
    static const bool home = [&t] { return ::setenv("HOME", t.dir.path().c_str(), 1) == 0; }();
    (void)home;
    writeTextFile(t.path("Patch/fuzz.AP"), script);
    runPatchScript(t.s, "\\Patch\\fuzz.AP");
    return 0;
}
