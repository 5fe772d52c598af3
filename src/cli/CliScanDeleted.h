#pragma once
// The "deleted" mode shared by `scan` and `recover`: resolve --volume N, run the Deleted
// Recovery flow with progress on the terminal, and turn its outcome into an exit code.

#include "cli/CliTargets.h"
#include "partitions/RecoveryFlow.h"

namespace cli {

struct DeletedScan {
    ScanTarget target;
    DeletedRecoveryResult result;
    int exitCode = kExitDone; // kExitDone with result.root set, else what to exit with
};

// Takes --volume N (or --disk-number N, refused for this mode) out of `args`.
DeletedScan ScanDeleted(ArgList& args, DriveLists& lists);

} // namespace cli
