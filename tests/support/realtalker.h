// The real fenmarrow binary in a directory of its own, and a plain TCP client.
#pragma once

#include <string>

#include "support/testclient.h"
#include <vector>

// Writes master.ap into dir with every port set to 0, so that the talker
// picks free loopback ports and reports them in its logbook.
void installMasterScript(const std::string& dir);

class TalkerProcess {
public:
    // Headless unless windowed, which keeps the display the tests run on.
    TalkerProcess(const std::string& dir, const std::vector<std::string>& args = {},
                  const std::string& binary = FENMARROW_BINARY, bool windowed = false);
    ~TalkerProcess();
    // Waits (bounded) until standard output holds the text at or after the
    // offset from; false on timeout.
    bool waitForOutput(const std::string& text, int timeoutMs = 20000, std::size_t from = 0);
    const std::string& output() const { return out; }
    int processId() const { return pid; }
    // The port a logbook line "... listening on port N" reports.
    int port(const std::string& which);
    void signal(int number);
    // Waits for the process to end; its exit status, or -1 on timeout.
    int wait(int timeoutMs = 20000);
    // The most memory the process has held so far (VmHWM), in kB.
    long peakMemoryKb() const;

private:
    void pump(int timeoutMs);
    int pid = -1;
    int pipeFd = -1;
    std::string out;
};

// Waits until the talker running in dir has every queued account write on
// disk, so that a test may read or edit the files; nothing when none runs.
void syncTalker(const std::string& dir);

class TcpClient {
public:
    // Connects to the loopback port, from the local address given (any of
    // 127.0.0.0/8 stands for another machine), else from 127.0.0.1.
    explicit TcpClient(int port, const std::string& from = "");
    ~TcpClient();
    bool connected() const { return fd >= 0; }
    // False once the connection is gone, or when a send stays blocked for 10 s.
    bool send(const std::string& text);
    void line(const std::string& text) { send(text + "\r\n"); }
    // Reads until the plain text (ANSI and telnet codes removed) holds the
    // text; returns everything read since the last call, or "" on timeout.
    std::string until(const std::string& text, int timeoutMs = 10000);
    // The login dialogue for a new name and for an existing account: true once
    // the room is shown.
    bool createAccount(const std::string& name, const std::string& password);
    bool logIn(const std::string& name, const std::string& password);
    // True when the server closed the connection (bounded wait).
    bool closedByServer(int timeoutMs = 10000);

private:
    int fd = -1;
    std::string plain;
};
