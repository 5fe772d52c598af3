// Child processes watched through their pidfd.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>

#include "platform/Process.h"

namespace {

// The pidfd becomes ready when "exit 3" ends. Reap(true) blocks and returns the wait status, and a
// second reap returns -1 because the child is already collected.
TEST(ChildProcess, EndIsSeenThroughThePidfdAndTheStatusIsCollected) {
    platform::CChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "exit 3"}));
    ASSERT_GE(child.WaitFd(), 0);
    EXPECT_EQ(platform::WaitForAny({child.WaitFd()}, 10000), 0);
    int status = child.Reap(true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(child.Reap(true), -1) << "a child is collected once";
}

TEST(ChildProcess, WaitTimesOutWhileTheChildRuns) {
    platform::CChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "5"}));
    const auto start = std::chrono::steady_clock::now();
    // The 200 ms timeout is checked to last at least 190 ms and well under 3 s. Reap(false)
    // returns -1 while the child is still running. After SIGKILL the pidfd becomes ready and the
    // status shows a signal.
    EXPECT_EQ(platform::WaitForAny({child.WaitFd()}, 200), platform::kWaitTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(child.Reap(false), -1);
    ::kill(child.Pid(), SIGKILL);
    EXPECT_EQ(platform::WaitForAny({child.WaitFd()}, 5000), 0);
    EXPECT_TRUE(WIFSIGNALED(child.Reap(true)));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
    platform::CChildProcess child;
    EXPECT_FALSE(child.Start("/nonexistent/program", {"program"}));
    // A list with only invalid descriptors gives kWaitFailed, not kWaitTimeout.
    EXPECT_EQ(platform::WaitForAny({-1, -1}, 0), platform::kWaitFailed);
}

} // namespace
