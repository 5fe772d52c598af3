/*
 * Sends printf-style log messages, wide or narrow, to one process-wide sink, with the sink and the
 * minimum level held in atomics so that any thread may log. Installation by InitLog, by the first
 * message (EnsureSink) or by the test hooks is serialised by one mutex, while writes take no lock
 * here. Each message is formatted into a fixed stack buffer and ends in CR LF. Wide text is
 * converted one character at a time, so a cut never splits a multibyte character. Narrow levels 0
 * and 1 go to the debug-output hook.
 */
#include "base/Log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/CFMappingLog.h"

namespace {

// Wide buffer size in characters; the last three are kept for CR, LF and the terminator.
constexpr size_t kWideBufferChars = 2048;
constexpr size_t kNarrowBufferBytes = 2048;

// The sink is installed once and never replaced; installation is serialised so that two
// threads logging first at the same moment cannot both install one. Writes take no lock here:
// each sink serialises its own writers.
std::atomic<ILog*> g_sink{nullptr};
// Stored before the sink's release store, so a thread that loads the new sink with acquire also
// sees this level through its relaxed load.
std::atomic<int> g_minimumLevel{0};
// Guards the check-and-install in EnsureSink's slow path, InitLog and both test hooks.
std::mutex g_installMutex;

// Prints only when the environment variable exists, whatever its value.
void StderrDebugOutput(const char* text) {
    if (std::getenv("REKVORA_DEBUG_LOG") != nullptr) {
        std::fputs(text, stderr);
    }
}
// Receives the narrow messages of levels 0 and 1; SetDebugOutput swaps it.
logging_internal::DebugOutputFn g_debugOutput = &StderrDebugOutput;

// The sinks are never destroyed: threads that still log while the process ends must not
// meet a closed sink. The system closes the file and unmaps the section at exit.
CFileLog& FileSingleton() {
    static CFileLog* log = new CFileLog;
    return *log;
}

// The fast path is one acquire load. The second check under the mutex covers another thread
// installing a sink in the meantime. Callers keep the returned pointer, so a message uses one sink
// from start to end.
ILog* EnsureSink() {
    ILog* sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        return sink;
    }
    std::lock_guard<std::mutex> lock(g_installMutex);
    sink = g_sink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        CFileLog& log = FileSingleton();
        // A relative name, so the file is created in the current working directory.
        log.OpenA("DefaultLog.log");
        g_minimumLevel.store(0, std::memory_order_relaxed);
        sink = &log;
        // Published only after the file is open, so no thread can see the sink before its
        // descriptor exists.
        g_sink.store(sink, std::memory_order_release);
    }
    return sink;
}

} // namespace

CFileLog::~CFileLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Closes any earlier descriptor before creating or truncating the new file.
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

// Measures the converted length first, then converts into an exactly sized string; a name the
// locale cannot express fails without opening anything.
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

// A negative write return ends the loop with false, leaving the bytes already written in the file;
// short writes are repeated.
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

// Once any sink is installed, including the default one installed by an earlier message, the call
// does nothing. It therefore takes effect only if it runs before the first log call.
void InitLog(const wchar_t* fileName, int minimumLevel, int kind) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (g_sink.load(std::memory_order_acquire) != nullptr) {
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
    // The open result is ignored; a failed file open makes every later Write return false.
    log->OpenW(fileName != nullptr ? fileName : L"");
    g_minimumLevel.store(minimumLevel, std::memory_order_relaxed);
    g_sink.store(log, std::memory_order_release);
}

void VLogW(int level, const wchar_t* format, va_list args) {
    ILog* sink = EnsureSink();
    if (level < g_minimumLevel.load(std::memory_order_relaxed) || level < 0 || level > 4 ||
        format == nullptr) {
        return;
    }
    wchar_t wide[kWideBufferChars];
    // If vswprintf writes nothing, wcslen still finds a terminator and gives 0.
    wide[0] = L'\0';
    // Leave room for CR LF and the terminator; an over-long message is cut at the end
    // (vswprintf then reports an error but has written what fitted).
    int n = std::vswprintf(wide, kWideBufferChars - 2, format, args);
    // Forcing a terminator at index 2045 keeps wcslen inside the buffer after truncation, so len
    // is at most 2045 and CR, LF and the terminator land at 2045, 2046 and 2047 at most.
    wide[kWideBufferChars - 3] = L'\0';
    size_t len = n >= 0 ? static_cast<size_t>(n) : std::wcslen(wide);
    wide[len] = L'\r';
    wide[len + 1] = L'\n';
    wide[len + 2] = L'\0';

    // Convert character by character into the locale's multibyte encoding, keeping room for
    // CR LF, so that a cut never splits a character. A character the locale cannot express
    // becomes '?'.
    char narrow[kNarrowBufferBytes];
    size_t out = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < len; ++i) {
        char one[MB_LEN_MAX];
        size_t k = std::wcrtomb(one, wide[i], &state);
        if (k == static_cast<size_t>(-1)) {
            // After a failed conversion the shift state is unspecified, so it starts over before
            // the next character.
            state = {};
            one[0] = '?';
            k = 1;
        }
        // Stops once a character plus CR LF would pass 2048 bytes. With out 2045, a 3-byte
        // character needs 2050 and ends the loop, giving 2047 bytes. With out 2044, a 2-byte
        // character still fits exactly.
        if (out + k + 2 > kNarrowBufferBytes) {
            break;
        }
        std::memcpy(narrow + out, one, k);
        out += k;
    }
    narrow[out++] = '\r';
    narrow[out++] = '\n';
    // No terminator is sent, and the result is ignored.
    sink->Write(narrow, out);
}

void VLogA(int level, const char* format, va_list args) {
    ILog* sink = EnsureSink();
    if (level < g_minimumLevel.load(std::memory_order_relaxed) || level < 0 || level > 4 ||
        format == nullptr) {
        return;
    }
    char text[kNarrowBufferBytes];
    int n = std::vsnprintf(text, kNarrowBufferBytes - 2, format, args);
    // vsnprintf returns the full length it wanted, so it is clamped to 2045. A 3000-character
    // message keeps 2045 characters, with CR LF at 2045 and 2046 and the terminator at 2047.
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kNarrowBufferBytes - 3);
    text[len] = '\r';
    text[len + 1] = '\n';
    text[len + 2] = '\0';
    // These levels have already passed the minimum-level filter, but they never reach the sink.
    if (level <= 1) {
        g_debugOutput(text);
        return;
    }
    sink->Write(text, len + 2);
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
// Does not close the old sink. The next message reinstalls the file sink, whose OpenA truncates
// DefaultLog.log again.
void ResetForTests() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    g_sink.store(nullptr, std::memory_order_release);
    g_minimumLevel.store(0, std::memory_order_relaxed);
}
// Unlike InitLog, replaces any installed sink; the caller keeps ownership and must keep it alive
// while messages can reach it.
void InstallForTests(ILog* sink, int minimumLevel) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    g_minimumLevel.store(minimumLevel, std::memory_order_relaxed);
    g_sink.store(sink, std::memory_order_release);
}
// Passing null restores the stderr hook, so g_debugOutput is never null.
void SetDebugOutput(DebugOutputFn fn) { g_debugOutput = fn != nullptr ? fn : &StderrDebugOutput; }
} // namespace logging_internal
