/*
 * Drives the "full" and "partition" modes. ScanFull checks the target and runs the combined scan.
 * With no partition found, it builds a "Raw Files" tree from carved files; otherwise it opens the
 * rows that ChooseRows picks from --open. The FullScanRun carries the session, the opened rows,
 * the "Root" tree and the exit code. RunScanFullMode prints that run, and ScanFullForRecover
 * repackages it as a DeletedScan.
 */
#include "cli/CliScanFull.h"

#include "cli/CliTree.h"
#include "partitions/MediaFlow.h"
#include "raw/RawFileTypes.h"

#include <cstdio>
#include <set>

namespace cli {
namespace {

// Rows to open: "suggested" (as the page opens), "all", or 1-based indices of the sorted list.
std::unique_ptr<FullScanPartitionListModel> ChooseRows(const FoundPartitionList& found, const std::string& open) {
    // An empty --open value is treated like the default "suggested", and BuildPartitionRows builds
    // and checks the rows.
    if (open.empty() || open == "suggested") {
        return BuildPartitionRows(found, true, true);
    }
    auto model = std::make_unique<FullScanPartitionListModel>(nullptr);
    if (open == "all") {
        for (const auto& p : found) {
            model->AddRow(p.get());
            model->SetRowChecked(model->RowCount() - 1, true);
        }
        return model;
    }
    // The std::set merges duplicates and sorts the indices. With four partitions, "--open 3,1,3"
    // opens found[0] and then found[2], each once.
    std::set<uint64_t> wanted;
    size_t pos = 0;
    while (pos <= open.size()) {
        const size_t comma = open.find(',', pos);
        const std::string item = open.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const uint64_t i = ParseNumber(item, "--open index");
        // Indices are 1-based, matching PrintPartitionLines. With 4 partitions, 0 or 5 throws a
        // UsageError naming the range 1..4.
        if (i == 0 || i > found.size()) {
            throw UsageError{"--open " + item + ": there is no found partition with that number (1.." +
                             std::to_string(found.size()) + ")"};
        }
        wanted.insert(i);
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    for (uint64_t i : wanted) {
        // The row keeps a raw pointer taken from found, so the model stays usable only while
        // run.session.found holds those partitions.
        model->AddRow(found[i - 1].get());
        model->SetRowChecked(model->RowCount() - 1, true);
    }
    return model;
}

} // namespace

// Returns true only when the scan started and was not cancelled. The bar is finished before either
// message is written.
bool RunCliCombinedScan(IStorageDev& device, FullScanRun& run) {
    CliScanProgress progress;
    const bool started = RunFullScan(device, run.session, &progress);
    progress.Finish();
    if (!started) {
        std::fprintf(stderr, "rekvora-cli: the scan could not be started\n");
        run.exitCode = kExitFailed;
        return false;
    }
    if (run.session.cancelled) {
        std::fprintf(stderr, "rekvora-cli: cancelled\n");
        run.exitCode = kExitCancelled;
        return false;
    }
    return true;
}

bool IsFullScanMode(const std::string& mode) { return mode == "full" || mode == "partition"; }

RecoveryMode RecoveryModeOfName(const std::string& mode) {
    if (mode == "deleted") {
        return RecoveryMode::Deleted;
    }
    if (mode == "full") {
        return RecoveryMode::Full;
    }
    return mode == "partition" ? RecoveryMode::Partition : RecoveryMode::DigitalMedia;
}

// --open is taken before the target, so both are out of args whatever happens next.
void ScanFull(const std::string& mode, ArgList& args, DriveLists& lists, FullScanRun& run) {
    const std::string open = args.TakeOne("--open", "suggested");
    run.target = ResolveTarget(args, lists);
    // full needs a volume and partition needs a whole disk. Either mismatch throws a usage error
    // before anything is read.
    if (mode == "full" && !run.target.isVolume()) {
        throw UsageError{"mode full needs --volume N (a line of `volumes`)"};
    }
    if (mode == "partition" && run.target.isVolume()) {
        throw UsageError{"mode partition needs --disk-number N (a line of `disks`)"};
    }
    if (run.target.device == nullptr) {
        throw UsageError{run.target.Describe() + " cannot be read"};
    }
    if (run.target.isVolume() && run.target.volume->type == FileSystemKind::BitLocker) {
        std::fprintf(stderr, "rekvora-cli: Please unlock this BitLocker drive and then click the \"Refresh\" button before scanning.\n");
        run.exitCode = kExitFailed;
        return;
    }
    IStorageDev& device = *run.target.device;
    run.session.options = raw::ScanOptionsFor(RecoveryModeOfName(mode));
    if (!RunCliCombinedScan(device, run)) {
        return;
    }
    // run.root stays null when nothing was carved or BuildRawFilesRoot gave no tree, and the
    // message wording depends on the mode.
    if (run.session.found.empty()) {
        // No partition: every carved file goes into one "Raw Files" folder under "Root".
        if (run.session.carved) {
            CliBuildCallback rawCallback;
            run.root = BuildRawFilesRoot(*run.session.carved, device, &rawCallback, run.session.options);
            rawCallback.Finish();
        }
        if (!run.root) {
            std::fprintf(stderr, "rekvora-cli: %s\n",
                         mode == "partition" ? "Can not find any files on this device." : "No files found");
        }
        return;
    }
    run.rows = ChooseRows(run.session.found, open);
    CliBuildCallback callback;
    OpenPartitionsResult opened = OpenFoundPartitions(run.session, *run.rows, device, callback);
    callback.Finish();
    switch (opened.status) {
    case kOpenDone:
        run.root = std::move(opened.root);
        break;
    case kOpenNoneChecked:
        std::fprintf(stderr, "rekvora-cli: Please check the partitions you want to recover.\n");
        break;
    // Too many checked rows becomes a UsageError, so the command exits with kExitUsage rather than
    // kExitFailed.
    case kOpenTooMany:
        throw UsageError{"Please select no more than 8 partitions."};
    case kOpenCancelled:
        std::fprintf(stderr, "rekvora-cli: cancelled\n");
        run.exitCode = kExitCancelled;
        break;
    // Any other status leaves run.root null and exitCode at kExitDone, which callers read as
    // nothing found.
    default:
        std::fprintf(stderr, "rekvora-cli: No files found\n");
        break;
    }
}

void PrintPartitionLines(FILE* out, const FullScanRun& run) {
    std::fprintf(out, "# partitions\n");
    size_t i = 0;
    for (const auto& p : run.session.found) {
        std::fprintf(out, "%zu\t%s\t%llu\t%llu\t%.4f\t%d\t%s\n", ++i, FileSystemKindName(p->fileSystemKind),
                     static_cast<unsigned long long>(p->GetDisplayFirstSector()),
                     static_cast<unsigned long long>(p->sectorCount), p->confidence, p->selected == 1 ? 1 : 0,
                     ToUtf8(p->GetDisplayLabel()).c_str());
    }
}

void PrintPartitionsJson(FILE* out, const FullScanRun& run) {
    std::fprintf(out, "[");
    size_t i = 0;
    for (const auto& p : run.session.found) {
        bool opened = false;
        // A partition counts as opened only when some checked row points at it. rows is null when
        // no partition was found, so every entry is then false.
        if (run.rows) {
            for (size_t r = 0; r < run.rows->RowCount(); ++r) {
                opened = opened || (run.rows->Partition(r) == p.get() && run.rows->GetCheck(r));
            }
        }
        // The separator is empty before the first object and ", " before the rest, so an empty
        // found list prints "[]".
        std::fprintf(out,
                     "%s{\"index\": %zu, \"fileSystem\": \"%s\", \"start\": %llu, \"sectors\": %llu, "
                     "\"sectorsPerCluster\": %u, \"score\": %llu, \"confidence\": %.6f, \"suggested\": %s, "
                     "\"opened\": %s, \"label\": %s}",
                     i == 0 ? "" : ", ", i + 1, FileSystemKindName(p->fileSystemKind),
                     static_cast<unsigned long long>(p->GetDisplayFirstSector()),
                     static_cast<unsigned long long>(p->sectorCount), static_cast<unsigned>(p->sectorsPerCluster),
                     static_cast<unsigned long long>(p->score), p->confidence, p->selected == 1 ? "true" : "false",
                     opened ? "true" : "false", JsonString(ToUtf8(p->GetDisplayLabel())).c_str());
        ++i;
    }
    std::fprintf(out, "]");
}

// Leftover arguments are checked only after the scan has run. Only kExitFailed stops the output: a
// cancelled run still prints what it has and then returns kExitCancelled.
int RunScanFullMode(const std::string& mode, ArgList& args, bool json) {
    DriveLists lists;
    FullScanRun run;
    ScanFull(mode, args, lists, run);
    args.ExpectEmpty();
    if (run.exitCode == kExitFailed) {
        return run.exitCode;
    }
    if (json) {
        std::printf("{\"mode\": \"%s\", \"target\": %s, \"partitions\": ", mode.c_str(),
                    JsonString(run.target.Describe()).c_str());
        PrintPartitionsJson(stdout, run);
        std::printf(", \"files\": ");
        if (run.root) {
            PrintFilesJson(stdout, run.root.get());
        } else {
            std::printf("[]");
        }
        std::printf("}\n");
    } else {
        PrintPartitionLines(stdout, run);
        std::printf("# files\n");
        if (run.root) {
            PrintFileLines(stdout, run.root.get());
        }
    }
    return run.exitCode;
}

} // namespace cli

namespace cli {

// The status is always set to done, so the recover command always gets a tree to save from.
// Failure or cancellation travels only in exitCode, and a missing tree becomes an empty "Root".
void ScanFullForRecover(const std::string& mode, ArgList& args, DriveLists& lists, DeletedScan& scan) {
    FullScanRun run;
    ScanFull(mode, args, lists, run);
    scan.target = run.target;
    scan.exitCode = run.exitCode;
    scan.result.status = kDeletedDone;
    scan.result.root = run.root ? std::move(run.root) : TreeHandle(MakeRootNode(u"Root"));
}

} // namespace cli
