// The pager: runs the program named by the pager_command setting with the
// number to page as its one argument; exit status 0 means the request was taken.
#pragma once

#include "platform/platform.h"

#include <string>

class ProgramPager : public Pager {
public:
    // command is read at every page, so a settings reload takes effect at once.
    explicit ProgramPager(const std::string& command) : command(command) {}
    bool available() const override;
    void page(const std::string& number, std::function<void(bool accepted)> done) override;

private:
    const std::string& command;
};
