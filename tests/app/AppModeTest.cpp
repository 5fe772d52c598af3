// The command-line checks of the three modes and the decisions of the supervisor's wait loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppStartup.h"
#include "app/CDRConfig.h"
#include "app/LanguageTable.h"
#include "base/Log.h"

namespace {

// Log sink for the test: both opens report success and each Write call is kept as one string, so a
// test can compare the exact lines the logger produced, line endings included.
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

struct ModeCase {
    // The test puts a fixed argv[0] in front of these, so an empty list means the program was
    // started with no argument at all.
    std::vector<const char*> args; // after argv[0]
    app::RunMode expected;
};

class RunModeSelection : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RunModeSelection, ExactCaseSensitiveArguments) {
    CCaptureLog sink;
    // The sink is installed with minimum level 0 before SelectRunMode runs, so its message about a
    // rejected command line is caught. ResetForTests runs before the checks, so the installation
    // does not outlive this case.
    logging_internal::InstallForTests(&sink, 0);
    std::vector<const char*> argv{"/usr/bin/rekvora"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const app::RunMode mode = app::SelectRunMode(static_cast<int>(argv.size()), argv.data());
    logging_internal::ResetForTests();

    EXPECT_EQ(mode, GetParam().expected);
    // Only a rejected command line logs anything, and then exactly one line ending in CR LF. Each
    // accepted mode must leave the sink empty.
    if (mode == app::RunMode::kInvalid) {
        EXPECT_EQ(sink.lines, std::vector<std::string>{"Invlidate command line param.\r\n"});
    } else {
        EXPECT_TRUE(sink.lines.empty());
    }
}

// Only the first argument is matched, and the match is exact and case-sensitive. "-run" followed
// by "extra" is still the worker, while "-Run", "run", "-run " with a trailing space, "-runx",
// "--run" and an empty string are all invalid.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RunModeSelection,
    ::testing::Values(ModeCase{{}, app::RunMode::kSupervisor},
                      ModeCase{{"-run"}, app::RunMode::kWorker},
                      ModeCase{{"-report"}, app::RunMode::kReport},
                      ModeCase{{"-run", "extra"}, app::RunMode::kWorker},
                      ModeCase{{"-Run"}, app::RunMode::kInvalid},
                      ModeCase{{"-RUN"}, app::RunMode::kInvalid},
                      ModeCase{{"run"}, app::RunMode::kInvalid},
                      ModeCase{{"report"}, app::RunMode::kInvalid},
                      ModeCase{{"-Report"}, app::RunMode::kInvalid},
                      ModeCase{{"-run "}, app::RunMode::kInvalid},
                      ModeCase{{"-runx"}, app::RunMode::kInvalid},
                      ModeCase{{""}, app::RunMode::kInvalid},
                      ModeCase{{"--run"}, app::RunMode::kInvalid}));

using app::LoopAction;
using app::WakeReason;

// Each case feeds a sequence of wake reasons to the loop rules and lists the action expected for
// each wake, plus the report flag expected once all wakes are done.
struct LoopCase {
    const char* name;
    std::vector<WakeReason> wakes; // kRestartEvent implies a fresh worker afterwards
    std::vector<LoopAction> actions;
    bool report;
};

class SupervisorLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SupervisorLoop, Decisions) {
    app::CSupervisorLoopRules rules;
    // A worker counts as started before the first wake. After each kLeaveAndRestart the test calls
    // WorkerStarted again, because a new worker would be running from then on.
    rules.WorkerStarted();
    std::vector<LoopAction> actions;
    for (WakeReason wake : GetParam().wakes) {
        LoopAction action = rules.OnWake(wake);
        actions.push_back(action);
        if (action == LoopAction::kLeaveAndRestart) {
            rules.WorkerStarted();
        }
    }
    EXPECT_EQ(actions, GetParam().actions);
    EXPECT_EQ(rules.ReportFlag(), GetParam().report);
}

