/*
 * Finds where the program lives and picks folders for its own files. The executable path comes
 * from /proc/self/exe. Logs go to the program folder when it is writable, and otherwise to a
 * subfolder of the XDG state folder that MakeFolders creates. The runtime folder used for named
 * objects is XDG_RUNTIME_DIR, or a per-user folder under /tmp that must be a real directory owned
 * by this user. Every folder returned ends in '/', and failure is reported as an empty string.
 */
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // One byte is kept spare, and the result is built from the returned length because readlink
    // does not add a terminator.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolder() {
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash + 1);
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    // pos starts at 1 so that the leading '/' of an absolute path is not tried as an empty prefix.
    // For "/a/b", mkdir runs on "/a" and then on "/a/b". An EEXIST is accepted at each step.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    // EEXIST is also returned for a plain file of that name, so the final check confirms that a
    // folder really exists.
    return IsFolder(path);
}

std::string LogFolder() {
    std::string folder = ProgramFolder();
    // Both write and search permission are needed to create files in the folder.
    if (!folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0) {
        return folder;
    }
    std::string state;
    // A relative value in the environment variable is ignored and the next choice is tried.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    state = WithSlash(state) + "rekvora";
    if (!MakeFolders(state, 0700)) {
        return {};
    }
    return WithSlash(state);
}

std::string RuntimeFolder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
        if (IsFolder(xdg)) {
            return WithSlash(xdg);
        }
    }
    std::string folder = "/tmp/rekvora-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // A folder of that name made by someone else must not hold our locks.
    struct stat st{};
    // lstat does not follow symlinks, so a symlink or a file placed at this path, or a folder
    // owned by another uid, is rejected.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    return WithSlash(folder);
}

} // namespace platform
