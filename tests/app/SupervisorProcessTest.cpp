// The supervisor and the worker as real processes. This test program doubles as the program
// under test: started with REKVORA_TEST_ROLE set, it runs the start-up modes (supervisor,
// "-run" worker, "-report") before GoogleTest's main, with a worker that only logs and then
// exits, waits or crashes as the test asks. Each test runs a copy of this executable in a
// private folder, which is thereby the program folder ("kvdlog.log", crash reports) and
// holds the runtime folder of the named objects.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TempRuntime.h"
#include "app/AppStartup.h"
#include "base/Log.h"
#include "platform/ProgramFolder.h"

// The inherited environment, which Start copies so each child keeps it and gets the test's extra
// entries added.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Checks every 20 ms until the path exists or the time runs out, then checks once more, so a file
// that appears at the very end still counts.
bool WaitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

// Creates or truncates a marker file that the role processes and the test use to signal each
// other.
void Touch(const std::string& path, const std::string& text = {}) {
    std::ofstream(path) << text;
}

// The program's modes, as the real executable wires them, with a stand-in for the window.
[[noreturn]] void RunRole(int argc, char** argv) {
    const std::string folder = platform::LogFolder();
    const app::RunMode mode = app::SelectRunMode(argc, argv);
    int code = 0;
    switch (mode) {
    case app::RunMode::kSupervisor: {
        app::SupervisorOptions options = app::DefaultSupervisorOptions();
        const char* rights = std::getenv("REKVORA_TEST_RIGHTS");
        // Rights are granted unless REKVORA_TEST_RIGHTS is exactly "0". This lets a test force the
        // refusal without changing the real user.
        const bool granted = rights == nullptr || std::strcmp(rights, "0") != 0;
        options.hasRights = [granted] { return granted; };
        code = app::RunSupervisorMode(options, &app::PrintMessage);
        break;
    }
    case app::RunMode::kWorker: {
        // When the worker is refused, for example because one is already running, it exits with 1.
        // The refusal test expects the message printed by PrintMessage on stderr.
        if (!app::StartWorkerProcess(&app::PrintMessage)) {
            code = 1;
            break;
        }
        // Levels 2 and 3 must reach kvdlog.log, and the level-1 line must not; the crash test
        // checks both.
        LogA2("worker line %d from pid %d", 1, static_cast<int>(::getpid()));
        LogW3(L"worker wide line %d", 2);
        LogA1("worker detail that the minimum level drops");
        const char* behaviour = std::getenv("REKVORA_TEST_WORKER");
        const std::string what = behaviour != nullptr ? behaviour : "exit";
        if (what == "crash") {
            // A real fault (a null write would be caught by the undefined-behaviour sanitizer).
            void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // volatile keeps the store from being optimised away, so the write to the PROT_NONE
            // page really faults with SIGSEGV.
            volatile int* forbidden = static_cast<int*>(page);
            *forbidden = 42;
        } else if (what == "wait") {
            // The worker-ready marker tells the test the worker is running. The worker then stays
            // alive until the test creates "release", or for at most 60 s.
            Touch(folder + "worker-ready");
            WaitForFile(folder + "release", 60000);
        }
        break;
    }
    case app::RunMode::kReport:
        // Records argc and the first argument, so the test can check the report process got
        // exactly one argument, "-report".
        Touch(folder + "report-started", std::to_string(argc) + " " + argv[1]);
        break;
    case app::RunMode::kInvalid:
        code = 2;
        break;
    }
    // _exit skips stdio's own flushing and the test program's exit handlers, so buffered output is
    // flushed here first.
    std::fflush(nullptr);
    ::_exit(code);
}

// Runs before GoogleTest's main: in a role process, nothing of the test program runs.
const bool kRoleChecked = [] {
    // Without this variable, this is the GoogleTest process itself; Start sets it for every
    // process it spawns.
    if (std::getenv("REKVORA_TEST_ROLE") == nullptr) {
        return false;
    }
    // This runs before main and so has no argc or argv. The arguments are read back from
    // /proc/self/cmdline, where they are separated by NUL bytes.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // RunRole never returns, so a role process ends here before GoogleTest's main starts.
    RunRole(static_cast<int>(args.size()), argv.data());
}();

struct Finished {
    int exitCode = -1; // -1 when killed or timed out
    // Everything the child wrote to stderr, read from its redirect file after it ended.
    std::string stderrText;
};

class SupervisorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = runtime_.Root() + "rekvora-under-test";
        std::error_code ec;
        // A hard link to the running test executable is tried first, with a copy when linking
        // fails. Either way the program sits in the private folder, which makes that folder its
        // program folder.
        const fs::path self = fs::read_symlink("/proc/self/exe");
        fs::create_hard_link(self, program_, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(self, program_, ec);
        }
        ASSERT_FALSE(ec) << ec.message();
    }

    // Starts the program copy with `arg` (empty: no argument) and extra environment entries.
    pid_t Start(const std::string& arg, const std::vector<std::string>& env,
                const std::string& stderrPath) {
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) {
            envStore.emplace_back(*e);
        }
        // This entry makes the child run RunRole instead of the tests. The test's own entries
        // follow it.
        envStore.push_back("REKVORA_TEST_ROLE=1");
        envStore.insert(envStore.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : envStore) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args{program_};
        if (!arg.empty()) {
            args.push_back(arg);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stderr is opened on stderrPath and truncated, so each file holds only that
        // run's messages.
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // Returns -1 when the spawn failed; the tests then stop at their ASSERT_GT on the pid.
        return rc == 0 ? pid : -1;
    }

    Finished Wait(pid_t pid, const std::string& stderrPath, int timeoutMs = 60000) {
        Finished result;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            // Polls without blocking every 20 ms. A process still running at the deadline is
            // killed and reaped, the failure is recorded, and exitCode stays -1.
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "process did not end in time";
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
        // stderr is read only after the exit, so the file holds all the child wrote.
        result.stderrText = ReadFile(stderrPath);
        return result;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string Path(const std::string& name) const { return runtime_.Root() + name; }

    testsupport::CTempRuntime runtime_{"supervisor"};
    std::string program_;
};

