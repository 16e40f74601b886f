/*
 * Both methods return false at once, and page() ignores its arguments.
 */
#include "platform/nopager.h"

bool NoPager::available() const {
    return false;
}

bool NoPager::page(const std::string&, const std::string&) {
    return false;
}
