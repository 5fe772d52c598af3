#pragma once
// The process-wide diagnostic log: a sink interface with a plain-file implementation and a
// shared-memory implementation (see CFMappingLog.h) that the supervisor empties into
// "kvdlog.log". Messages are printf-formatted, wide or narrow, with a level 0..4; messages
// below the installed minimum are dropped. Logging never stops the program: every failure is
// silent and loses only the message.

#include <cstdarg>
#include <cstddef>
#include <string>

class ILog {
public:
    virtual bool OpenW(const wchar_t* fileName) = 0;
    virtual bool OpenA(const char* fileName) = 0;
    // True when all bytes were taken.
    virtual bool Write(const void* data, size_t count) = 0;
    virtual ~ILog() = default;
};

// Plain file sink: creates (truncating) the file, writes through one descriptor.
class CFileLog : public ILog {
public:
    CFileLog() = default;
    ~CFileLog() override;
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    bool OpenW(const wchar_t* fileName) override;
    bool OpenA(const char* fileName) override;
    bool Write(const void* data, size_t count) override;

private:
    int fd_ = -1;
};

enum LogKind : int { kLogFile = 0, kLogSharedMemory = 1 };

// Installs the process-wide sink once: kind 0 = file sink opened on `fileName`, kind 1 = the
// shared-memory sink in attach mode. A second call does nothing.
void InitLog(const wchar_t* fileName, int minimumLevel, int kind);

// Formats follow the C library: in a wide format "%ls" takes a wchar_t string and "%s" a
// char string (UTF-8 in this program). The text is converted to the multibyte encoding of the
// C locale (LC_CTYPE); characters it cannot express become '?'.
void LogW(int level, const wchar_t* format, ...);
void LogA(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VLogW(int level, const wchar_t* format, va_list args);
void VLogA(int level, const char* format, va_list args);

// Level shortcuts used by the program's code.
void LogW1(const wchar_t* format, ...);
void LogW2(const wchar_t* format, ...);
void LogW3(const wchar_t* format, ...);
void LogW4(const wchar_t* format, ...);
void LogA1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogA2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogA3(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogA4(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace logging_internal {
// Tests only: forget the installed sink so that a test can install another.
void ResetForTests();
// Tests only: install `sink` directly with the given minimum level.
void InstallForTests(ILog* sink, int minimumLevel);
// Where levels 0 and 1 of LogA go instead of the sink (debugging output that the log file
// does not keep): stderr when REKVORA_DEBUG_LOG is set, else nowhere. Tests may capture it.
using DebugOutputFn = void (*)(const char* text);
void SetDebugOutput(DebugOutputFn fn);
} // namespace logging_internal
