// rekvora-cli recover MODE TARGET --dest DIR [--select GLOB]... [--select-recoverable] [--yes]
// Runs the same scan as `scan`, checks the files whose path matches a --select glob (all by
// default; with --select-recoverable only those without overwritten bytes), checks the destination as the save dialogs do and saves with the recovery writer.
#include "cli/CliCommand.h"
#include "cli/CliScanDeleted.h"
#include "cli/CliScanFull.h"
#include "cli/CliScanMedia.h"
#include "cli/CliTargets.h"
#include "cli/CliTree.h"
#include "recover/RecoveryWriter.h"
#include "recover/SaveDestination.h"
#include "scan/FileTree.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fnmatch.h>
#include <sys/stat.h>

namespace {

// Checks the files whose path matches one of `globs` (every file when there is none) and, with
// `recoverableOnly`, that have no overwritten bytes; folder check states follow their children.
void CheckSelected(CFileSystemNode* root, const std::vector<std::string>& globs, bool recoverableOnly) {
    WalkDepthFirst(root, [&](CFileNode* n) {
        IFileProperties* f = n->GetFoundFile();
        if (f == nullptr || f->IsFolder()) {
            return true;
        }
        bool match = globs.empty();
        const std::string path = cli::ToUtf8(NodePath(n));
        for (const auto& g : globs) {
            match = match || fnmatch(g.c_str(), path.c_str(), 0) == 0;
        }
        if (recoverableOnly && !IsRecoverable(n->GetRecoverability().kind)) {
            match = false;
        }
        f->SetCheckState(match ? kChecked : kUnchecked);
        return true;
    });
    UpdateFolderCheckStates(root);
    root->UpdateStatistics();
}

// Asks a yes/no question of the save dialogs: answered by --yes, otherwise No.
bool Ask(const std::string& question, bool yes) {
    std::fprintf(stderr, "rekvora-cli: %s %s\n", question.c_str(), yes ? "(yes: --yes)" : "(no; use --yes to answer yes)");
    return yes;
}

// The destination checks of the save dialogs (recover/SaveDestination.h). A RAM disk is
// accepted here: scripts commonly work in a tmpfs /tmp. Returns an exit code, kExitDone to go on.
int CheckDestination(const std::string& dest, const std::string& mode, const cli::DeletedScan& scan,
                     const cli::DriveLists& lists, const CheckedFilesNeed& need, bool yes) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw cli::UsageError{"destination '" + dest + "' is not an existing folder"};
    }
    // The checks take an absolute path, as the folder choice of the dialogs gives.
    char resolved[PATH_MAX];
    const std::string absolute = ::realpath(dest.c_str(), resolved) != nullptr ? std::string(resolved) : dest;
    SaveSource source;
    source.mode = cli::RecoveryModeOfName(mode);
    source.volume = scan.target.volume;
    source.device = scan.target.device;
    source.volumes = &lists.volumes;
    SaveCheckOptions options;
    options.allowRamDisk = true;
    const SaveCheckResult result = CheckSaveDestination(
        absolute, need, source, SystemDestinationQuery(), [yes] { return Ask(kSameSourceQuestion, yes); }, options);
    switch (result.refusal) {
    case SaveRefusal::kNone:
        return cli::kExitDone;
    case SaveRefusal::kSameSource:
        return cli::kExitFailed;
    case SaveRefusal::kNoSpace:
        std::fprintf(stderr, "rekvora-cli: %s (%llu bytes needed, %llu free)\n", SaveRefusalText(result),
                     static_cast<unsigned long long>(need.bytes),
                     static_cast<unsigned long long>(result.volume.totalFree));
        return cli::kExitFailed;
    default:
        std::fprintf(stderr, "rekvora-cli: '%s': %s\n", dest.c_str(), SaveRefusalText(result));
        return cli::kExitFailed;
    }
}

int RunRecover(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    if (args.args.empty()) {
        throw cli::UsageError{"recover needs a mode: deleted | full | partition | media"};
    }
    const std::string mode = args.args.front();
    args.args.erase(args.args.begin());
    const std::string dest = args.TakeOne("--dest");
    const std::vector<std::string> globs = args.TakeAll("--select");
    const bool yes = args.TakeFlag("--yes");
    const bool recoverableOnly = args.TakeFlag("--select-recoverable");
    if (mode != "deleted" && mode != "media" && !cli::IsFullScanMode(mode)) {
        throw cli::UsageError{"recover mode '" + mode + "' is not available"};
    }
    if (dest.empty()) {
        throw cli::UsageError{"recover needs --dest DIR"};
    }
    cli::DriveLists lists;
    cli::DeletedScan scan;
    if (cli::IsFullScanMode(mode)) {
        cli::ScanFullForRecover(mode, args, lists, scan); // full | partition: CliScanFull.cpp
    } else if (mode == "media") {
        cli::ScanMediaForRecover(args, lists, scan); // CliScanMedia.cpp
    } else {
        scan = cli::ScanDeleted(args, lists);
    }
    args.ExpectEmpty();
    if (scan.exitCode != cli::kExitDone) {
        return scan.exitCode;
    }
    auto* root = static_cast<CFileSystemNode*>(scan.result.root.get());
    CheckSelected(root, globs, recoverableOnly);
    FileStatistics stats;
    root->GetStatistics(stats);
    if (int code = CheckDestination(dest, mode, scan, lists, CollectCheckedNeed(root), yes); code != cli::kExitDone) {
        return code;
    }
    RecoverStats result;
    if (stats.checkedFiles > 0) {
        cli::CliRecoverCallback callback;
        callback.BeginRecovery(stats.checkedFiles, stats.checkedBytes);
        std::string created;
        RecoverFolder(&callback, *scan.target.device, *root, dest, created, &result);
        callback.Finish();
    }
    std::printf("saved %u files, failed %u, bytes %llu\n", result.saved, result.failed,
                static_cast<unsigned long long>(result.bytes));
    const RecoverabilityCounts& n = result.states;
    std::printf("skipped %u; by state: good %u, partly %u, overwritten %u, complete %u, truncated %u, none %u\n",
                result.skipped, n[Recoverability::Good], n[Recoverability::Partly], n[Recoverability::Overwritten],
                n[Recoverability::Complete], n[Recoverability::Truncated], n[Recoverability::None]);
    if (result.stopped || cli::CancelRequested().load()) {
        return cli::kExitCancelled;
    }
    return result.failed == 0 ? cli::kExitDone : cli::kExitFailed;
}

const cli::CommandRegistrar kRegister(
    "recover", "recover MODE --volume N --dest DIR [--select GLOB]... [--select-recoverable] [--yes]: save found files", &RunRecover);

} // namespace
