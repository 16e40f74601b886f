// A local socket in the talker's directory through which the operator's own
// commands (fenmarrow -setrank) reach the running talker, so that they act on
// its live state instead of racing it for the files. Only the talker's own
// user (and root) may connect.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

class ControlSocket {
public:
    // Turns one request line into the answer sent back.
    using Answer = std::function<std::string(const std::string& request)>;
    explicit ControlSocket(Answer answer);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on the path (relative paths are below the working directory);
    // false, with the reason, when it cannot.
    bool open(const std::string& path, std::string& error);

private:
    struct Client;
    void acceptOne();
    void readFrom(int fd);
    void finish(int fd);

    Answer answer;
    int listenFd = -1;
    std::string path;
    std::unique_ptr<QSocketNotifier> notifier;
    std::map<int, std::unique_ptr<Client>> clients;
};

// Sends one request line to the talker listening on the path and returns its
// answer; nothing when no talker listens there.
std::optional<std::string> askRunningTalker(const std::string& path, const std::string& request,
                                            int timeoutMs);
