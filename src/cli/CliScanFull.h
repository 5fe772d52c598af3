#pragma once
// The modes "full" (a volume) and "partition" (a whole disk) shared by `scan` and `recover`:
// the combined scan with progress on the terminal, the "# partitions" block, and the opening
// of the partitions chosen with --open (default: the suggested ones, as the page checks them).

#include "cli/CliTargets.h"
#include "partitions/FullScanFlow.h"

#include <cstdio>
#include <memory>
#include <string>

namespace cli {

// Scan progress on a ProgressBar; cancelled once Ctrl-C was pressed.
class CliScanProgress : public IIntelligentSearchCallback {
public:
    CliScanProgress() : bar_("scan") {}
    void SetPosition(uint64_t chunk) override { bar_.SetPosition(chunk + 1); }
    void SetRange(uint64_t, uint64_t last) override { bar_.SetRange(last); }
    int IsCancelled() override { return CancelRequested().load() ? 1 : 0; }
    void GetStatistics(CScanStatistics& out) override { out = statistics_; }
    void SetStatistics(const CScanStatistics& s) override { statistics_ = s; }
    void Finish() { bar_.Finish(); }

private:
    ProgressBar bar_;
    CScanStatistics statistics_;
};

struct FullScanRun {
    ScanTarget target;
    FullScanSession session;
    std::unique_ptr<FullScanPartitionListModel> rows; // the rows that were opened
    TreeHandle root;                                  // "Root" with the opened trees, or null
    int exitCode = kExitDone;
};

bool IsFullScanMode(const std::string& mode);
// The recovery mode of a mode argument: "deleted", "full", "partition"; anything else is
// "media" (the commands refuse unknown modes before they ask).
RecoveryMode RecoveryModeOfName(const std::string& mode);

// The combined scan of `device` into run.session with a progress bar. False (with the message
// written and run.exitCode set) when it could not start or was cancelled.
bool RunCliCombinedScan(IStorageDev& device, FullScanRun& run);

// Takes the target and --open out of `args`, scans and opens. `run.exitCode` tells what to
// exit with; kExitDone with `run.root` null means nothing was found (already reported).
void ScanFull(const std::string& mode, ArgList& args, DriveLists& lists, FullScanRun& run);

// "# partitions" lines: <i> TAB <fs> TAB <start> TAB <sectors> TAB <confidence> TAB
// <suggested 0|1> TAB <label>, i counted from 1 in the sorted order.
void PrintPartitionLines(FILE* out, const FullScanRun& run);
void PrintPartitionsJson(FILE* out, const FullScanRun& run);

// `scan full|partition ...`: the whole command after the mode was taken out of `args`.
int RunScanFullMode(const std::string& mode, ArgList& args, bool json);

} // namespace cli

#include "cli/CliScanDeleted.h"

namespace cli {
// For `recover full|partition`: scans and opens as ScanFull does and hands the target and the
// "Root" tree over in the form the recover command saves from (an empty "Root" when nothing
// was found).
void ScanFullForRecover(const std::string& mode, ArgList& args, DriveLists& lists, DeletedScan& scan);
} // namespace cli
