/*
 * Sends printf-style log messages, wide or narrow, to one process-wide sink. The sink is chosen by
 * InitLog or, if a message arrives first, by EnsureSink, which opens a file sink on
 * DefaultLog.log. Each message is formatted into a 2048-unit stack buffer, given a CR LF ending
 * and handed to the sink's Write in one call; wide text is first converted to the locale's
 * multibyte encoding. Narrow messages of level 0 or 1 go to the replaceable debug-output hook
 * instead of the sink. The sink pointer and minimum level are plain globals, read and written
 * without any locking.
 */
#include "app/Log.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/CFMappingLog.h"

namespace {

// Size of the wide formatting buffer, in characters; three of them are kept for CR, LF and the
// terminator.
constexpr size_t kWideBufferChars = 2048;
// Size of the narrow buffer in bytes, used both for converted wide text and for LogA's direct
// formatting.
constexpr size_t kNarrowBufferBytes = 2048;

// Null until InitLog or the first message installs a sink; InitLog returns early once it is set,
// so the first installation wins.
ILog* g_sink = nullptr;
// Messages with a lower level are dropped before any formatting work.
int g_minimumLevel = 0;

// Prints only when the variable exists, whatever its value, so debug output costs one getenv per
// message when it is off.
void StderrDebugOutput(const char* text) {
    if (std::getenv("REKVORA_DEBUG_LOG") != nullptr) {
        std::fputs(text, stderr);
    }
}
// Receives level 0 and 1 narrow messages; SetDebugOutput swaps it.
logging_internal::DebugOutputFn g_debugOutput = &StderrDebugOutput;

// Function-local static: constructed on the first call and destroyed at exit, which closes its
// descriptor.
CFileLog& FileSingleton() {
    static CFileLog log;
    return log;
}

// Lazily installs the file sink with minimum level 0, so every level from 0 to 4 passes the filter
// until InitLog could have set another.
void EnsureSink() {
    if (g_sink == nullptr) {
        CFileLog& log = FileSingleton();
        log.OpenA("DefaultLog.log");
        g_sink = &log;
        g_minimumLevel = 0;
    }
}

} // namespace

