// The pager when no paging program is configured.
#pragma once

#include "platform/platform.h"

class NoPager : public Pager {
public:
    bool available() const override;
    bool page(const std::string& number, const std::string& message) override;
};
