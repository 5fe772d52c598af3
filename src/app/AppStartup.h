#pragma once
// Start-up of the program's three processes, without any user interface:
// - no argument: the supervisor. It checks the rights, makes sure it runs once, starts the
//   worker ("-run"), empties the worker's shared log into "kvdlog.log" and starts the error
//   report ("-report") when the worker crashes;
// - "-run": the worker, the interactive program (its window side lives in the UI library);
// - "-report": the error-report dialog.
// Messages for the user go through a callback, so that the executable decides how to show
// them (stderr, and a message box when a display is available).

#include <functional>
#include <string>
#include <vector>

#include "platform/NamedObjects.h"

namespace app {

// Names of the named objects shared by the program's processes.
inline constexpr char kSupervisorLockName[] = "{02AB55BB-0172-4620-9BBB-C328BCB524E0}";
inline constexpr char kWorkerLockName[] = "{7EB08BE5-780F-4f3f-8659-F443D5AC546E}";
inline constexpr char kCrashEventName[] = "{fb5cecde-724d-40f9-acac-4a31c1afd39e}";
inline constexpr char kRestartEventName[] = "{AAD5E1ED-2DC0-44e5-8333-9C63A9D285E9}";
inline constexpr char kSupervisorLogName[] = "kvdlog.log";
inline constexpr int kSupervisorWaitMs = 5000;

enum class RunMode { kSupervisor, kWorker, kReport, kInvalid };

// Chooses the mode from the argument vector (argv[0] is the program). The first argument must
// be exactly "-run" or "-report" (case-sensitive); anything else is logged as
// "Invlidate command line param." at level 4 and gives kInvalid.
RunMode SelectRunMode(int argc, const char* const* argv);

// Shows the string-table text `stringId` to the user.
using MessageFn = std::function<void(int stringId)>;

// Writes "<title>: <text>" of a string-table id to stderr.
void PrintMessage(int stringId);

// Why the supervisor's wait returned.
enum class WakeReason { kTimeout, kWorkerEnded, kWaitFailed, kCrashEvent, kRestartEvent };
enum class LoopAction { kWaitAgain, kLeave, kLeaveAndReport, kLeaveAndRestart };

// The decisions of the supervisor's wait loop, apart from the waiting itself.
class CSupervisorLoopRules {
public:
    // A worker was (re)started: the count of returns starts again; the restart flag stays.
    void WorkerStarted() { returns_ = 0; }
    LoopAction OnWake(WakeReason reason);
    bool RestartFlag() const { return restart_; }
    bool ReportFlag() const { return report_; }
    int ReturnsSinceStart() const { return returns_; }

private:
    int returns_ = 0;
    bool restart_ = false;
    bool report_ = false;
};

struct SupervisorOptions {
    std::string programPath;            // executable started with "-run" / "-report"
    std::string logFolder;              // where "kvdlog.log" goes (ending in '/')
    int waitTimeoutMs = kSupervisorWaitMs;
    std::function<bool()> hasRights;    // rights check; empty = the platform's check
};

// The options of the real program: /proc/self/exe, the log folder, the platform rights check.
SupervisorOptions DefaultSupervisorOptions();

struct SupervisorOutcome {
    int workersStarted = 0;
    bool reportStarted = false;
    int wakeUps = 0;
};

// The supervisor's loop: shared log, worker start, waits, log saving, restart and report.
SupervisorOutcome RunSupervisor(const SupervisorOptions& options);

// The whole supervisor mode: rights check, single-instance lock, RunSupervisor. Returns the
// process exit code: 0 after a supervised run, 1 when refused (the message was shown).
int RunSupervisorMode(const SupervisorOptions& options, const MessageFn& show);

// The worker's start-up steps before its window: take the worker lock (string 311 when another
// worker holds it), attach to the shared log (minimum level 2), install the crash handler, set
// the C locale from the environment. False when start-up must stop.
bool StartWorkerProcess(const MessageFn& show);

} // namespace app
