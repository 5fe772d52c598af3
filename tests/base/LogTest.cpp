// The log functions' level rules and the shared-memory buffer's write and save rules.

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/CFMappingLog.h"
#include "base/Log.h"
#include "platform/SharedMemory.h"
#include "app/TempRuntime.h"

namespace {

// The same capturing sink as in the mode tests: each Write call is one entry.
class CCaptureLog : public ILog {
public:
    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    bool Write(const void* data, size_t count) override {
        lines.emplace_back(static_cast<const char*>(data), count);
        return true;
    }
    std::vector<std::string> lines;
};

std::vector<std::string> g_debugLines;
void CaptureDebug(const char* text) { g_debugLines.emplace_back(text); }

class LogLevels : public ::testing::Test {
protected:
    void SetUp() override {
        g_debugLines.clear();
        // Debug output is collected in g_debugLines, so the test can see which lines bypass the
        // sink. TearDown resets the logger and clears the redirect.
        logging_internal::SetDebugOutput(&CaptureDebug);
    }
    void TearDown() override {
        logging_internal::ResetForTests();
        logging_internal::SetDebugOutput(nullptr);
    }
    CCaptureLog sink;
};

TEST_F(LogLevels, NarrowLevelOneGoesToDebugOutputAndWideLevelOneToTheSink) {
    logging_internal::InstallForTests(&sink, 0);
    LogA(1, "narrow %d", 1);
    LogW(1, L"wide %d", 1);
    // The rule depends on the width of the message: a narrow level-1 line goes only to the debug
    // output, while a wide level-1 line goes to the sink.
    ASSERT_EQ(g_debugLines.size(), 1u);
    EXPECT_EQ(g_debugLines[0], "narrow 1\r\n");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "wide 1\r\n");
}

TEST_F(LogLevels, LevelsOutsideZeroToFourAndBelowTheMinimumAreDropped) {
    logging_internal::InstallForTests(&sink, 2);
    LogA(5, "five");
    LogW(5, L"five");
    LogA(-1, "minus");
    LogA1("one");      // below the minimum: not even the debug output
    LogW1(L"one");
    LogA2("two %s", "ok");
    LogW3(L"three %ls", L"ok");
    LogA4("four");
    // With minimum 2: levels 5 and -1 are dropped, and level 1 reaches neither the sink nor the
    // debug output. Levels 2, 3 and 4 each arrive with CR LF added.
    EXPECT_TRUE(g_debugLines.empty());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"two ok\r\n", "three ok\r\n", "four\r\n"}));
}

