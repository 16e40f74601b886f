// Stored files written in order on a thread of their own, so that logons and
// disconnects never wait for the disk. The thread touches no server state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class FileWriter {
public:
    // Told whether the job's file is on disk (true) or its write failed; runs
    // on the thread that calls deliver().
    using Done = std::function<void(bool ok)>;
    struct Failure {
        std::string path;
        std::string reason; // the system's words
    };

    FileWriter();
    // Finishes every queued job before the thread ends.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Replaces the file through a temporary file and a rename, with its fsync.
    void replace(std::string path, std::string content, Done done = {});
    void append(std::string path, std::string content, Done done = {});
    void remove(std::string path);

    // Empty when nothing is queued for the path (the disk is current);
    // otherwise what the file holds once its jobs are done: its text, or
    // empty inside when it will not exist. Waits when only the disk can tell.
    std::optional<std::optional<std::string>> expected(const std::string& path);
    // Returns once every job queued so far is done.
    void finish();
    // Writes that failed since the last call. A failed write stays kept, and
    // what reads see, until retryFailed() gets it on disk or a later write of
    // the same file makes it moot.
    std::vector<Failure> takeFailures();
    void retryFailed();

    // Called on the writer's thread whenever a finished job waits for
    // deliver(); the owner posts deliver() to its own thread from there.
    void setWake(std::function<void()> wake);
    // Runs the Done callbacks of the jobs finished so far.
    void deliver();

private:
    enum class Kind { replace, append, remove };
    struct Job {
        Kind kind;
        std::string path;
        std::shared_ptr<const std::string> content;
        std::uint64_t seq;
        Done done;
    };
    struct PathState {
        int jobs = 0;                // queued or running
        int failed = 0;              // kept for a retry
        std::uint64_t lastWhole = 0; // the newest replace or remove
        Kind lastKind = Kind::replace;
        std::shared_ptr<const std::string> lastContent;
    };

    void queue(Kind kind, std::string path, std::string content, Done done);
    void run();
    void forgetIfSettled(const std::string& path);

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<Job> jobs;
    std::vector<Job> kept; // failed, oldest first
    std::unordered_map<std::string, PathState> paths;
    std::vector<Failure> failures;
    std::vector<std::pair<Done, bool>> finished;
    std::function<void()> wake;
    std::uint64_t nextSeq = 1;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};
