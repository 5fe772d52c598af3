// Named locks (flock) and named auto-reset events (FIFOs).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/TempRuntime.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

namespace {

using platform::CNamedEvent;
using platform::CNamedLock;

// Locks are per name. A second taker of the same name gets kAlreadyExists and holds nothing.
// Another name is unaffected, a release lets the second taker in, and a name containing a slash
// fails.
TEST(NamedLock, SecondTakerIsToldItExistsUntilTheFirstReleases) {
    testsupport::CTempRuntime runtime("namedlock");
    CNamedLock first;
    CNamedLock second;
    EXPECT_EQ(first.Acquire("{lock-a}"), CNamedLock::Result::kAcquired);
    EXPECT_EQ(second.Acquire("{lock-a}"), CNamedLock::Result::kAlreadyExists);
    EXPECT_FALSE(second.Held());
    CNamedLock other;
    EXPECT_EQ(other.Acquire("{lock-b}"), CNamedLock::Result::kAcquired);
    first.Release();
    EXPECT_EQ(second.Acquire("{lock-a}"), CNamedLock::Result::kAcquired);
    EXPECT_EQ(first.Acquire("bad/name"), CNamedLock::Result::kFailed);
}

TEST(NamedLock, ChildProcessesDoNotInheritTheOwnership) {
    testsupport::CTempRuntime runtime("namedlock-child");
    CNamedLock lock;
    ASSERT_EQ(lock.Acquire("{lock-c}"), CNamedLock::Result::kAcquired);
    // A child that outlives its parent must not keep the parent's lock.
    platform::CChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sleep", {"sleep", "5"}));
    lock.Release();
    CNamedLock again;
    EXPECT_EQ(again.Acquire("{lock-c}"), CNamedLock::Result::kAcquired);
    ::kill(child.Pid(), SIGKILL);
    child.Reap(true);
}

TEST(NamedEvent, SetsBeforeAWaitCountOnceAndASetWithoutWaiterIsLost) {
    testsupport::CTempRuntime runtime("namedevent");
    // Set succeeds even when no event was created, and that signal is not kept for a later Create.
    EXPECT_TRUE(CNamedEvent::Set("{event}")); // nobody holds it: the signal goes nowhere

    CNamedEvent event;
    ASSERT_TRUE(event.Create("{event}"));
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_EQ(platform::WaitForAny({event.WaitFd()}, 0), platform::kWaitTimeout);

    // Two sets before any wait leave one pending signal: the wait sees index 0 ready, the first
    // Consume succeeds, the second fails, and a 0 ms wait times out again.
    EXPECT_TRUE(CNamedEvent::Set("{event}"));
    EXPECT_TRUE(CNamedEvent::Set("{event}"));
    EXPECT_EQ(platform::WaitForAny({event.WaitFd()}, 1000), 0);
    EXPECT_TRUE(event.Consume());
    EXPECT_FALSE(event.Consume()) << "auto-reset: two sets before the wait are one signal";
    EXPECT_EQ(platform::WaitForAny({event.WaitFd()}, 0), platform::kWaitTimeout);
}

TEST(NamedEvent, SetFromAnotherProcessWakesTheWaiter) {
    testsupport::CTempRuntime runtime("namedevent-proc");
    CNamedEvent event;
    ASSERT_TRUE(event.Create("{event-p}"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(CNamedEvent::Set("{event-p}") ? 0 : 1);
    }
    // The -1 entry is skipped, and the result is the list index of the ready descriptor, here 1.
    EXPECT_EQ(platform::WaitForAny({-1, event.WaitFd()}, 5000), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
