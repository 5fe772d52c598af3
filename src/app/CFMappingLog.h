#pragma once
// Shared-memory log sink: a 131072-byte section (4-byte used count, then CR LF terminated
// messages) guarded by a process-shared mutex. The worker writes, the supervisor empties it
// into "kvdlog.log".

#include "app/Log.h"

// The attach-mode singleton installed by InitLog(kind 1).
ILog& AttachedSharedLogSingleton();
