// The crash handler in a forked child: it sets the crash event, writes the text report and
// lets the process end by the original signal.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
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

// A page that may not be touched: writing to it is a real fault (a null write would be caught
// by the undefined-behaviour sanitizer before it faults).
void* GuardPage() {
    static void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

void FaultingWrite() {
    volatile int* forbidden = static_cast<int*>(GuardPage());
    *forbidden = 1;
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
    ASSERT_NE(GuardPage(), MAP_FAILED);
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
    std::string expected = GetParam().reportLine;
    if (GetParam().signal == SIGSEGV) {
        char address[32];
        std::snprintf(address, sizeof(address), "%p\n", GuardPage());
        expected += address;
    }
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_NE(report.find("stack:\n"), std::string::npos);
    EXPECT_NE(report.find("[stack]"), std::string::npos) << "the memory map is included";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashHandler,
    ::testing::Values(
        CrashCase{"Segfault", &FaultingWrite, SIGSEGV, "signal: 11 (SIGSEGV)\ncode: 2\naddress: "},
        CrashCase{"Abort", &Abort, SIGABRT, "signal: 6 (SIGABRT)\ncode: -6\nsent by pid: "},
        CrashCase{"UncaughtException", &UncaughtException, SIGABRT, "boom in the scan"},
        CrashCase{"OutOfMemory", &OutOfMemory, SIGABRT,
                  "has encountered a memory problem and needs to close."}),
    [](const ::testing::TestParamInfo<CrashCase>& p) { return std::string(p.param.name); });

} // namespace
