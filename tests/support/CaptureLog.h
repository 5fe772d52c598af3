#pragma once
// A log sink that keeps what is written, for tests that look for log lines. Install it with
// logging_internal::InstallForTests; keep it static, so that it outlives every late logger.
// Writes may come from several threads (a scan's read-ahead thread logs too); read `text`
// under `mutex` while anything may still log.

#include "base/Log.h"

#include <cstddef>
#include <mutex>
#include <string>

struct CaptureLog : ILog {
    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    bool Write(const void* data, size_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        text.append(static_cast<const char*>(data), count);
        return true;
    }
    std::mutex mutex;
    std::string text;
};
