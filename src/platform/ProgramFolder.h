#pragma once
// Where the running program lives and where it keeps its own files (logs, crash reports).

#include <string>

namespace platform {

// Absolute path of the running executable (readlink /proc/self/exe); empty on failure.
std::string ProgramPath();

// Folder of the running executable, ending in '/'; empty on failure.
std::string ProgramFolder();

// Folder for logs and crash reports, ending in '/': the program folder when this process may
// write there, else $XDG_STATE_HOME/rekvora (default ~/.local/state/rekvora), created on demand.
// Empty when neither is usable.
std::string LogFolder();

// Folder for the named locks and events, ending in '/': $XDG_RUNTIME_DIR, else
// /tmp/rekvora-<uid> (created with mode 0700). Empty when it cannot be made.
std::string RuntimeFolder();

// Creates `path` and its missing parents with `mode`; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

} // namespace platform
