#include "core/filewriter.h"

#include <utility>

#include "core/files.h"

FileWriter::FileWriter() : thread([this] { run(); }) {}

FileWriter::~FileWriter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_one();
    thread.join();
}

void FileWriter::replace(std::string path, std::string content) {
    queue(Kind::replace, std::move(path), std::move(content));
}

void FileWriter::append(std::string path, std::string content) {
    queue(Kind::append, std::move(path), std::move(content));
}

void FileWriter::remove(std::string path) {
    queue(Kind::remove, std::move(path), {});
}

void FileWriter::queue(Kind kind, std::string path, std::string content) {
    {
        std::lock_guard lock(mutex);
        auto text = std::make_shared<const std::string>(std::move(content));
        const std::uint64_t seq = nextSeq++;
        PathState& state = paths[path];
        ++state.jobs;
        state.lastKind = kind;
        state.lastContent = text;
        if (kind != Kind::append) state.lastWhole = seq;
        jobs.push_back({kind, std::move(path), std::move(text), seq});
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
    done.wait(lock, [&] { return paths.find(path) == paths.end(); });
    return std::nullopt;
}

void FileWriter::finish() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return jobs.empty() && !busy; });
}

std::vector<std::string> FileWriter::takeFailures() {
    std::lock_guard lock(mutex);
    return std::exchange(failures, {});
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
        if (!superseded) {
            if (job.kind == Kind::replace)
                ok = replaceFile(job.path, *job.content);
            else if (job.kind == Kind::append)
                ok = appendToFile(job.path, *job.content);
            else
                removeFile(job.path);
        }
        lock.lock();
        busy = false;
        if (!ok) failures.push_back(job.path);
        auto it = paths.find(job.path);
        if (--it->second.jobs == 0) paths.erase(it);
        done.notify_all();
    }
}
