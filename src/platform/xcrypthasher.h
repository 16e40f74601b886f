// Password hashing with libxcrypt's yescrypt ("$y$"). A failed hash gives a text
// beginning "*" that differs from the setting it was given, so that it can never
// match a stored text; a typed text shorter than 2 characters gives "".
#pragma once

#include "platform/platform.h"

#include <memory>

class XcryptHasher : public PasswordHasher {
public:
    // cost: the yescrypt cost of fresh settings (password_cost); below 1 means the
    // default 5, above 11 means 11.
    explicit XcryptHasher(int cost = 5);
    // Waits for running hashes; their results are never delivered.
    ~XcryptHasher() override;

    void setCost(int cost);
    std::string crypt(const std::string& typed, const std::string& setting) override;
    // Hashes on a worker thread; done runs on the thread that made the hasher.
    void cryptAsync(const std::string& typed, const std::string& setting,
                    std::function<void(std::string)> done) override;

private:
    struct Workers;
    std::unique_ptr<Workers> workers;
    int cost = 5;
};
