/*
 * Queues writes, appends and removes from the callers and carries them out one at a time on one
 * thread. The queue, the failed jobs and the per-path state share one mutex, which run() gives up
 * while it touches the disk. Results travel back as Done callbacks, held in finished until
 * deliver() runs them on its caller's thread.
 */
#include "core/filewriter.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/files.h"

// The thread is the last member declared, so the mutex, conditions and queue exist before run()
// uses them.
FileWriter::FileWriter() : thread([this] { run(); }) {}

// stopping is set under the mutex so that run() cannot miss it between its test and its sleep.
// run() returns only on an empty queue; failed jobs in kept are not tried again here.
FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_one();
    thread.join();
}

void FileWriter::replace(std::string path, std::string content, Done done) {
    queue(Kind::replace, std::move(path), std::move(content), std::move(done));
}

void FileWriter::append(std::string path, std::string content, Done done) {
    queue(Kind::append, std::move(path), std::move(content), std::move(done));
}

void FileWriter::remove(std::string path) {
    queue(Kind::remove, std::move(path), {}, {});
}

void FileWriter::queue(Kind kind, std::string path, std::string content, Done done) {
    {
        std::lock_guard lock(mutex);
        // Job and path state share one immutable text, so expected() can copy it while run()
        // writes it unlocked.
        auto text = std::make_shared<const std::string>(std::move(content));
        const std::uint64_t seq = nextSeq++;
        PathState& state = paths[path];
        ++state.jobs;
        state.lastKind = kind;
        state.lastContent = text;
        if (kind != Kind::append) state.lastWhole = seq;
        jobs.push_back({kind, std::move(path), std::move(text), seq, std::move(done)});
    }
    work.notify_one();
}

std::optional<std::optional<std::string>> FileWriter::expected(const std::string& path) {
    std::unique_lock lock(mutex);
    auto it = paths.find(path);
    if (it == paths.end()) return std::nullopt;
    if (it->second.lastKind == Kind::replace)
        return std::optional<std::string>(*it->second.lastContent);
    if (it->second.lastKind == Kind::remove) return std::optional<std::string>();
    // What an append leaves depends on the file before it.
    done.wait(lock, [&] {
        // Looked up afresh: the wait gives up the mutex, and run() may erase the entry meanwhile.
        auto at = paths.find(path);
        return at == paths.end() || at->second.jobs == 0;
    });
    return std::nullopt;
}

void FileWriter::finish() {
    std::unique_lock lock(mutex);
    // busy covers the job already taken off the queue but still being written.
    done.wait(lock, [&] { return jobs.empty() && !busy; });
}

std::vector<FileWriter::Failure> FileWriter::takeFailures() {
    std::lock_guard lock(mutex);
    return std::exchange(failures, {});
}

void FileWriter::retryFailed() {
    {
        std::lock_guard lock(mutex);
        if (kept.empty()) return;
        // Older than everything queued since, so they go first; a newer write
        // of the same file still decides it (see run).
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            PathState& state = paths[it->path];
            --state.failed;
            ++state.jobs;
            // Newest first onto the front keeps the order: kept A, B and queued C become A, B, C.
            jobs.push_front(std::move(*it));
        }
        kept.clear();
    }
    work.notify_one();
}

void FileWriter::setWake(std::function<void()> w) {
    std::lock_guard lock(mutex);
    wake = std::move(w);
}

void FileWriter::deliver() {
    std::vector<std::pair<Done, bool>> ready;
    {
        std::lock_guard lock(mutex);
        ready.swap(finished);
    }
    for (auto& [callback, ok] : ready) callback(ok);
}

// Call with the mutex held. A failed job keeps its entry, so expected() still answers with its
// text.
void FileWriter::forgetIfSettled(const std::string& path) {
    auto it = paths.find(path);
    if (it != paths.end() && it->second.jobs == 0 && it->second.failed == 0) paths.erase(it);
}

void FileWriter::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        // A later replace or remove decides the file alone: this one may go.
        const bool superseded = job.kind != Kind::append && paths[job.path].lastWhole > job.seq;
        lock.unlock();
        bool ok = true;
        std::string reason;
        if (!superseded) {
            if (job.kind == Kind::replace)
                ok = replaceFile(job.path, *job.content);
            else if (job.kind == Kind::append)
                ok = appendToFile(job.path, *job.content);
            else
                removeFile(job.path);
            // errno is read before locking or another call can change it.
            if (!ok) reason = std::strerror(errno);
        }
        lock.lock();
        busy = false;
        --paths[job.path].jobs;
        Done callback = std::move(job.done);
        if (ok) {
            forgetIfSettled(job.path);
        } else {
            failures.push_back({job.path, reason});
            ++paths[job.path].failed;
            kept.push_back(std::move(job));
        }
        if (callback) {
            finished.emplace_back(std::move(callback), ok);
            // Runs with the mutex held, so wake must not call back into this object.
            if (wake) wake();
        }
        done.notify_all();
    }
}
