// The standard-output logbook's stamp: local time to the second with the
// zone offset, as journald, grep and a reader in another zone need it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/headlessconsole.h"

namespace {

class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved = old, had = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (had)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved;
    bool had = false;
};

TEST(HeadlessConsole, StampIsIso8601WithSecondsAndZoneOffset) {
    struct Case {
        const char* tz;
        std::time_t when;
        const char* stamp;
    };
    const Case cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00+00:00"},
        {"<+0530>-5:30", 0, "1970-01-01T05:30:00+05:30"},
        {"<-03>3", 59, "1969-12-31T21:00:59-03:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782000000, "2026-06-21T02:00:00+02:00"},
    };
    for (const Case& k : cases) {
        Zone zone(k.tz);
        EXPECT_EQ(isoStamp(k.when), k.stamp) << k.tz;
    }
}

} // namespace
