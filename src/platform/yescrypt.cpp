#include "platform/yescrypt.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define FENMARROW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) ||                       \
    __has_feature(thread_sanitizer)
#define FENMARROW_SANITIZED 1
#endif
#endif

namespace {

thread_local bool adviseHugePages = false;

// libxcrypt's own convention for failure texts: never equal to the setting.
std::string failure(const std::string& setting) {
    return setting.rfind("*0", 0) == 0 ? "*1" : "*0";
}

} // namespace

#if defined(__linux__) && !defined(FENMARROW_SANITIZED)
namespace {

// Below this a map is not yescrypt's work area (which is 16 MB at the default
// cost and 1 MB at cost 1), and huge pages would only waste memory.
constexpr size_t hugeMapMinimum = 4u << 20;

} // namespace

// libxcrypt offers no way to hand yescrypt its memory, so the program's own
// mmap stands in front of the C library's for every library it loads. It makes
// each map exactly as asked, by the same system call; only a large anonymous
// map made while a HugePageMaps lives on the thread is then advised as
// huge-page memory.
extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) noexcept {
    void* const mapped = reinterpret_cast<void*>(
        ::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (adviseHugePages && mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) &&
        length >= hugeMapMinimum) {
        const int saved = errno;
        ::madvise(mapped, length, MADV_HUGEPAGE);
        errno = saved;
    }
    return mapped;
}

bool HugePageMaps::available() {
    return true;
}
#else
bool HugePageMaps::available() {
    return false;
}
#endif

HugePageMaps::HugePageMaps() : outer(!adviseHugePages) {
    adviseHugePages = true;
}

HugePageMaps::~HugePageMaps() {
    if (outer) adviseHugePages = false;
}

std::string yescryptHash(const std::string& typed, const std::string& setting, int cost) {
    if (typed.size() < 2) return "";
    std::string salt = setting;
    if (salt.empty()) {
        char fresh[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn("$y$", static_cast<unsigned long>(cost), nullptr, 0, fresh,
                              sizeof fresh))
            return failure(setting);
        salt = fresh;
    }
    auto data = std::make_unique<crypt_data>();
    const char* out;
    {
        const HugePageMaps huge;
        out = crypt_rn(typed.c_str(), salt.c_str(), data.get(), sizeof *data);
    }
    std::string result = out && out[0] != '*' ? std::string(out) : failure(setting);
    // The work area holds a copy of the typed password.
    explicit_bzero(data.get(), sizeof *data);
    return result;
}

// Hashing gives way to everything else: a burst of logons may keep every core
// hashing, and the chat of those already on must not wait behind it. Idle
// cores still hash at full speed.
void hashAtIdlePriority() {
#ifdef __linux__
    thread_local bool done = false;
    if (done) return;
    done = true;
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
#endif
}