TEST_F(LogLevels, OverlongMessagesAreCutAndStillEndInCrLf) {
    logging_internal::InstallForTests(&sink, 0);
    std::string longNarrow(5000, 'a');
    std::wstring longWide(5000, L'\u00e9'); // two bytes each in UTF-8
    // The C.UTF-8 locale makes %ls turn each é into two UTF-8 bytes. The locale is set back to "C"
    // so later tests are not affected.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    LogA2("%s", longNarrow.c_str());
    LogW2(L"%ls", longWide.c_str());
    std::setlocale(LC_CTYPE, "C");
    ASSERT_EQ(sink.lines.size(), 2u);
    for (const std::string& line : sink.lines) {
        // Both 5000-unit messages are cut to at most 2048 bytes in all, yet keep more than 1000
        // bytes of text.
        EXPECT_LE(line.size(), 2048u);
        EXPECT_GT(line.size(), 1000u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    }
    // The wide message is cut between characters, never inside one.
    const std::string& wide = sink.lines[1];
    // Each é is 0xC3 0xA9. An even text length, and 0xC3 at the start of the last pair before CR
    // LF, show the cut fell between characters.
    EXPECT_EQ((wide.size() - 2) % 2, 0u);
    EXPECT_EQ(static_cast<unsigned char>(wide[wide.size() - 4]), 0xC3);
}

TEST(DefaultLog, LoggingBeforeInitLogWritesDefaultLogInTheCurrentFolderAndInitLogThenDoesNothing) {
    testsupport::CTempRuntime folder("defaultlog");
    // The test forks so that resetting the logger and changing folder happen only in the child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        logging_internal::ResetForTests();
        logging_internal::SetDebugOutput(nullptr);
        // The default log is made in the current folder, so the child first moves into the private
        // one.
        if (::chdir(folder.Root().c_str()) != 0) {
            ::_exit(2);
        }
        // Logging before any InitLog creates DefaultLog.log. Levels 4 and 0 both land in it, but
        // the narrow level-1 line does not.
        LogA4("first %s", "line");
        LogW(0, L"level zero");
        LogA(1, "debug only");
        // The minimum level 3 asked for here is not applied either: the level-2 line after it is
        // still written.
        InitLog(L"ignored.log", 3, kLogFile); // a sink is installed already
        LogA2("still written");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FILE* f = std::fopen((folder.Root() + "DefaultLog.log").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256] = {};
    // Reads at most 255 bytes, which is enough for the three expected lines.
    std::string text(buffer, std::fread(buffer, 1, sizeof(buffer) - 1, f));
    std::fclose(f);
    EXPECT_EQ(text, "first line\r\nlevel zero\r\nstill written\r\n");
    EXPECT_NE(::access((folder.Root() + "ignored.log").c_str(), F_OK), 0);
}

class SharedLog : public ::testing::Test {
protected:
    // Each test gets its own XDG_RUNTIME_DIR, so the named section and its guard are private to
    // the test.
    testsupport::CTempRuntime runtime{"sharedlog"};
};

TEST_F(SharedLog, AttachWithoutOwnerLosesEveryMessage) {
    // With no owner, no section exists to attach to, so there is no view and every write fails.
    CFMappingLog attached(CFMappingLog::kAttach);
    EXPECT_FALSE(attached.HasView());
    EXPECT_FALSE(attached.Write("x\r\n", 3));
}

TEST_F(SharedLog, MessageThatWouldOverflowIsDroppedWholeWhileAShorterOneStillFits) {
    CFMappingLog owner(CFMappingLog::kOwner);
    CFMappingLog worker(CFMappingLog::kAttach);
    ASSERT_TRUE(owner.HasView());
    ASSERT_TRUE(worker.HasView());

    // Fill to 100 bytes short of the text area (capacity - 4).
    const size_t fill = CFMappingLog::kCapacity - 4 - 100;
    std::string big(fill, 'b');
    ASSERT_TRUE(worker.Write(big.data(), big.size()));
    EXPECT_EQ(owner.GetUsedSize(), fill);

    std::string tooLong(101, 'x');
    // 101 bytes do not fit in the 100 that remain, so the whole message is refused and nothing of
    // it is stored.
    EXPECT_FALSE(worker.Write(tooLong.data(), tooLong.size()));
    EXPECT_EQ(owner.GetUsedSize(), fill) << "nothing of the dropped message is kept";

    std::string exact(100, 'y');
    // Exactly 100 bytes fill the text area to kCapacity - 4. After that even one byte is refused,
    // and so is an empty write with null data.
    EXPECT_TRUE(worker.Write(exact.data(), exact.size()));
    EXPECT_EQ(owner.GetUsedSize(), CFMappingLog::kCapacity - 4);
    EXPECT_FALSE(worker.Write("z", 1));
    EXPECT_FALSE(worker.Write(nullptr, 0));

    // What the owner saves is exactly what was taken, in order.
    std::string path = runtime.Root() + "saved.log";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Saving writes the stored bytes in order and empties the buffer, so the used size drops to 0.
    EXPECT_TRUE(owner.SaveAsFile(fd));
    ::close(fd);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string saved(CFMappingLog::kCapacity, '\0');
    saved.resize(std::fread(saved.data(), 1, saved.size(), f));
    std::fclose(f);
    EXPECT_EQ(saved, big + exact);
    EXPECT_EQ(owner.GetUsedSize(), 0u);
}

TEST_F(SharedLog, UsedCountIsZeroAfterAFailedSave) {
    CFMappingLog owner(CFMappingLog::kOwner);
    ASSERT_TRUE(owner.Write("line\r\n", 6));
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Writing to /dev/full fails with ENOSPC. The buffer is emptied all the same, and an invalid
    // descriptor just returns false.
    EXPECT_FALSE(owner.SaveAsFile(full)); // ENOSPC
    ::close(full);
    EXPECT_EQ(owner.GetUsedSize(), 0u);
    EXPECT_FALSE(owner.SaveAsFile(-1));
}

TEST_F(SharedLog, AttachingEmptiesTheBuffer) {
    CFMappingLog owner(CFMappingLog::kOwner);
    ASSERT_TRUE(owner.Write("old\r\n", 5));
    // Creating an attaching instance resets the shared used count, so the owner's "old" line is
    // discarded.
    CFMappingLog worker(CFMappingLog::kAttach);
    EXPECT_EQ(owner.GetUsedSize(), 0u);
}

TEST_F(SharedLog, ConcurrentWritersAndSavesLoseNoAcceptedLineAndTearNone) {
    CFMappingLog owner(CFMappingLog::kOwner);
    CFMappingLog worker(CFMappingLog::kAttach);
    ASSERT_TRUE(worker.HasView());
    std::string path = runtime.Root() + "concurrent.log";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);

    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    std::atomic<int> accepted{0};
    std::atomic<bool> writing{true};
    // The saver drains the buffer while the writers are still writing, so saves race with writes.
    std::thread saver([&] {
        while (writing.load()) {
            if (owner.GetUsedSize() > 0) {
                owner.SaveAsFile(fd);
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                char line[64];
                // Each line is 29 bytes, "thread T line NNNNN padding" plus CR LF; getline later
                // strips the LF, leaving 28.
                int n = std::snprintf(line, sizeof(line), "thread %d line %05d padding\r\n", t, i);
                // Only accepted writes are counted, since a full buffer may refuse some lines.
                if (worker.Write(line, static_cast<size_t>(n))) {
                    ++accepted;
                }
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    writing = false;
    saver.join();
    // A final save after all writers have joined collects whatever the saver left behind.
    owner.SaveAsFile(fd);
    ::close(fd);

    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        // A torn or interleaved line would not be exactly 28 bytes ending in CR. A repeated line
        // means it was saved twice, and a count equal to accepted means no accepted line was lost.
        ASSERT_EQ(line.size(), 28u) << "torn line: " << line;
        ASSERT_EQ(line.back(), '\r');
        EXPECT_TRUE(seen.insert(line).second) << "line saved twice: " << line;
        ++count;
    }
    EXPECT_EQ(count, accepted.load());
    EXPECT_GT(accepted.load(), 0);
}

TEST_F(SharedLog, GuardHeldByADeadProcessIsRecovered) {
    CFMappingLog owner(CFMappingLog::kOwner);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Take the guard (it sits right after the text area) and die holding it.
        platform::CSharedSection section;
        // The child opens the same section by name at kCapacity + 4096 bytes; the guard mutex sits
        // at offset kCapacity.
        if (!section.Open(platform::SharedMemoryName(CFMappingLog::kSectionName),
                          CFMappingLog::kCapacity + 4096)) {
            ::_exit(2);
        }
        auto* mutex = reinterpret_cast<pthread_mutex_t*>(
            static_cast<unsigned char*>(section.Data()) + CFMappingLog::kCapacity);
        ::_exit(platform::CSharedMutex::Lock(mutex, 1000) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The owner's write succeeding shows that a guard left locked by a dead process is taken back,
    // and the 7 bytes are counted.
    EXPECT_TRUE(owner.Write("after\r\n", 7)) << "a dead holder must not block the log for good";
    EXPECT_EQ(owner.GetUsedSize(), 7u);
}

} // namespace
