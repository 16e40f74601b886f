// Stored files written in order on a thread of their own, so that logons and
// disconnects never wait for the disk. The thread touches no server state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class FileWriter {
public:
    FileWriter();
    // Finishes every queued job before the thread ends.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Replaces the file through a temporary file and a rename, with its fsync.
    void replace(std::string path, std::string content);
    void append(std::string path, std::string content);
    void remove(std::string path);

    // Empty when nothing is queued for the path (the disk is current);
    // otherwise what the file holds once its jobs are done: its text, or
    // empty inside when it will not exist. Waits when only the disk can tell.
    std::optional<std::optional<std::string>> expected(const std::string& path);
    // Returns once every job queued so far is done.
    void finish();
    // Paths whose write failed since the last call.
    std::vector<std::string> takeFailures();

private:
    enum class Kind { replace, append, remove };
    struct Job {
        Kind kind;
        std::string path;
        std::shared_ptr<const std::string> content;
        std::uint64_t seq;
    };
    struct PathState {
        int jobs = 0;
        std::uint64_t lastWhole = 0; // the newest replace or remove
        Kind lastKind = Kind::replace;
        std::shared_ptr<const std::string> lastContent;
    };

    void queue(Kind kind, std::string path, std::string content);
    void run();

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<Job> jobs;
    std::unordered_map<std::string, PathState> paths;
    std::vector<std::string> failures;
    std::uint64_t nextSeq = 1;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};
