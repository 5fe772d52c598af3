// The rights check of the supervisor: capabilities from /proc status text, and the fallback
// for an unprivileged user (every disk source must open read-only).

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempRuntime.h"
#include "platform/Rights.h"

namespace {

// status is the text handed to the parser. caps is the expected result and is checked only when
// parsed is true.
struct CapCase {
    const char* status;
    bool parsed;
    uint64_t caps;
};

class EffectiveCapabilities : public ::testing::TestWithParam<CapCase> {};

TEST_P(EffectiveCapabilities, Parse) {
    // The seed value means a successful parse must overwrite caps. After a failed parse, caps is
    // not looked at.
    uint64_t caps = 0xDEAD;
    EXPECT_EQ(platform::ParseEffectiveCapabilities(GetParam().status, caps), GetParam().parsed);
    if (GetParam().parsed) {
        EXPECT_EQ(caps, GetParam().caps);
    }
}

// Only the CapEff line counts, so CapPrm alone fails. Its value is read as hexadecimal:
// 0000000000020004 sets bits 17 and 2. An empty value, non-hex digits, and 20 digits (more than 64
// bits hold) are all rejected.
INSTANTIATE_TEST_SUITE_P(
    StatusTexts, EffectiveCapabilities,
    ::testing::Values(
        CapCase{"Name:\tx\nCapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\n"
                "CapEff:\t000001ffffffffff\nCapBnd:\t0\n",
                true, 0x1ffffffffffull},
        CapCase{"CapEff:\t0000000000020004\n", true, (1ull << 17) | (1ull << 2)},
        CapCase{"CapEff:\t0000000000000000\n", true, 0},
        CapCase{"CapPrm:\t00000000000000ff\n", false, 0},
        CapCase{"CapEff:\t\n", false, 0},
        CapCase{"CapEff:\t00000000000000zz\n", false, 0},
        CapCase{"CapEff:\t00000000000000000001\n", false, 0}));

// Runs the check in a child that has given up root (and with it every capability).
int CheckAsNobody(const std::vector<std::string>& sources) {
    // The child changes its group before its user, because once the user is no longer root it can
    // no longer change its group. Exit codes: 3 means the drop failed, 1 means rights were
    // granted, 0 means refused.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        ::_exit(platform::HasRecoveryRights(sources) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Returns -1 when the child was ended by a signal instead of exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RecoveryRights, UnprivilegedUserNeedsEverySourceReadable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    }
    // As root, with capabilities, even an empty source list passes.
    EXPECT_TRUE(platform::HasRecoveryRights({}));

    testsupport::CTempRuntime folder("rights");
    ::chmod(folder.Root().c_str(), 0755);
    const std::string open = folder.Root() + "image-open.img";
    const std::string closed = folder.Root() + "image-closed.img";
    std::ofstream(open) << "x";
    std::ofstream(closed) << "x";
    ::chmod(open.c_str(), 0644);
    ::chmod(closed.c_str(), 0600);

    // Without capabilities, every source must open read-only. One world-readable image passes;
    // adding a root-only 0600 image fails; and an empty list fails too.
    EXPECT_EQ(CheckAsNobody({open}), 1);
    EXPECT_EQ(CheckAsNobody({open, closed}), 0);
    EXPECT_EQ(CheckAsNobody({}), 0) << "no source at all gives no rights";
}

} // namespace
