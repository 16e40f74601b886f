// Host name lookups through Qt, answered on the event loop.
#pragma once

#include <memory>

#include "platform/platform.h"

class QObject;

class QtResolver : public Resolver {
public:
    QtResolver();
    // Lookups still running are never answered.
    ~QtResolver() override;
    void lookup(const std::string& host,
                std::function<void(std::vector<std::string>)> done) override;

private:
    std::unique_ptr<QObject> receiver;
};
