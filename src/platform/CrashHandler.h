#pragma once
// Crash handler of the worker process. On SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT (handled on
// an alternate stack) and on std::terminate it
//   1. sets the named crash event, so that the supervisor starts the error report;
//   2. writes a text report "kvddump<N>.dmp" into the report folder (N counts the reports of
//      this process from 0): the signal, the fault address, a stack trace and /proc/self/maps;
//   3. re-raises the signal with its default action, so the process ends as it would have.
// Everything the handler needs is prepared at installation; the handler itself only makes
// async-signal-safe calls.

#include <string>

namespace platform {

// Installs the handler. `crashEventName` is the named event to set, `reportFolder` the folder
// (ending in '/') for the reports. Returns false when the alternate stack or a handler cannot
// be installed. Calling it again replaces the settings.
bool InstallCrashHandler(const std::string& crashEventName, const std::string& reportFolder);

// Message for the out-of-memory ending (an uncaught std::bad_alloc), printed to stderr and
// written at the top of the report.
extern const char kOutOfMemoryMessage[];

} // namespace platform
