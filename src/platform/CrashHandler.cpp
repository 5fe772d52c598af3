/*
 * Crash reporting for fatal signals (SignalHandler) and std::terminate (TerminateHandler). Both
 * write a text report to a numbered file in the report folder: a header, the cause, a backtrace
 * and /proc/self/maps. InstallCrashHandler must run first: it copies the event path and folder
 * into fixed buffers, warms up backtrace and sets up an alternate stack. The shared g_handling
 * flag lets only the first crash write a report; later ones just end the process.
 */
#include "platform/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "platform/NamedObjects.h"

namespace platform {

// Printed to stderr and into the report when std::bad_alloc caused the termination.
const char kOutOfMemoryMessage[] =
    "has encountered a memory problem and needs to close.\nWe are sorry for the "
    "inconvenience.\nYou can enlarge your virtual memory and try again.";

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathMax = 4096;
// Handlers run on this separate stack, so a stack overflow can still be reported.
constexpr size_t kAltStackSize = 64 * 1024;

char g_eventPath[kPathMax];
char g_reportFolder[kPathMax];
// Each OpenReport takes the next number, starting at 0.
std::atomic<int> g_reportCount{0};
// Set by the first handler to enter; after that both handlers skip the report.
std::atomic<bool> g_handling{false};
void* g_altStack = nullptr;

// --- async-signal-safe output helpers ---

void PutRaw(int fd, const char* text, size_t len) {
    // Writes until all bytes are out and retries on EINTR; any other error or a zero-byte write
    // gives up without notice.
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void Put(int fd, const char* text) { PutRaw(fd, text, std::strlen(text)); }

// Digits come out least-significant first and are then reversed; base 16 adds 0x, so 255 prints as
// 0xff, and the do-while still prints one digit for 0.
void PutUnsigned(int fd, unsigned long long value, int base) {
    char digits[32];
    size_t n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(base);
    } while (value != 0 && n < sizeof(digits));
    char out[34];
    size_t k = 0;
    if (base == 16) {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n > 0) {
        out[k++] = digits[--n];
    }
    PutRaw(fd, out, k);
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Builds "<folder>kvddump<N>.dmp" and opens it for writing; -1 on failure.
int OpenReport() {
    int number = g_reportCount.fetch_add(1);
    char path[kPathMax + 32];
    size_t len = std::strlen(g_reportFolder);
    // An empty or overlong folder gives no report. The folder is joined as given, so it must end
    // in a slash.
    if (len == 0 || len >= kPathMax) {
        return -1;
    }
    std::memcpy(path, g_reportFolder, len);
    const char stem[] = "kvddump";
    std::memcpy(path + len, stem, sizeof(stem) - 1);
    len += sizeof(stem) - 1;
    char digits[16];
    size_t n = 0;
    unsigned value = static_cast<unsigned>(number);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        path[len++] = digits[--n];
    }
    const char ext[] = ".dmp";
    // sizeof(ext) counts the terminator, which ends the path.
    std::memcpy(path + len, ext, sizeof(ext));
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void WriteReportBody(int fd) {
    Put(fd, "\nstack:\n");
    void* frames[64];
    // backtrace_symbols_fd writes up to 64 frames straight to the file without the heap that
    // backtrace_symbols needs.
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    Put(fd, "\nmaps:\n");
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof(buffer))) > 0) {
            PutRaw(fd, buffer, static_cast<size_t>(n));
        }
        ::close(maps);
    }
}

void WriteHeader(int fd) {
    Put(fd, "Rekvora crash report\npid: ");
    PutUnsigned(fd, static_cast<unsigned long long>(::getpid()), 10);
    Put(fd, "\n");
}

