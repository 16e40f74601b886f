// Password hashing with libxcrypt's yescrypt ("$y$"). A failed hash gives a text
// beginning "*" that differs from the setting it was given, so that it can never
// match a stored text; a typed text shorter than 2 characters gives "".
#pragma once

#include "platform/hashworker.h"
#include "platform/platform.h"

#include <chrono>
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
    // Hashes on a worker thread, or in the worker process once there is one;
    // done runs on the thread that made the hasher.
    void cryptAsync(const std::string& typed, const std::string& setting,
                    std::function<void(std::string)> done) override;
    // Sends the asynchronous hashes to this worker process (with that many
    // threads) from now on; the hasher owns it. Should the worker end, what it
    // had not answered, and everything after, is hashed in this process
    // instead. Should it keep a hash past the deadline, it is killed, what it
    // had not answered is hashed in this process, and a fresh worker serves
    // what comes after.
    void useWorker(HashWorker worker, int threads = 1);
    void setDeadline(std::chrono::milliseconds deadline);

private:
    void answersArrived();
    void checkDeadlines();
    void workerLost();
    void endWorker();
    void hashHere(const std::string& typed, const std::string& setting, int cost,
                  std::function<void(std::string)> done);

    struct Workers;
    std::unique_ptr<Workers> workers;
    int cost = 5;
};

// One hash on the calling thread, by the rules above.
std::string yescryptHash(const std::string& typed, const std::string& setting, int cost);

// Makes the calling thread give way to all other work; for threads that only
// hash.
void hashAtIdlePriority();
