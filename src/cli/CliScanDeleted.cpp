/*
 * Runs the "deleted" mode for one volume. ResolveTarget picks the volume, and RunDeletedRecovery
 * reads it while a CliBuildCallback draws progress. The result's status then becomes an exit code
 * in the returned DeletedScan. Usage problems throw UsageError; any outcome other than done is
 * reported on stderr and left in exitCode.
 */
#include "cli/CliScanDeleted.h"

#include "cli/CliTree.h"
#include "raw/RawFileTypes.h"

#include <cstdio>

namespace cli {

DeletedScan ScanDeleted(ArgList& args, DriveLists& lists) {
    DeletedScan scan;
    scan.target = ResolveTarget(args, lists);
    // A disk target passes ResolveTarget but is refused here, after --disk-number has already been
    // taken out of args.
    if (!scan.target.isVolume()) {
        throw UsageError{"mode deleted needs --volume N (a line of `volumes`)"};
    }
    if (scan.target.device == nullptr) {
        throw UsageError{scan.target.Describe() + " cannot be read"};
    }
    CliBuildCallback callback;
    scan.result = RunDeletedRecovery(*scan.target.device, scan.target.volume->type, callback,
                                     raw::ScanOptionsFor(RecoveryMode::Deleted));
    callback.Finish();
    switch (scan.result.status) {
    case kDeletedDone:
        break;
    case kDeletedBitLocker:
        std::fprintf(stderr, "rekvora-cli: Please unlock this BitLocker drive and then click the \"Refresh\" button before scanning.\n");
        scan.exitCode = kExitFailed;
        break;
    case kDeletedUnrecognised:
        std::fprintf(stderr, "rekvora-cli: %s: The file system cannot be recognized.\n", scan.target.Describe().c_str());
        scan.exitCode = kExitFailed;
        break;
    case kDeletedCancelled:
        std::fprintf(stderr, "rekvora-cli: cancelled\n");
        scan.exitCode = kExitCancelled;
        break;
    // Every status not named above is reported as unreadable file-system structures and fails with
    // kExitFailed.
    default:
        std::fprintf(stderr, "rekvora-cli: %s: no file-system structures could be read\n", scan.target.Describe().c_str());
        scan.exitCode = kExitFailed;
        break;
    }
    return scan;
}

} // namespace cli
