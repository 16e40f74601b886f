// The machine's local wall-clock time.
#pragma once

#include "platform/platform.h"

class SystemClock : public Clock {
public:
    double localSeconds() const override;
};
