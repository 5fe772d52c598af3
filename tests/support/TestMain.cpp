// The main of every engine test executable. With REKVORA_REQUIRE_FIXTURES=1 (as `make test`
// sets it) a skipped test fails the run: in CI every fixture, tool and device must be there.
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (rc == 0 && skipped > 0 && testsupport::FixturesRequired()) {
        std::fprintf(stderr, "%d test(s) skipped while REKVORA_REQUIRE_FIXTURES is set: failing\n", skipped);
        return 1;
    }
    return rc;
}
