/*
 * Keeps a process-wide override of the disk-source list under a mutex and builds the list again on
 * every call: the override if set, else the ':'-separated REKVORA_DISKS, else
 * EnumerateBlockDevices. Nothing is cached, so each lookup reflects the environment and devices of
 * that moment.
 */
#include "platform/DiskSources.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_override;

// Empty pieces are dropped, so "a::b:" gives {"a","b"} and disk numbers stay contiguous.
std::vector<std::string> SplitColon(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ':') {
            if (!cur.empty()) {
                out.push_back(cur);
            }
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}
} // namespace

void SetDiskSourceOverride(std::vector<std::string> paths) {
    std::lock_guard lock(g_mutex);
    g_override = std::move(paths);
}

std::vector<std::string> GetDiskSources() {
    std::vector<std::string> list;
    {
        // Only the copy of the override happens under the lock; the environment read and device
        // enumeration run outside it.
        std::lock_guard lock(g_mutex);
        list = g_override;
    }
    if (list.empty()) {
        if (const char* env = std::getenv("REKVORA_DISKS"); env != nullptr && *env != '\0') {
            list = SplitColon(env);
        } else {
            list = EnumerateBlockDevices();
        }
    }
    if (list.size() > static_cast<size_t>(kMaxDisks)) {
        list.resize(kMaxDisks);
    }
    return list;
}

bool HasExplicitDiskSources() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) {
            return true;
        }
    }
    const char* env = std::getenv("REKVORA_DISKS");
    return env != nullptr && *env != '\0';
}

std::string GetDiskSourcePath(int diskNumber) {
    if (diskNumber < 0 || diskNumber >= kMaxDisks) {
        return {};
    }
    // Builds the whole list again to return one entry.
    auto list = GetDiskSources();
    if (static_cast<size_t>(diskNumber) >= list.size()) {
        return {};
    }
    return list[static_cast<size_t>(diskNumber)];
}

} // namespace platform