// The crash after a restart is passed over only on the first wake that follows it. In
// CrashAfterRestartButNotOnFirstReturnReports, a timeout uses up that first wake, so the later
// crash reports. In RestartFlagSurvivesAnotherRestart, two restarts in a row still leave the next
// crash waited over, and the normal end that follows leaves the report flag false.
INSTANTIATE_TEST_SUITE_P(
    Rules, SupervisorLoop,
    ::testing::Values(
        LoopCase{"TimeoutsThenNormalEnd",
                 {WakeReason::kTimeout, WakeReason::kTimeout, WakeReason::kWorkerEnded},
                 {LoopAction::kWaitAgain, LoopAction::kWaitAgain, LoopAction::kLeave}, false},
        LoopCase{"CrashReports", {WakeReason::kCrashEvent}, {LoopAction::kLeaveAndReport}, true},
        LoopCase{"FailedWaitLeavesWithoutReport", {WakeReason::kWaitFailed}, {LoopAction::kLeave}, false},
        LoopCase{"CrashRightAfterRestartIsIgnoredOnceThenReported",
                 {WakeReason::kRestartEvent, WakeReason::kCrashEvent, WakeReason::kCrashEvent},
                 {LoopAction::kLeaveAndRestart, LoopAction::kWaitAgain, LoopAction::kLeaveAndReport},
                 true},
        LoopCase{"CrashAfterRestartButNotOnFirstReturnReports",
                 {WakeReason::kRestartEvent, WakeReason::kTimeout, WakeReason::kCrashEvent},
                 {LoopAction::kLeaveAndRestart, LoopAction::kWaitAgain, LoopAction::kLeaveAndReport},
                 true},
        LoopCase{"RestartFlagSurvivesAnotherRestart",
                 {WakeReason::kRestartEvent, WakeReason::kRestartEvent, WakeReason::kCrashEvent,
                  WakeReason::kWorkerEnded},
                 {LoopAction::kLeaveAndRestart, LoopAction::kLeaveAndRestart, LoopAction::kWaitAgain,
                  LoopAction::kLeave},
                 false}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.name); });

// The title, product name and support subject are fixed texts. The version text is the three build
// numbers REKVORA_VERSION_MAJOR, MINOR and PATCH joined by dots, for example 1, 4 and 2 give
// "1.4.2".
TEST(ProductInfo, TitleAndVersionFromTheBuild) {
    const CDRConfig& config = GetDRConfig();
    EXPECT_EQ(config.GetTitle(), "Rekvora Pro");
    EXPECT_EQ(config.GetProductName(), "Rekvora");
    EXPECT_EQ(config.GetSupportSubject(), "Rekvora support");
    EXPECT_EQ(config.GetVersionText(), std::to_string(REKVORA_VERSION_MAJOR) + "." +
                                           std::to_string(REKVORA_VERSION_MINOR) + "." +
                                           std::to_string(REKVORA_VERSION_PATCH));
}

// languageId is the full language identifier handed to the lookup. code, locale and resourceId
// describe the row that lookup must return.
struct LanguageCase {
    unsigned languageId;
    const char* code;
    unsigned locale;
    int resourceId;
};

class LanguageRows : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageRows, LookupByPrimaryLanguage) {
    const app::LanguageRow& row = app::LookupLanguage(static_cast<uint16_t>(GetParam().languageId));
    EXPECT_STREQ(row.code, GetParam().code);
    EXPECT_EQ(row.locale, GetParam().locale);
    EXPECT_EQ(row.resourceId, GetParam().resourceId);
}

// Most languages map to one row whatever the sub-language: 2055 (0x0807) goes to German 1031, 2057
// to English 1033 and 2070 to Portuguese 1046. Chinese is split: 2052 and 0x0804 are the same
// value and give "CN", while 1028 and 3076 (0x0C04) give "ZH". Japanese, Russian and 0 are not in
// the table and fall back to the English row, whose resource is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageRows,
    ::testing::Values(LanguageCase{2052, "CN", 2052, 146}, LanguageCase{0x0804, "CN", 2052, 146},
                      LanguageCase{3076, "ZH", 1028, 150}, // zh-HK: sub-language 3
                      LanguageCase{1028, "ZH", 1028, 150}, LanguageCase{1031, "DE", 1031, 147},
                      LanguageCase{2055, "DE", 1031, 147}, // de-CH
                      LanguageCase{1033, "EN", 1033, 0}, LanguageCase{2057, "EN", 1033, 0},
                      LanguageCase{1034, "ES", 1034, 148}, LanguageCase{1036, "FR", 1036, 149},
                      LanguageCase{1040, "IT", 1040, 151}, LanguageCase{1043, "NL", 1043, 153},
                      LanguageCase{1045, "PL", 1045, 164}, LanguageCase{1046, "PT", 1046, 154},
                      LanguageCase{2070, "PT", 1046, 154}, LanguageCase{1055, "TR", 1055, 155},
                      LanguageCase{1041, "EN", 1033, 0},   // Japanese: not in the table
                      LanguageCase{1049, "EN", 1033, 0},   // Russian
                      LanguageCase{0, "EN", 1033, 0}));

} // namespace
