/*
 * Checks a chosen save folder before any byte is written. ValidateSavePath judges the path text
 * and then the folder's volume, CollectCheckedNeed totals what the checked files require, and
 * CheckSaveDestination runs the path check, the same-source question, the NTFS and FAT rules and
 * the free-space check in that order, returning at the first refusal. The machine is reached only
 * through IDestinationQuery, and SystemDestinationQuery hands out one shared instance backed by
 * stat and the platform helpers. The text functions turn codes and refusals into English messages.
 */
#include "recover/SaveDestination.h"

#include "platform/MountTable.h"
#include "scan/FileTree.h"
#include "scan/IFileProperties.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <vector>

namespace {

class CSystemDestinationQuery : public IDestinationQuery {
public:
    // stat follows symbolic links, so a link to a folder counts as kFolder; any stat failure, not
    // only a missing entry, gives kMissing.
    PathKind KindOf(const std::string& path) const override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return kMissing;
        }
        return S_ISDIR(st.st_mode) ? kFolder : kNotFolder;
    }
    platform::DestinationVolume VolumeOf(const std::string& path) const override {
        return platform::QueryDestinationVolume(path);
    }
    bool WriteTest(const std::string& folder) const override { return platform::DestinationWriteTest(folder); }
    char LetterOf(const std::string& path) const override { return platform::CurrentDriveLetters().LetterOfPath(path); }
};

// An empty prefix matches anything; the size test comes before text[i] so a shorter text is never
// read past its end. Example: "ntfs-3g" starts with "NTFS".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* const kSameSourceQuestion =
    "The destination path you have selected is on the source partition/disk. We strongly suggest you use another "
    "drive.\n Do you want to continue?";

const IDestinationQuery& SystemDestinationQuery() {
    // Function-local static: built once on the first call, then shared by every caller.
    static const CSystemDestinationQuery query;
    return query;
}

int ValidateSavePath(const std::string& input, const IDestinationQuery& query, bool allowRamDisk) {
    // The limit counts bytes of the string, not characters, and is tested before emptiness: 246
    // bytes of UTF-8 give kSavePathTooLong.
    if (input.size() > kSavePathMaxChars) {
        return kSavePathTooLong;
    }
    if (input.empty()) {
        return kSavePathEmpty;
    }
    if (input.front() != '/') {
        return kSavePathNotAbsolute;
    }
    // The appended slash lets the "/./" and "/../" tests also catch a last component: "/mnt/.."
    // becomes "/mnt/../" and is refused.
    std::string path = input;
    if (path.back() != '/') {
        path += '/';
    }
    // "." and ".." as folder names make a path that does not say where it goes.
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) {
        return kSavePathInvalid;
    }
    // Any of these symbols, or an embedded NUL, refuses the whole path, even inside an existing
    // folder name.
    if (path.find_first_of("*?:\"<>|\\") != std::string::npos || path.find('\0') != std::string::npos) {
        return kSavePathBadSymbol;
    }
    // Drops the slash added above for the queries; the root "/" is kept as it is.
    const std::string folder = path.size() > 1 ? path.substr(0, path.size() - 1) : path;
    switch (query.KindOf(folder)) {
    case IDestinationQuery::kMissing:
    case IDestinationQuery::kNotFolder:
        return kSavePathInvalid;
    case IDestinationQuery::kFolder:
        break;
    }
    const platform::DestinationVolume volume = query.VolumeOf(folder);
    if (!volume.found) {
        return kSavePathNotReady;
    }
    // A volume that is not found stops the check as not ready before writability is looked at, and
    // CD-ROM or read-only is reported before the RAM-disk rule.
    if (volume.kind == platform::DriveKind::CdRom || volume.readOnly) {
        return kSavePathNotWritable;
    }
    if (volume.kind == platform::DriveKind::RamDisk && !allowRamDisk) {
        return kSavePathRamDisk;
    }
    // The write test runs only after every cheaper check has passed.
    if (!query.WriteTest(folder)) {
        return kSavePathNotWritable;
    }
    return kSavePathValid;
}

int FileSystemCodeOfName(const std::string& name) {
    struct Row {
        const char* prefix;
        int code;
    };
    // Plain "FAT" or an unknown name matches no row and gives 7; "exFAT" cannot match a FAT row
    // since it does not start with "FAT".
    static constexpr Row kRows[] = {{"NTFS", 3}, {"FAT12", 0}, {"FAT16", 1}, {"FAT32", 2}, {"exFAT", 8}};
    for (const Row& r : kRows) {
        if (StartsWithNoCase(name, r.prefix)) {
            return r.code;
        }
    }
    return 7;
}

bool IsFatFileSystemName(const std::string& name) {
    if (!StartsWithNoCase(name, "FAT")) {
        return false;
    }
    // Only the first three letters are compared without case; the rest must be exactly empty,
    // "12", "16" or "32", so "FAT32X" and "FATX" are false.
    const std::string rest = name.substr(3);
    return rest.empty() || rest == "12" || rest == "16" || rest == "32";
}

