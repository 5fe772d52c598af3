// rekvora-cli recover MODE TARGET --dest DIR [--select GLOB]... [--yes]
// Runs the same scan as `scan`, checks the files whose path matches a --select glob (all by
// default), checks the destination as the save dialogs do and saves with the recovery writer.
#include "cli/CliCommand.h"
#include "cli/CliScanDeleted.h"
#include "cli/CliScanFull.h"
#include "cli/CliScanMedia.h"
#include "cli/CliTargets.h"
#include "cli/CliTree.h"
#include "platform/MountTable.h"
#include "recover/RecoveryWriter.h"
#include "scan/FileTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Checks the files whose path matches one of `globs` (every file when there is none); folder
// check states follow their children.
void CheckSelected(CFileSystemNode* root, const std::vector<std::string>& globs) {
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

// The destination checks of the save dialogs. Returns an exit code, kExitDone to go on.
int CheckDestination(const std::string& dest, const cli::DeletedScan& scan, const cli::DriveLists& lists,
                     uint64_t bytes, uint64_t largestChecked, bool yes) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw cli::UsageError{"destination '" + dest + "' is not an existing folder"};
    }
    // The write test of the save dialog.
    const std::string probe = dest + "/@k_v_d_1_2_3_4.try";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "rekvora-cli: cannot write to '%s' (errno %d)\n", dest.c_str(), errno);
        return cli::kExitFailed;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    const char letter = platform::CurrentDriveLetters().LetterOfPath(dest);
    if (letter != 0 && scan.target.volume != nullptr &&
        IsDestinationOnSource(*scan.target.volume, letter, lists.volumes)) {
        if (!Ask("The destination path you have selected is on the source partition/disk. We strongly suggest you "
                 "use another drive. Do you want to continue?",
                 yes)) {
            return cli::kExitFailed;
        }
    }
    // FAT cannot hold a file of 4 GiB or more (a vfat mount is taken as FAT32).
    struct statfs fsInfo {};
    constexpr long kMsdosMagic = 0x4d44;
    if (::statfs(dest.c_str(), &fsInfo) == 0 && fsInfo.f_type == kMsdosMagic && largestChecked >= (uint64_t{1} << 32)) {
        std::fprintf(stderr, "rekvora-cli: The file system of the destination volume is FAT, FAT format can't support "
                             "single file larger than 4GB, Please save on the NTFS volume or other volumes that "
                             "support single file larger than 4GB.\n");
        return cli::kExitFailed;
    }
    struct statvfs vfs {};
    if (::statvfs(dest.c_str(), &vfs) == 0) {
        const uint64_t free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
        if (free < bytes) {
            std::fprintf(stderr, "rekvora-cli: The free space is not enough, please select other drives! (%llu bytes "
                                 "needed, %llu free)\n",
                         static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(free));
            return cli::kExitFailed;
        }
    }
    return cli::kExitDone;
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
    CheckSelected(root, globs);
    FileStatistics stats;
    root->GetStatistics(stats);
    uint64_t largest = 0;
    WalkDepthFirst(root, [&](CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        if (f != nullptr && !f->IsFolder() && f->GetCheckState() == kChecked) {
            largest = std::max(largest, f->GetFileSize());
        }
        return true;
    });
    if (int code = CheckDestination(dest, scan, lists, stats.checkedBytes, largest, yes); code != cli::kExitDone) {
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
    if (result.stopped || cli::CancelRequested().load()) {
        return cli::kExitCancelled;
    }
    return result.failed == 0 ? cli::kExitDone : cli::kExitFailed;
}

const cli::CommandRegistrar kRegister(
    "recover", "recover MODE --volume N --dest DIR [--select GLOB]... [--yes]: save found files", &RunRecover);

} // namespace
