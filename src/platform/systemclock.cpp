/*
 * Adds the zone's current offset to UTC seconds: 1000 at UTC+1 gives 4600.
 */
#include "platform/systemclock.h"

#include <ctime>

double SystemClock::localSeconds() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(now + local.tm_gmtoff);
}
