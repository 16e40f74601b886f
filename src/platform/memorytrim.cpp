#include "platform/memorytrim.h"

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::size_t trimAfterBytes = 4 * 1024 * 1024;
constexpr int lookMs = 500;

} // namespace

MemoryTrim::MemoryTrim() {
    look.setInterval(lookMs);
    QObject::connect(&look, &QTimer::timeout, [this] {
        if (std::exchange(recent, false)) return;
        look.stop();
        armed = false;
        pending = 0;
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
}

void MemoryTrim::released(std::size_t bytes) {
    pending += bytes;
    recent = true;
    if (armed || pending < trimAfterBytes) return;
    armed = true;
    look.start();
}
