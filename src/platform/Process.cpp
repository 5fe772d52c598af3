/*
 * Starts child programs and waits on several descriptors at once. Start builds an argument vector
 * that borrows the caller's strings, spawns the program with reset signal handling, and opens a
 * pidfd that becomes readable when the child ends. That pidfd can be passed to WaitForAny together
 * with other descriptors, such as named events. Reap then collects the exit status exactly once.
 * Detach forgets the child without collecting it.
 */
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

CChildProcess::~CChildProcess() { Detach(); }

// Detach runs first, so a reused object drops its previous child's pidfd before taking a new one.
// The argv entries point into `args`, which only has to stay alive for the spawn call itself.
// posix_spawn is used rather than posix_spawnp, so `program` is taken as a path and is not looked
// up in PATH.
bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    Detach();
    if (program.empty()) {
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    // The child starts with the default signal mask and dispositions, whatever this process
    // changed for itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGINT, SIGTERM}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    // A failed pidfd_open leaves pidfd_ at -1, so WaitFd reports no descriptor, while Start still
    // returns true because the child is running.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// reaped_ stops a second waitpid on a pid that has already been collected and may since have been
// given to another process. A signal that interrupts the wait (EINTR) only repeats the call.
int CChildProcess::Reap(bool block) {
    if (pid_ <= 0 || reaped_) {
        return -1;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        return status;
    }
    return -1;
}

// pid_ is set to -1 here, so any later Reap returns -1 without calling waitpid.
void CChildProcess::Detach() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
    pidfd_ = -1;
    pid_ = -1;
    reaped_ = false;
}

// index maps each poll slot back to the caller's position. For fds {-1, 5, 7}, only 5 and 7 are
// polled, and index is {1, 2}.
int WaitForAny(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> polls;
    std::vector<int> index;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
            polls.push_back(pollfd{fds[i], POLLIN, 0});
            index.push_back(static_cast<int>(i));
        }
    }
    if (polls.empty()) {
        return kWaitFailed;
    }
    // The remaining time is recomputed from a fixed deadline on every pass, so waits restarted
    // after EINTR never add up to more than timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        int n = ::poll(polls.data(), polls.size(), wait);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kWaitFailed;
        }
        if (n == 0) {
            return kWaitTimeout;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            // POLLHUP and POLLERR also count as ready, so a closed peer ends the wait instead of
            // being polled again. Slots are scanned in order, which makes the first ready slot the
            // lowest caller index.
            if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                return index[i];
            }
            if (polls[i].revents & POLLNVAL) {
                return kWaitFailed;
            }
        }
    }
}

} // namespace platform
