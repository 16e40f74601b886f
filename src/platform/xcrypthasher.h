// Password hashing with libxcrypt's yescrypt ("$y$"), off the event loop; each
// hash follows the rules of yescryptHash.
#pragma once

#include "platform/hashworker.h"
#include "platform/platform.h"
#include "platform/yescrypt.h"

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
    int parallelism() const override;
    // Sends the asynchronous hashes to this worker from now on; the hasher
    // owns it. Should the worker end, what it had not answered, and
    // everything after, is hashed in this process instead. Should it keep a
    // hash past the deadline, it is killed, what it had not answered is hashed
    // in this process, and a fresh worker serves what comes after.
    void useWorker(HashWorker worker);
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
