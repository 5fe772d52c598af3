#pragma once
// Child processes: start a program with posix_spawn and watch its end through a pidfd, so that
// the end of a child can be waited for together with named events in one poll.

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess(); // closes the pidfd; a child that has not ended is left running
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `program` with the argument vector `args` (args[0] included) and this process's
    // environment. False when the spawn fails.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    pid_t Pid() const { return pid_; }
    // Descriptor that polls readable once the child has ended; -1 when none.
    int WaitFd() const { return pidfd_; }
    // Collects the child's exit status once it has ended (non-blocking unless `block`). Returns
    // the waitpid status, or -1 when the child is still running or cannot be collected.
    int Reap(bool block);
    // Closes the pidfd without waiting; a child still running continues on its own.
    void Detach();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
};

// Results of WaitForAny other than an index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits until one of the descriptors becomes readable or `timeoutMs` passes. Returns the lowest
// index of a ready descriptor, kWaitTimeout, or kWaitFailed. Descriptors below 0 are skipped.
int WaitForAny(const std::vector<int>& fds, int timeoutMs);

} // namespace platform
