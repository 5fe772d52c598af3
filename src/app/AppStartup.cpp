#include "app/AppStartup.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/CDRConfig.h"
#include "base/CFMappingLog.h"
#include "base/Log.h"
#include "app/StringTable.h"
#include "platform/CrashHandler.h"
#include "platform/DiskSources.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"
#include "platform/Rights.h"

namespace app {

RunMode SelectRunMode(int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) {
        return RunMode::kSupervisor;
    }
    const char* first = argv[1] != nullptr ? argv[1] : "";
    if (std::strcmp(first, "-run") == 0) {
        return RunMode::kWorker;
    }
    if (std::strcmp(first, "-report") == 0) {
        return RunMode::kReport;
    }
    LogA4("Invlidate command line param.");
    return RunMode::kInvalid;
}

void PrintMessage(int stringId) {
    const char* text = BuiltinString(stringId);
    std::fprintf(stderr, "%s: %s\n", GetDRConfig().GetTitle().c_str(),
                 text != nullptr ? text : "?");
}

LoopAction CSupervisorLoopRules::OnWake(WakeReason reason) {
    ++returns_;
    switch (reason) {
    case WakeReason::kTimeout:
        return LoopAction::kWaitAgain;
    case WakeReason::kWorkerEnded:
    case WakeReason::kWaitFailed:
        return LoopAction::kLeave;
    case WakeReason::kCrashEvent:
        // After a requested restart, a crash signal on the first return belongs to the worker
        // that was replaced: ignore it once.
        if (restart_ && returns_ == 1) {
            restart_ = false;
            return LoopAction::kWaitAgain;
        }
        report_ = true;
        return LoopAction::kLeaveAndReport;
    case WakeReason::kRestartEvent:
        restart_ = true;
        return LoopAction::kLeaveAndRestart;
    }
    return LoopAction::kLeave;
}

SupervisorOptions DefaultSupervisorOptions() {
    SupervisorOptions options;
    options.programPath = "/proc/self/exe";
    options.logFolder = platform::LogFolder();
    return options;
}

namespace {

// "kvdlog.log": created (truncated) at the first save of a supervisor run, kept open, every
// later save appends; closed when the supervisor ends.
class CSupervisorLogFile {
public:
    explicit CSupervisorLogFile(std::string path) : path_(std::move(path)) {}
    ~CSupervisorLogFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    CSupervisorLogFile(const CSupervisorLogFile&) = delete;
    CSupervisorLogFile& operator=(const CSupervisorLogFile&) = delete;

    void SaveFrom(CFMappingLog& log) {
        if (log.GetUsedSize() == 0) {
            return;
        }
        if (fd_ < 0 && !path_.empty()) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        log.SaveAsFile(fd_);
    }

private:
    std::string path_;
    int fd_ = -1;
};

bool StartSelf(platform::CChildProcess& child, const std::string& program, const char* mode) {
    // The child sees the program's real path as argv[0] (also when it is started through
    // /proc/self/exe) and the mode as argv[1].
    std::string name = platform::ProgramPath();
    return child.Start(program, {name.empty() ? program : name, mode});
}

} // namespace

SupervisorOutcome RunSupervisor(const SupervisorOptions& options) {
    SupervisorOutcome outcome;
    CFMappingLog sharedLog(CFMappingLog::kOwner);
    CSupervisorLogFile logFile(options.logFolder.empty() ? std::string()
                                                         : options.logFolder + kSupervisorLogName);
    CSupervisorLoopRules rules;

    bool again = false;
    do {
        again = false;
        // The events exist before the worker starts, so that a worker crashing during its own
        // start-up is not missed.
        platform::CNamedEvent crashEvent;
        platform::CNamedEvent restartEvent;
        crashEvent.Create(kCrashEventName);
        restartEvent.Create(kRestartEventName);

        platform::CChildProcess worker;
        if (!StartSelf(worker, options.programPath, "-run")) {
            break; // no worker: end without report
        }
        ++outcome.workersStarted;
        rules.WorkerStarted();

        for (;;) {
            const std::vector<int> waitSet{worker.WaitFd(), crashEvent.WaitFd(),
                                           restartEvent.WaitFd()};
            const int r = platform::WaitForAny(waitSet, options.waitTimeoutMs);
            ++outcome.wakeUps;
            logFile.SaveFrom(sharedLog);

            WakeReason reason = WakeReason::kWaitFailed;
            if (r == platform::kWaitTimeout) {
                reason = WakeReason::kTimeout;
            } else if (r == 0) {
                // A worker that signalled its crash and then ended in the same instant is
                // reported as crashed, whichever of the two the wait saw first.
                reason = crashEvent.IsSignalled() ? WakeReason::kCrashEvent
                                                  : WakeReason::kWorkerEnded;
            } else if (r == 1) {
                reason = WakeReason::kCrashEvent;
            } else if (r == 2) {
                reason = WakeReason::kRestartEvent;
            }
            if (reason == WakeReason::kCrashEvent) {
                crashEvent.Consume();
            } else if (reason == WakeReason::kRestartEvent) {
                restartEvent.Consume();
            }

            const LoopAction action = rules.OnWake(reason);
            if (action == LoopAction::kWaitAgain) {
                continue;
            }
            if (action == LoopAction::kLeaveAndRestart) {
                again = true;
            }
            if (action == LoopAction::kLeaveAndReport) {
                // Let the crashing worker finish its report and its last log lines (bounded).
                platform::WaitForAny({worker.WaitFd()}, options.waitTimeoutMs);
                logFile.SaveFrom(sharedLog);
            }
            break;
        }
        worker.Reap(false);
    } while (again);

    if (rules.ReportFlag()) {
        platform::CChildProcess report;
        outcome.reportStarted = StartSelf(report, options.programPath, "-report");
        report.Detach(); // not waited for
    }
    logFile.SaveFrom(sharedLog);
    return outcome;
}

int RunSupervisorMode(const SupervisorOptions& options, const MessageFn& show) {
    // No operating-system check: every Linux the program is built for runs it; the checks
    // are for the rights to read disks and for a second supervisor.
    const bool rights = options.hasRights ? options.hasRights()
                                          : platform::HasRecoveryRights(platform::GetDiskSources());
    if (!rights) {
        show(IDS_NEED_ADMIN);
        return 1;
    }
    // Held until the process ends. A lock that cannot be made at all does not stop start-up.
    static platform::CNamedLock supervisorLock;
    if (supervisorLock.Acquire(kSupervisorLockName) ==
        platform::CNamedLock::Result::kAlreadyExists) {
        show(IDS_ALREADY_RUNNING);
        return 1;
    }
    RunSupervisor(options);
    return 0;
}

bool StartWorkerProcess(const MessageFn& show) {
    // The worker lock comes first: attaching to the shared log empties it, so a refused second
    // worker must not attach, or it would wipe the running worker's unsaved lines.
    static platform::CNamedLock workerLock;
    if (workerLock.Acquire(kWorkerLockName) == platform::CNamedLock::Result::kAlreadyExists) {
        show(IDS_ALREADY_RUNNING);
        return false;
    }
    InitLog(L"", 2, kLogSharedMemory);
    platform::InstallCrashHandler(kCrashEventName, platform::LogFolder());
    std::setlocale(LC_ALL, "");
    return true;
}

} // namespace app