TEST_F(SupervisorProcess, CrashingWorkerLeadsToTheReportAndItsLogReachesTheLogFile) {
    // The supervisor starts with no argument. The crash behaviour reaches its worker through the
    // environment.
    pid_t supervisor = Start("", {"REKVORA_TEST_WORKER=crash"}, Path("supervisor.err"));
    ASSERT_GT(supervisor, 0);
    Finished done = Wait(supervisor, Path("supervisor.err"));
    // The supervisor itself exits with 0 even though its worker crashed.
    EXPECT_EQ(done.exitCode, 0) << done.stderrText;

    // The -report process is not the test's child, so its marker is polled for instead of waited
    // on.
    ASSERT_TRUE(WaitForFile(Path("report-started"), 20000)) << "no -report process was started";
    // "2 -report" means argc 2: the program path plus "-report".
    EXPECT_EQ(ReadFile(Path("report-started")), "2 -report");

    const std::string log = ReadFile(Path("kvdlog.log"));
    EXPECT_NE(log.find("worker line 1 from pid"), std::string::npos) << log;
    EXPECT_NE(log.find("worker wide line 2\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("worker detail"), std::string::npos) << "level 1 is below the worker's minimum";

    // The crash report in the program folder names signal 11 and code 2. Code 2 is SEGV_ACCERR, an
    // access to a mapped page without permission, which is what the PROT_NONE page gives. The
    // report also lists memory maps that name the program copy.
    const std::string dump = ReadFile(Path("kvddump0.dmp"));
    EXPECT_NE(dump.find("signal: 11 (SIGSEGV)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("code: 2\naddress: 0x"), std::string::npos);
    EXPECT_NE(dump.find("maps:"), std::string::npos);
    EXPECT_NE(dump.find("rekvora-under-test"), std::string::npos) << "maps and stack name the program";
}

TEST_F(SupervisorProcess, SecondSupervisorAndSecondWorkerAreRefusedWhileOneRuns) {
    pid_t first = Start("", {"REKVORA_TEST_WORKER=wait"}, Path("first.err"));
    ASSERT_GT(first, 0);
    // The first worker is known to be running before the second starts are tried.
    ASSERT_TRUE(WaitForFile(Path("worker-ready"), 30000));

    pid_t second = Start("", {}, Path("second.err"));
    Finished refused = Wait(second, Path("second.err"));
    EXPECT_EQ(refused.exitCode, 1);
    // A second supervisor and a second "-run" worker are both refused the same way: exit 1 and the
    // same message.
    EXPECT_EQ(refused.stderrText, "Rekvora Pro: This program is already running!\n");

    pid_t worker = Start("-run", {}, Path("worker.err"));
    Finished workerRefused = Wait(worker, Path("worker.err"));
    EXPECT_EQ(workerRefused.exitCode, 1);
    EXPECT_EQ(workerRefused.stderrText, "Rekvora Pro: This program is already running!\n");

    Touch(Path("release"));
    Finished done = Wait(first, Path("first.err"));
    EXPECT_EQ(done.exitCode, 0) << done.stderrText;
    // The worker ended normally, so no report process may appear.
    EXPECT_FALSE(fs::exists(Path("report-started"))) << "a normal end starts no report";
    const std::string log = ReadFile(Path("kvdlog.log"));
    EXPECT_NE(log.find("worker line 1 from pid"), std::string::npos) << log;

    // With the first supervisor gone, a new one runs.
    fs::remove(Path("worker-ready"));
    // A third supervisor running to a clean end shows the first run let go of whatever made the
    // second start fail.
    pid_t third = Start("", {"REKVORA_TEST_WORKER=exit"}, Path("third.err"));
    Finished again = Wait(third, Path("third.err"));
    EXPECT_EQ(again.exitCode, 0) << again.stderrText;
}

TEST_F(SupervisorProcess, WithoutRightsTheSupervisorRefusesAndStartsNoWorker) {
    pid_t supervisor = Start("", {"REKVORA_TEST_RIGHTS=0", "REKVORA_TEST_WORKER=wait"},
                             Path("norights.err"));
    Finished done = Wait(supervisor, Path("norights.err"));
    EXPECT_EQ(done.exitCode, 1);
    EXPECT_EQ(done.stderrText,
              "Rekvora Pro: You must have administrator rights to run this program.\n");
    // The refusal comes before any worker starts and before kvdlog.log is created.
    EXPECT_FALSE(fs::exists(Path("worker-ready")));
    EXPECT_FALSE(fs::exists(Path("kvdlog.log")));
}

} // namespace
