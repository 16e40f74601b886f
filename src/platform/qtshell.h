// Starts programs detached from the talker.
#pragma once

#include "platform/platform.h"

class QtShell : public Shell {
public:
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingDir) override;
};
