// The crash handler in a forked child: it sets the crash event, writes the text report and
// lets the process end by the original signal.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/TempRuntime.h"
#include "platform/CrashHandler.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

namespace {

struct CrashCase {
    const char* name;
    void (*crash)();
    int signal;
    const char* reportLine;
};

void NullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
void UncaughtException() { throw std::runtime_error("boom in the scan"); }
void OutOfMemory() { throw std::bad_alloc(); }
void Abort() { std::abort(); }

// Runs the crash outside GoogleTest's own exception handling: an exception leaving a noexcept
// function ends in std::terminate, as an uncaught one does in the program.
void RunUnprotected(void (*crash)()) noexcept { crash(); }

class CrashHandler : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandler, SetsTheEventWritesTheReportAndEndsByTheSignal) {
    testsupport::CTempRuntime runtime("crash");
    platform::CNamedEvent event;
    ASSERT_TRUE(event.Create("{crash-event}"));

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!platform::InstallCrashHandler("{crash-event}", runtime.Root())) {
            ::_exit(100);
        }
        RunUnprotected(GetParam().crash);
        ::_exit(101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    EXPECT_TRUE(event.Consume());

    std::ifstream in(runtime.Root() + "kvddump0.dmp");
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_NE(report.find(GetParam().reportLine), std::string::npos) << report;
    EXPECT_NE(report.find("stack:\n"), std::string::npos);
    EXPECT_NE(report.find("[stack]"), std::string::npos) << "the memory map is included";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashHandler,
    ::testing::Values(
        CrashCase{"Segfault", &NullWrite, SIGSEGV, "signal: 11 (SIGSEGV)\ncode: 1\naddress: 0x0\n"},
        CrashCase{"Abort", &Abort, SIGABRT, "signal: 6 (SIGABRT)\ncode: -6\nsent by pid: "},
        CrashCase{"UncaughtException", &UncaughtException, SIGABRT, "boom in the scan"},
        CrashCase{"OutOfMemory", &OutOfMemory, SIGABRT,
                  "has encountered a memory problem and needs to close."}),
    [](const ::testing::TestParamInfo<CrashCase>& p) { return std::string(p.param.name); });

} // namespace
