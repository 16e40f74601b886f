// Compiled into the test programs that exercise features: their test servers
// run with every feature hooked in, as the program does.
#include "registerfeatures.h"
#include "support/testserver.h"

namespace {

const bool hooked = [] {
    TestServer::features = registerFeatures;
    return true;
}();

} // namespace