CFileLog::~CFileLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Closes any earlier descriptor first, so reopening never leaks one; the file is created or
// truncated to empty.
bool CFileLog::OpenA(const char* fileName) {
    if (fileName == nullptr) {
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

// Two passes of wcsrtombs: the first, with a null destination, only measures the bytes; the second
// converts into a string of exactly that length, whose own terminator ends it. A name the locale
// cannot express fails before anything is opened.
bool CFileLog::OpenW(const wchar_t* fileName) {
    if (fileName == nullptr) {
        return false;
    }
    std::mbstate_t state{};
    const wchar_t* src = fileName;
    size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
    if (len == static_cast<size_t>(-1)) {
        return false;
    }
    std::string narrow(len, '\0');
    src = fileName;
    state = {};
    std::wcsrtombs(narrow.data(), &src, len, &state);
    return OpenA(narrow.c_str());
}

// With no open file only an empty write counts as success. The loop repeats short writes; a
// negative return ends it with false, leaving the bytes already written in the file.
bool CFileLog::Write(const void* data, size_t count) {
    if (fd_ < 0) {
        return count == 0;
    }
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// An unknown kind installs nothing, so the next message falls back to DefaultLog.log. A null name
// becomes an empty string: the file sink's open then fails and every write returns false, while
// the shared-memory sink ignores the name.
void InitLog(const wchar_t* fileName, int minimumLevel, int kind) {
    if (g_sink != nullptr) {
        return;
    }
    ILog* log = nullptr;
    if (kind == kLogFile) {
        log = &FileSingleton();
    } else if (kind == kLogSharedMemory) {
        log = &AttachedSharedLogSingleton();
    } else {
        return;
    }
    log->OpenW(fileName != nullptr ? fileName : L"");
    g_sink = log;
    g_minimumLevel = minimumLevel;
}

void VLogW(int level, const wchar_t* format, va_list args) {
    EnsureSink();
    // EnsureSink runs before this filter, so even a dropped message installs the default sink.
    // Levels outside 0..4 are always dropped.
    if (level < g_minimumLevel || level < 0 || level > 4 || format == nullptr) {
        return;
    }
    wchar_t wide[kWideBufferChars];
    // Leave room for CR LF and the terminator; an over-long message is cut at the end.
    int n = std::vswprintf(wide, kWideBufferChars - 2, format, args);
    size_t len = n < 0 ? std::wcslen(wide) : static_cast<size_t>(n);
    if (n < 0) {
        // vswprintf reports truncation as an error and may leave the buffer unterminated.
        wide[kWideBufferChars - 3] = L'\0';
        len = std::wcslen(wide);
    }
    // The line ending goes right after the text: a 10-character message puts CR at index 10, LF at
    // 11 and the terminator at 12.
    wide[len] = L'\r';
    wide[len + 1] = L'\n';
    wide[len + 2] = L'\0';
    char narrow[kNarrowBufferBytes];
    std::mbstate_t state{};
    const wchar_t* src = wide;
    // Stops before any character that would not fit in 2047 bytes and reports the bytes produced,
    // without the terminator.
    size_t out = std::wcsrtombs(narrow, &src, kNarrowBufferBytes - 1, &state);
    if (out == static_cast<size_t>(-1)) {
        // A character the locale cannot express: fall back to '?' for everything non-ASCII.
        out = 0;
        // Every character below 0x80 is copied as is; every other character becomes one '?'.
        for (size_t i = 0; wide[i] != L'\0' && out < kNarrowBufferBytes - 1; ++i) {
            narrow[out++] = (wide[i] < 0x80) ? static_cast<char>(wide[i]) : '?';
        }
    }
    // When the conversion stopped short, the CR LF at the end was cut off; overwriting the last
    // two bytes keeps one record per line. For example, a stop at 2047 bytes puts CR LF at bytes
    // 2045 and 2046.
    if (out >= 2 && !(narrow[out - 2] == '\r' && narrow[out - 1] == '\n')) {
        narrow[out - 2] = '\r';
        narrow[out - 1] = '\n';
    }
    // The result is ignored: a failed write loses only this message.
    g_sink->Write(narrow, out);
}

void VLogA(int level, const char* format, va_list args) {
    EnsureSink();
    if (level < g_minimumLevel || level < 0 || level > 4 || format == nullptr) {
        return;
    }
    char text[kNarrowBufferBytes];
    // vsnprintf returns the full length it wanted, so n can be larger than what the buffer holds.
    int n = std::vsnprintf(text, kNarrowBufferBytes - 2, format, args);
    // Clamping to 2045 keeps CR, LF and the terminator inside 2048 bytes. A 3000-character message
    // gives n 3000, 2045 stored characters, len 2045, CR at 2045, LF at 2046 and the terminator at
    // 2047.
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kNarrowBufferBytes - 3);
    text[len] = '\r';
    text[len + 1] = '\n';
    text[len + 2] = '\0';
    // These levels never reach the sink, but they have already passed the minimum-level filter
    // above.
    if (level <= 1) {
        g_debugOutput(text);
        return;
    }
    // Sends the text and CR LF without the terminator.
    g_sink->Write(text, len + 2);
}

void LogW(int level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    VLogW(level, format, args);
    va_end(args);
}

void LogA(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogA(level, format, args);
    va_end(args);
}

// Defines a variadic function with a fixed level that forwards its arguments to the given V
// function.
#define REKVORA_LOG_SHORTCUT(name, fn, level, chartype)                                       \
    void name(const chartype* format, ...) {                                                  \
        va_list args;                                                                         \
        va_start(args, format);                                                               \
        fn(level, format, args);                                                              \
        va_end(args);                                                                         \
    }

REKVORA_LOG_SHORTCUT(LogW1, VLogW, 1, wchar_t)
REKVORA_LOG_SHORTCUT(LogW2, VLogW, 2, wchar_t)
REKVORA_LOG_SHORTCUT(LogW3, VLogW, 3, wchar_t)
REKVORA_LOG_SHORTCUT(LogW4, VLogW, 4, wchar_t)
REKVORA_LOG_SHORTCUT(LogA1, VLogA, 1, char)
REKVORA_LOG_SHORTCUT(LogA2, VLogA, 2, char)
REKVORA_LOG_SHORTCUT(LogA3, VLogA, 3, char)
REKVORA_LOG_SHORTCUT(LogA4, VLogA, 4, char)

namespace logging_internal {
// Forgets the sink without closing it; the file singleton keeps its descriptor until the next
// OpenA replaces it.
void ResetForTests() {
    g_sink = nullptr;
    g_minimumLevel = 0;
}
// Passing null restores the stderr hook, so g_debugOutput is never null.
void SetDebugOutput(DebugOutputFn fn) { g_debugOutput = fn != nullptr ? fn : &StderrDebugOutput; }
} // namespace logging_internal
