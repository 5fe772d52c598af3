#pragma once
// The checks made before any byte of a save is written, shared by the save dialogs and
// rekvora-cli, in this order:
//   1. the path (ValidateSavePath): syntax, length, characters, an existing folder on a volume
//      that can be written (not a RAM disk, not a CD-ROM, not mounted read-only, the write test);
//   2. the same-source question: the destination lies on what was scanned;
//   3. encrypted files need an NTFS destination;
//   4. files of 4 GiB or more cannot go to any FAT destination (FAT12, FAT16 or FAT32);
//   5. the free space must hold the checked bytes.
// A destination path is an absolute folder path; its drive letter comes from the drive-letter
// map (platform/MountTable.h), its volume from platform/DestinationVolume.h. The queries pass
// through IDestinationQuery so that tests can stand in for the machine.

#include "base/ScanOptions.h"
#include "platform/DestinationVolume.h"
#include "scan/CFileNode.h"
#include "storage/DriveList.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <functional>
#include <string>

// Results of ValidateSavePath.
enum SavePathCode : int {
    kSavePathValid = 0,
    kSavePathNoMedium = 1,
    kSavePathNoDrive = 2,
    kSavePathUnformatted = 3,
    kSavePathInvalid = 4,
    kSavePathRamDisk = 5,
    kSavePathNotReady = 6,
    kSavePathNotWritable = 7,
    kSavePathNotAbsolute = 8,
    kSavePathBadParameter = 9,
    kSavePathBadSymbol = 10,
    kSavePathTooLong = 11,
    kSavePathEmpty = 12,
};

constexpr size_t kSavePathMaxChars = 245;
constexpr uint64_t kFatLargestFile = (uint64_t {1} << 32) - 1;

class IDestinationQuery {
public:
    enum PathKind { kMissing, kFolder, kNotFolder };
    virtual ~IDestinationQuery() = default;
    virtual PathKind KindOf(const std::string& path) const = 0;
    virtual platform::DestinationVolume VolumeOf(const std::string& path) const = 0;
    virtual bool WriteTest(const std::string& folder) const = 0;
    // Drive letter of the volume holding `path`, '\0' when it has none.
    virtual char LetterOf(const std::string& path) const = 0;

protected:
    IDestinationQuery() = default;
    IDestinationQuery(const IDestinationQuery&) = default;
    IDestinationQuery& operator=(const IDestinationQuery&) = default;
};

// The machine's answers (stat, statvfs, the mount table, the current drive-letter map).
const IDestinationQuery& SystemDestinationQuery();

// Check 1. `path` may end with '/' or not. `allowRamDisk` lets a RAM disk (tmpfs) pass:
// rekvora-cli accepts one, since scripts commonly work in a tmpfs /tmp.
int ValidateSavePath(const std::string& path, const IDestinationQuery& query, bool allowRamDisk = false);

// File-system kind code of a destination's file-system name: a case-insensitive prefix match
// with "NTFS" 3, "FAT12" 0, "FAT16" 1, "FAT32" 2, "exFAT" 8; anything else 7.
int FileSystemCodeOfName(const std::string& name);
// Whether the name is one of the FAT family ("FAT", "FAT12", "FAT16", "FAT32"; not exFAT).
bool IsFatFileSystemName(const std::string& name);

// What was scanned, for the same-source question.
struct SaveSource {
    RecoveryMode mode = RecoveryMode::Deleted;
    const DriveRecord* volume = nullptr;   // the scanned volume's record, null for a whole disk
    IStorageDev* device = nullptr;         // the scanned device
    const VolumeList* volumes = nullptr;   // the volume list of the drive letters
};

// Check 2: whether a destination with drive letter `letter` lies on what was scanned (in
// Partition and Digital Media Recovery of a whole disk: any volume of that disk; otherwise the scanned volume).
bool IsDestinationOnScannedSource(const SaveSource& source, char letter);

// What the checked files need of the destination (checked and partly checked folders are
// walked; the folders themselves count for nothing).
struct CheckedFilesNeed {
    uint32_t files = 0;
    uint64_t bytes = 0;
    uint64_t largest = 0;
    bool encrypted = false;
};
CheckedFilesNeed CollectCheckedNeed(CFileNode* root);

enum class SaveRefusal : int {
    kNone = 0,
    kPath,          // pathCode tells which
    kSameSource,    // the question was answered No
    kEncryptedNeedsNtfs,
    kFatTooLarge,
    kNoSpace,
};

struct SaveCheckResult {
    SaveRefusal refusal = SaveRefusal::kNone;
    int pathCode = kSavePathValid;
    platform::DestinationVolume volume; // the destination's volume as last read
    bool ok() const { return refusal == SaveRefusal::kNone; }
};

struct SaveCheckOptions {
    bool skipPathCheck = false; // the one-file save: the file dialog chose an existing folder
    bool allowRamDisk = false;
};

// Runs checks 1 to 5 for saving `need` under the folder `path`. `askSameSource` is called when
// the destination lies on the source; false (No) refuses.
SaveCheckResult CheckSaveDestination(const std::string& path, const CheckedFilesNeed& need, const SaveSource& source,
                                     const IDestinationQuery& query, const std::function<bool()>& askSameSource,
                                     const SaveCheckOptions& options = {});

// The English text of a refusal (rekvora-cli; the dialogs show the same texts by string id).
const char* SaveRefusalText(const SaveCheckResult& result);
const char* SavePathCodeText(int code);
extern const char* const kSameSourceQuestion;