bool IsDestinationOnScannedSource(const SaveSource& source, char letter) {
    // Without a drive letter or a volume list, the destination is never treated as lying on the
    // source.
    if (letter == '\0' || source.volumes == nullptr) {
        return false;
    }
    const bool wholeDiskMode = source.mode == RecoveryMode::Partition || source.mode == RecoveryMode::DigitalMedia;
    // The whole-disk test applies only to a physical-disk device; otherwise the scanned volume
    // record decides, and with neither the answer is false.
    if (wholeDiskMode && source.device != nullptr && source.device->GetDeviceType() == kDevPhysicalDisk) {
        return IsDestinationOnDisk(*source.device, letter, *source.volumes);
    }
    if (source.volume != nullptr) {
        return IsDestinationOnSource(*source.volume, letter, *source.volumes);
    }
    return false;
}

CheckedFilesNeed CollectCheckedNeed(CFileNode* root) {
    CheckedFilesNeed need;
    if (root == nullptr) {
        return need;
    }
    // Unchecked folders hold no checked files: their subtrees are skipped.
    std::vector<CFileNode*> stack {root};
    // Depth-first walk with an explicit stack, so deep trees do not grow the call stack; the order
    // of visits does not change the totals.
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        const IFileProperties* f = node->GetFoundFile();
        if (f != nullptr && !f->IsFolder()) {
            if (f->GetCheckState() == kChecked) {
                ++need.files;
                need.bytes += f->GetFileSize();
                need.largest = std::max(need.largest, f->GetFileSize());
                need.encrypted = need.encrypted || (f->GetAttributes() & kFileAttrEncrypted) != 0;
            }
            continue;
        }
        // The root is walked even when unchecked, and nodes without a found file are always walked
        // into; partly checked folders are walked like checked ones.
        if (node != root && f != nullptr && f->GetCheckState() == kUnchecked) {
            continue;
        }
        for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            stack.push_back(c);
        }
    }
    return need;
}

SaveCheckResult CheckSaveDestination(const std::string& path, const CheckedFilesNeed& need, const SaveSource& source,
                                     const IDestinationQuery& query, const std::function<bool()>& askSameSource,
                                     const SaveCheckOptions& options) {
    SaveCheckResult result;
    if (!options.skipPathCheck) {
        result.pathCode = ValidateSavePath(path, query, options.allowRamDisk);
        if (result.pathCode != kSavePathValid) {
            result.refusal = SaveRefusal::kPath;
            return result;
        }
    }
    // The question is asked only when the destination is on the source; an empty askSameSource
    // counts as No and refuses.
    if (IsDestinationOnScannedSource(source, query.LetterOf(path)) && !(askSameSource && askSameSource())) {
        result.refusal = SaveRefusal::kSameSource;
        return result;
    }
    result.volume = query.VolumeOf(path);
    const std::string& fsName = result.volume.fileSystemName;
    // With a found volume, any name that does not start with "NTFS" refuses encrypted files,
    // unknown names included.
    if (need.encrypted && result.volume.found && FileSystemCodeOfName(fsName) != 3) {
        result.refusal = SaveRefusal::kEncryptedNeedsNtfs;
        return result;
    }
    // kFatLargestFile is 2^32 - 1, so a file of exactly 4294967296 bytes is already too large.
    if (need.largest > kFatLargestFile && IsFatFileSystemName(fsName)) {
        result.refusal = SaveRefusal::kFatTooLarge;
        return result;
    }
    // The space is read again: it may have changed since the folder was chosen.
    result.volume = query.VolumeOf(path);
    // The returned volume holds this second reading, not the first.
    if (result.volume.totalFree < need.bytes) {
        result.refusal = SaveRefusal::kNoSpace;
        return result;
    }
    return result;
}

const char* SavePathCodeText(int code) {
    switch (code) {
    case kSavePathValid: return "";
    case kSavePathNoMedium: return "No disk in the drive!";
    case kSavePathNoDrive: return "The specified drive does not exist!";
    case kSavePathUnformatted: return "The drive is not formatted!";
    case kSavePathInvalid: return "Invalid path!";
    case kSavePathRamDisk: return "The drive is RAM disk!";
    case kSavePathNotReady: return "The drive is not ready!";
    case kSavePathNotWritable: return "The drive is not writable!";
    // A path that is not absolute shares the text of an invalid path.
    case kSavePathNotAbsolute: return "Invalid path!";
    case kSavePathBadParameter: return "Invalid parameter!";
    case kSavePathBadSymbol: return "Invalid symbol!";
    case kSavePathTooLong: return "Path is too long!";
    case kSavePathEmpty: return "Please select a folder to recover!";
    default: return "Unknown error!";
    }
}

const char* SaveRefusalText(const SaveCheckResult& result) {
    switch (result.refusal) {
    case SaveRefusal::kNone: return "";
    case SaveRefusal::kPath: return SavePathCodeText(result.pathCode);
    case SaveRefusal::kSameSource: return kSameSourceQuestion;
    case SaveRefusal::kEncryptedNeedsNtfs:
        return "Encrypted file must be recovered on an NTFS partition,\nplease assign it to other drives.";
    case SaveRefusal::kFatTooLarge:
        return "The file system of the destination volume is FAT, \n FAT format can't support single file larger than "
               "4GB, \nPlease save on the NTFS volume or other volumes that support single file larger than 4GB.";
    case SaveRefusal::kNoSpace: return "The free space is not enough, please select other drives!";
    }
    // Reached only by a refusal value outside the listed enumerators.
    return "Unknown error!";
}
