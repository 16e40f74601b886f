#include "platform/memorytrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::size_t trimAfterBytes = 4 * 1024 * 1024;
constexpr int quietMs = 1000;

} // namespace

MemoryTrim::MemoryTrim() {
    quiet.setSingleShot(true);
    quiet.setInterval(quietMs);
    QObject::connect(&quiet, &QTimer::timeout, [this] {
        pending = 0;
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
}

void MemoryTrim::released(std::size_t bytes) {
    pending += bytes;
    if (pending >= trimAfterBytes) quiet.start();
}
