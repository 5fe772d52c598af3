/*
 * Runs the "media" mode. ScanMedia resolves the target, refuses a BitLocker volume and runs the
 * combined scan with the digital-media options. BuildMediaTree then turns the session into a
 * "Root" tree, using the existing volumes of the target. The partitions it opened become checked
 * rows in run.rows, so the shared partition printers mark them as opened. RunScanMediaMode prints
 * the result, and ScanMediaForRecover hands it to the recover command.
 */
#include "cli/CliScanMedia.h"

#include "cli/CliScanFull.h"
#include "cli/CliTree.h"
#include "partitions/MediaFlow.h"
#include "partitions/MediaTargets.h"
#include "raw/RawFileTypes.h"

#include <cstdio>

namespace cli {
namespace {

// The existing volumes the target shows: the volume itself, or the volumes on the disk.
MediaTarget TargetVolumes(const ScanTarget& target, const DriveLists& lists) {
    return target.isVolume() ? MediaTargetOfVolume(*target.volume) : MediaTargetOfDisk(lists.volumes, target.disk);
}

// Scans and builds; run.exitCode says how it ended, run.root holds "Root" when done.
void ScanMedia(ArgList& args, DriveLists& lists, FullScanRun& run) {
    run.target = ResolveTarget(args, lists);
    if (run.target.device == nullptr) {
        throw UsageError{run.target.Describe() + " cannot be read"};
    }
    if (run.target.isVolume() && run.target.volume->type == FileSystemKind::BitLocker) {
        std::fprintf(stderr, "rekvora-cli: Please unlock this BitLocker drive and then click the \"Refresh\" button before scanning.\n");
        run.exitCode = kExitFailed;
        return;
    }
    // A disk that holds a BitLocker volume only gets a warning, and the scan still runs.
    if (!run.target.isVolume() && DiskHoldsBitLocker(lists.volumes, run.target.disk)) {
        std::fprintf(stderr, "rekvora-cli: This disk contains a BitLocker drive. Scanning the entire disk will "
                             "not recover the data in the BitLocker drive. To recover the data in the BitLocker "
                             "drive, please scan the drive individually.\n");
    }
    IStorageDev& device = *run.target.device;
    run.session.options = raw::ScanOptionsFor(RecoveryMode::DigitalMedia);
    if (!RunCliCombinedScan(device, run)) {
        return;
    }
    CliBuildCallback callback;
    MediaResult media = BuildMediaTree(run.session, device, TargetVolumes(run.target, lists), callback);
    callback.Finish();
    // Only cancellation stops here; every other status goes on to fill rows and root from media.
    if (media.status == kMediaCancelled) {
        std::fprintf(stderr, "rekvora-cli: cancelled\n");
        run.exitCode = kExitCancelled;
        return;
    }
    run.rows = std::make_unique<FullScanPartitionListModel>(nullptr);
    for (CSearchedPartitionInfo* p : media.opened) {
        run.rows->AddRow(p);
        run.rows->SetRowChecked(run.rows->RowCount() - 1, true);
    }
    run.root = std::move(media.root);
}

} // namespace

int RunScanMediaMode(ArgList& args, bool json) {
    DriveLists lists;
    FullScanRun run;
    ScanMedia(args, lists, run);
    args.ExpectEmpty();
    // Any exit code other than kExitDone, cancellation included, ends the command before anything
    // is printed.
    if (run.exitCode != kExitDone) {
        return run.exitCode;
    }
    if (json) {
        std::printf("{\"mode\": \"media\", \"target\": %s, \"partitions\": ", JsonString(run.target.Describe()).c_str());
        PrintPartitionsJson(stdout, run);
        std::printf(", \"files\": ");
        PrintFilesJson(stdout, run.root.get());
        std::printf("}\n");
    } else {
        PrintPartitionLines(stdout, run);
        std::printf("# files\n");
        PrintFileLines(stdout, run.root.get());
    }
    return kExitDone;
}

void ScanMediaForRecover(ArgList& args, DriveLists& lists, DeletedScan& scan) {
    FullScanRun run;
    ScanMedia(args, lists, run);
    scan.target = run.target;
    scan.exitCode = run.exitCode;
    scan.result.status = kDeletedDone;
    // A null root becomes an empty "Root" and the status is always done, so failures reach the
    // recover command only through exitCode.
    scan.result.root = run.root ? std::move(run.root) : TreeHandle(MakeRootNode(u"Root"));
}

} // namespace cli
