#include "core/messagefiles.h"

#include <algorithm>

#include "core/files.h"
#include "core/server.h"

namespace {

std::vector<std::vector<std::string>> messagesOf(std::string_view text) {
    std::vector<std::vector<std::string>> messages;
    bool inMessage = false;
    for (auto& line : splitLines(text)) {
        if (line.empty()) {
            inMessage = false;
            continue;
        }
        if (!inMessage) messages.emplace_back();
        inMessage = true;
        messages.back().push_back(std::move(line));
    }
    return messages;
}

} // namespace

int countMessages(const Server& s, const std::string& path) {
    auto text = readStored(s, path);
    return text ? static_cast<int>(messagesOf(*text).size()) : 0;
}

// One rewrite however many go, and through the file writer, so that deleting
// a long run never holds up the loop's thread.
void deleteMessages(Server& s, const std::string& path, int first, int last) {
    // A file that cannot be read is left as it is, not taken for an empty one.
    auto text = readStored(s, path);
    if (!text) return;
    auto messages = messagesOf(*text);
    const int count = static_cast<int>(messages.size());
    first = std::max(first, 1);
    last = std::min(last, count);
    if (first <= last) messages.erase(messages.begin() + (first - 1), messages.begin() + last);
    if (messages.empty()) {
        storeRemove(s, path);
        return;
    }
    std::string content;
    for (const auto& message : messages) {
        for (const auto& line : message) content.append(line).append("\r\n");
        content.append("\r\n");
    }
    storeFile(s, path, std::move(content));
}