void SignalHandler(int sig, siginfo_t* info, void*) {
    // exchange tests and sets in one step, so two threads crashing at once write one report.
    if (!g_handling.exchange(true)) {
        CNamedEvent::SetPath(g_eventPath);
        int fd = OpenReport();
        if (fd >= 0) {
            WriteHeader(fd);
            Put(fd, "signal: ");
            PutUnsigned(fd, static_cast<unsigned long long>(sig), 10);
            Put(fd, " (");
            Put(fd, SignalName(sig));
            Put(fd, ")\ncode: ");
            const int code = info != nullptr ? info->si_code : 0;
            if (code < 0) {
                Put(fd, "-");
            }
            // A negative code prints as a minus sign and its magnitude, so -6 becomes "-" then 6.
            PutUnsigned(fd, static_cast<unsigned long long>(code < 0 ? -static_cast<long long>(code) : code), 10);
            if (info != nullptr && info->si_code <= 0) {
                // Sent by a process (kill, raise, abort): there is no fault address.
                Put(fd, "\nsent by pid: ");
                PutUnsigned(fd, static_cast<unsigned long long>(info->si_pid), 10);
            } else {
                Put(fd, "\naddress: ");
                PutUnsigned(fd, reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr), 16);
            }
            Put(fd, "\n");
            WriteReportBody(fd);
            ::close(fd);
        }
    }
    // The handler was installed with SA_RESETHAND: the default action is back in place. The
    // raised signal stays blocked until this handler returns, then ends the process; a fault
    // that is re-executed after the return ends it too.
    ::raise(sig);
}

void TerminateHandler() {
    if (!g_handling.exchange(true)) {
        bool outOfMemory = false;
        const char* what = nullptr;
        const char* type = nullptr;
        // Rethrowing the active exception is how its type is learned; with none active, type stays
        // null and the report says no active exception.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::bad_alloc& e) {
                outOfMemory = true;
                what = e.what();
                type = "std::bad_alloc";
            } catch (const std::exception& e) {
                what = e.what();
                type = typeid(e).name();
            } catch (...) {
                type = "unknown exception";
            }
        }
        if (outOfMemory) {
            Put(STDERR_FILENO, kOutOfMemoryMessage);
            Put(STDERR_FILENO, "\n");
        }
        CNamedEvent::SetPath(g_eventPath);
        int fd = OpenReport();
        if (fd >= 0) {
            WriteHeader(fd);
            if (outOfMemory) {
                Put(fd, kOutOfMemoryMessage);
                Put(fd, "\n");
            }
            Put(fd, "terminate: ");
            Put(fd, type != nullptr ? type : "no active exception");
            if (what != nullptr) {
                Put(fd, ": ");
                Put(fd, what);
            }
            Put(fd, "\n");
            WriteReportBody(fd);
            ::close(fd);
        }
    }
    // SIGABRT goes back to the default so abort ends the process instead of entering
    // SignalHandler.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void CopyString(char* target, const std::string& source) {
    // Copies at most kPathMax-1 bytes and always terminates, cutting a longer source.
    size_t len = source.size() < kPathMax - 1 ? source.size() : kPathMax - 1;
    std::memcpy(target, source.data(), len);
    target[len] = '\0';
}

} // namespace

bool InstallCrashHandler(const std::string& crashEventName, const std::string& reportFolder) {
    CopyString(g_eventPath, NamedObjectPath(crashEventName, ".fifo"));
    CopyString(g_reportFolder, reportFolder);
    // Cleared so that another install arms reporting again.
    g_handling = false;

    // backtrace() loads its unwinder on first use; do that now, outside any signal handler.
    void* warmup[2];
    ::backtrace(warmup, 2);

    // The alternate stack is allocated and registered only once; later calls reuse it.
    if (g_altStack == nullptr) {
        g_altStack = std::malloc(kAltStackSize);
        if (g_altStack == nullptr) {
            // A failed allocation or sigaltstack call returns before any handler is installed.
            return false;
        }
        stack_t stack{};
        stack.ss_sp = g_altStack;
        stack.ss_size = kAltStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            return false;
        }
    }
    bool ok = true;
    for (int sig : kSignals) {
        struct sigaction action{};
        action.sa_sigaction = &SignalHandler;
        sigemptyset(&action.sa_mask);
        // SA_ONSTACK selects the alternate stack, and SA_RESETHAND restores the default action on
        // entry.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        // Every signal is tried even after a failure; ok is true only if all succeed.
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    }
    std::set_terminate(&TerminateHandler);
    return ok;
}

} // namespace platform
