// The destination checks of a save, over a stand-in machine (paths, volumes, letters) and over
// this machine's own folders.

#include "recover/SaveDestination.h"
#include "scan/CEngineFileProperties.h"
#include "scan/CFileSystemNode.h"
#include "scan/CMyFileProperties.h"
#include "scan/FileTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// One gibibyte, 2^30 bytes, so 4 * kGiB is 4294967296 bytes, the boundary the FAT32 cases test
// from both sides.
constexpr uint64_t kGiB = uint64_t {1} << 30;

// A machine described by tables: folders and files that exist, the volume of every path
// below a mount point (longest prefix), the letters of mount points, folders that refuse the
// write test.
class FakeQuery : public IDestinationQuery {
public:
    // Exact path to kind. KindOf answers kMissing for any path not in this table, so a folder
    // exists only if it is listed here.
    std::map<std::string, PathKind> paths;
    // VolumeOf picks the entry whose mount point is the longest prefix of the path at a '/'
    // boundary. A path under no mount gets a default-constructed volume.
    std::map<std::string, platform::DestinationVolume> mounts; // mount point -> volume
    std::map<std::string, char> letters;                       // mount point -> letter
    std::set<std::string> unwritable;
    // Mutable so the const WriteTest override can count its calls.
    mutable int writeTests = 0;

    PathKind KindOf(const std::string& path) const override {
        auto it = paths.find(path);
        return it == paths.end() ? kMissing : it->second;
    }
    platform::DestinationVolume VolumeOf(const std::string& path) const override {
        return Lookup(mounts, path, platform::DestinationVolume {});
    }
    bool WriteTest(const std::string& folder) const override {
        ++writeTests;
        // The write test succeeds for every folder except those put in unwritable.
        return unwritable.count(folder) == 0;
    }
    // No match gives '\0'. Under Machine(), "/" matches every path, so /home/u/out gets 'C',
    // /media/src/out 'E' and /media/ntfs/out 'F'.
    char LetterOf(const std::string& path) const override { return Lookup(letters, path, '\0'); }

private:
    // Longest-prefix search over a table keyed by mount point, returning none when no key matches.
    // For "/media/fat16/out", "/" (size 1) and "/media/fat16" (size 12) both match and the FAT
    // volume wins.
    template <typename T>
    static T Lookup(const std::map<std::string, T>& table, const std::string& path, T none) {
        size_t best = 0;
        T found = none;
        for (const auto& [mount, value] : table) {
            // "/" matches every path. Any other mount matches itself or a path starting with the
            // mount plus '/'; rfind at position 0 is a starts-with test. So "/media/fat" does not
            // match "/media/fat16/out".
            const bool under = mount == "/" || path == mount || path.rfind(mount + "/", 0) == 0;
            // best starts at 0, so even "/" (size 1) is taken when it is the only match. Longer
            // matches seen later replace it.
            if (under && mount.size() >= best) {
                best = mount.size();
                found = value;
            }
        }
        return found;
    }
};

// A volume that is found, with free space for the user equal to total free space and a total twice
// the free space. Volume("ext4", Fixed, 1000) has 1000 bytes free of 2000; mountType stays
// default.
platform::DestinationVolume Volume(const std::string& fsName, platform::DriveKind kind, uint64_t freeBytes,
                                   bool readOnly = false) {
    platform::DestinationVolume v;
    v.found = true;
    v.fileSystemName = fsName;
    v.kind = kind;
    v.readOnly = readOnly;
    v.totalFree = v.freeToUser = freeBytes;
    v.totalBytes = freeBytes * 2;
    return v;
}

FakeQuery Machine() {
    using K = IDestinationQuery;
    using platform::DriveKind;
    FakeQuery q;
    for (const char* p : {"/", "/home/u/out", "/media/fat/out", "/media/fat16/out", "/media/ntfs/out",
                          "/media/exfat/out", "/media/ro/out", "/media/cd", "/dev/shm/out", "/media/small/out",
                          "/home/u/locked", "/media/src/out", "/home/u/.cache"}) {
        q.paths[p] = K::kFolder;
    }
    // Exists but is not a folder, so validation reports it invalid rather than missing.
    q.paths["/home/u/file.txt"] = K::kNotFolder;
    q.mounts["/"] = Volume("ext4", DriveKind::Fixed, 100 * kGiB);
    q.mounts["/media/fat"] = Volume("FAT32", DriveKind::Removable, 100 * kGiB);
    q.mounts["/media/fat16"] = Volume("FAT", DriveKind::Removable, 100 * kGiB);
    q.mounts["/media/ntfs"] = Volume("NTFS", DriveKind::Fixed, 100 * kGiB);
    q.mounts["/media/exfat"] = Volume("exFAT", DriveKind::Removable, 100 * kGiB);
    q.mounts["/media/ro"] = Volume("ext4", DriveKind::Fixed, 100 * kGiB, true);
    q.mounts["/media/cd"] = Volume("iso9660", DriveKind::CdRom, 0, true);
    q.mounts["/dev/shm"] = Volume("tmpfs", DriveKind::RamDisk, 100 * kGiB);
    q.mounts["/media/small"] = Volume("ext4", DriveKind::Fixed, 1000);
    q.mounts["/media/src"] = Volume("NTFS", DriveKind::Fixed, 100 * kGiB);
    q.letters["/"] = 'C';
    q.letters["/media/src"] = 'E';
    q.letters["/media/ntfs"] = 'F';
    // The locked folder exists on the writable root volume, so only the write test can turn it
    // down.
    q.unwritable.insert("/home/u/locked");
    return q;
}

TEST(SaveDestination, ValidateSavePathTable) {
    const FakeQuery q = Machine();
    struct Case {
        std::string path;
        int code;
    };
    // Folders reached through "." or ".." are invalid even where they would resolve to a listed
    // folder. "C:\\out" counts as not absolute although it holds ':' and '\\'. The length limit
    // lies between 245 characters (checked further and found missing) and 246 (too long).
    const Case cases[] = {
        {"/home/u/out", kSavePathValid},
        {"/home/u/out/", kSavePathValid},
        {"/", kSavePathValid},
        {"/home/u/.cache", kSavePathValid},           // a hidden folder is a folder
        {"", kSavePathEmpty},
        {"home/u/out", kSavePathNotAbsolute},         // relative
        {"C:\\out", kSavePathNotAbsolute},
        {"/home/u/missing", kSavePathInvalid},        // does not exist
        {"/home/u/file.txt", kSavePathInvalid},       // not a folder
        {"/home/u/../u/out", kSavePathInvalid},
        {"/home/./u/out", kSavePathInvalid},
        {"/home/u/o*t", kSavePathBadSymbol},
        {"/home/u/o?t", kSavePathBadSymbol},
        {"/home/u/a:b", kSavePathBadSymbol},
        {"/home/u/a|b", kSavePathBadSymbol},
        {"/home/u/a\"b", kSavePathBadSymbol},
        {"/home/u/a<b>", kSavePathBadSymbol},
        {"/home/u/a\\b", kSavePathBadSymbol},
        {"/" + std::string(244, 'a'), kSavePathInvalid}, // 245 characters: long enough, missing
        {"/" + std::string(245, 'a'), kSavePathTooLong}, // 246 characters
        {"/media/ro/out", kSavePathNotWritable},      // mounted read-only
        {"/media/cd", kSavePathNotWritable},          // CD-ROM
        {"/dev/shm/out", kSavePathRamDisk},           // tmpfs
        {"/home/u/locked", kSavePathNotWritable},     // the write test fails
        {"/media/fat/out", kSavePathValid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidateSavePath(c.path, q), c.code) << "path '" << c.path << "'";
    }
    // The third argument allows a RAM disk, so the same tmpfs folder that gives kSavePathRamDisk
    // in the table passes.
    EXPECT_EQ(ValidateSavePath("/dev/shm/out", q, true), kSavePathValid) << "RAM disk allowed";
}

TEST(SaveDestination, ValidateSavePathWithoutVolumeIsNotReady) {
    FakeQuery q;
    q.paths["/x"] = IDestinationQuery::kFolder;
    // The folder exists, but no mount covers "/x", so VolumeOf returns a default volume and
    // validation reports not ready.
    EXPECT_EQ(ValidateSavePath("/x", q), kSavePathNotReady);
}

TEST(SaveDestination, FileSystemNames) {
    struct Case {
        const char* name;
        int code;
        bool fat;
    };
    // Names compare without case. Plain "FAT" shares its code with ext4 and the empty name, yet
    // still counts as FAT. "FATX" is not FAT, so the FAT test is not a prefix match, and exFAT is
    // not FAT.
    const Case cases[] = {{"NTFS", 3, false},  {"ntfs", 3, false}, {"FAT12", 0, true},  {"FAT16", 1, true},
                          {"FAT32", 2, true},  {"fat32", 2, true}, {"FAT", 7, true},    {"exFAT", 8, false},
                          {"EXFAT", 8, false}, {"ext4", 7, false}, {"FATX", 7, false},  {"", 7, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystemCodeOfName(c.name), c.code) << c.name;
        EXPECT_EQ(IsFatFileSystemName(c.name), c.fat) << c.name;
    }
}

TEST(SaveDestination, ChecksInOrderTable) {
    const FakeQuery q = Machine();
    DriveRecord scanned;
    // 'E' is the letter of /media/src in Machine(), so only destinations under /media/src raise
    // the same-source question.
    scanned.driveLetter = 'E';
    VolumeList volumes;
    SaveSource source;
    source.mode = RecoveryMode::Deleted;
    source.volume = &scanned;
    source.volumes = &volumes;
    struct Case {
        const char* what;
        std::string path;
        CheckedFilesNeed need;
        bool answerYes;
        SaveRefusal refusal;
        bool asked;
    };
    const CheckedFilesNeed small {3, 3000, 2000, false};
    // Exactly 4 GiB is refused on FAT32 and one byte less passes, so FAT32 allows files strictly
    // below 4294967296 bytes.
    const CheckedFilesNeed big {1, 5 * kGiB, 5 * kGiB, false};
    const CheckedFilesNeed exactly4GiB {1, 4 * kGiB, 4 * kGiB, false};
    const CheckedFilesNeed under4GiB {1, 4 * kGiB - 1, 4 * kGiB - 1, false};
    const CheckedFilesNeed encrypted {1, 1000, 1000, true};
    // "bad path first" expects no question and kPath although the volume has room, so the path is
    // checked before anything else. "space exactly" passes with 1000 bytes needed and 1000 free,
    // so free space equal to the need is enough.
    const Case cases[] = {
        {"plain", "/home/u/out", small, false, SaveRefusal::kNone, false},
        {"bad path first", "/home/u/missing", big, false, SaveRefusal::kPath, false},
        {"same source, No", "/media/src/out", small, false, SaveRefusal::kSameSource, true},
        {"same source, Yes", "/media/src/out", small, true, SaveRefusal::kNone, true},
        {"other letter", "/media/ntfs/out", small, false, SaveRefusal::kNone, false},
        {"encrypted to ext4", "/home/u/out", encrypted, false, SaveRefusal::kEncryptedNeedsNtfs, false},
        {"encrypted to NTFS", "/media/ntfs/out", encrypted, false, SaveRefusal::kNone, false},
        {"5 GiB to FAT32", "/media/fat/out", big, false, SaveRefusal::kFatTooLarge, false},
        {"5 GiB to FAT16 (named FAT)", "/media/fat16/out", big, false, SaveRefusal::kFatTooLarge, false},
        {"4 GiB to FAT32", "/media/fat/out", exactly4GiB, false, SaveRefusal::kFatTooLarge, false},
        {"4 GiB - 1 to FAT32", "/media/fat/out", under4GiB, false, SaveRefusal::kNone, false},
        {"5 GiB to exFAT", "/media/exfat/out", big, false, SaveRefusal::kNone, false},
        {"5 GiB to NTFS", "/media/ntfs/out", big, false, SaveRefusal::kNone, false},
        {"no space", "/media/small/out", small, false, SaveRefusal::kNoSpace, false},
        {"space exactly", "/media/small/out", CheckedFilesNeed {1, 1000, 1000, false}, false, SaveRefusal::kNone, false},
    };
    for (const Case& c : cases) {
        bool asked = false;
        // The callback records that the same-source question was asked and gives the case's
        // answer.
        const SaveCheckResult r = CheckSaveDestination(c.path, c.need, source, q, [&] {
            asked = true;
            return c.answerYes;
        });
        EXPECT_EQ(r.refusal, c.refusal) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(r.ok(), c.refusal == SaveRefusal::kNone) << c.what;
        // The refusal text is empty exactly when the check succeeded.
        EXPECT_EQ(std::string(SaveRefusalText(r)).empty(), r.ok()) << c.what;
    }
    // The same-source question comes before the FAT check: No ends without a FAT box.
    FakeQuery fatSource = q;
    // A copy of the machine in which the FAT32 mount shares the scanned letter 'E'. With the 5 GiB
    // need, answering No must stop at kSameSource before the FAT size check.
    fatSource.letters["/media/fat"] = 'E';
    EXPECT_EQ(CheckSaveDestination("/media/fat/out", big, source, fatSource, [] { return false; }).refusal,
              SaveRefusal::kSameSource);
    // The one-file save skips the path syntax: a file dialog chose an existing folder.
    SaveCheckOptions skip;
    skip.skipPathCheck = true;
    // An empty callback is safe here only because /media/fat keeps letter 'C' in q, so the
    // same-source question is never asked.
    EXPECT_EQ(CheckSaveDestination("/media/fat/out", big, source, q, {}, skip).refusal, SaveRefusal::kFatTooLarge);
}

TEST(SaveDestination, SameSourceOfAWholeDiskScanLooksAtItsVolumes) {
    // Without a scanned volume record and without volumes there is nothing to compare.
    SaveSource source;
    source.mode = RecoveryMode::Partition;
    // Partition mode with neither a volume record nor a volume list: no destination counts as the
    // source.
    EXPECT_FALSE(IsDestinationOnScannedSource(source, 'C'));
    VolumeList volumes;
    source.volumes = &volumes;
    // A '\0' letter never matches, even with a volume list present.
    EXPECT_FALSE(IsDestinationOnScannedSource(source, '\0'));
    DriveRecord record;
    record.driveLetter = 'd'; // letters compare without case
    source.mode = RecoveryMode::Full;
    source.volume = &record;
    // In Full mode the record's letter 'd' matches 'D' but not 'C'.
    EXPECT_TRUE(IsDestinationOnScannedSource(source, 'D'));
    EXPECT_FALSE(IsDestinationOnScannedSource(source, 'C'));
}

// Builds a file node from a summary with the given check state, hangs it under parent and returns
// it so folders can receive children.
CFileNode* Add(CFileNode* parent, const std::u16string& name, uint64_t size, uint16_t attributes, uint8_t check) {
    FileSummary s;
    s.name = name;
    s.size = size;
    s.attributes = attributes;
    auto* n = new CFileNode(new CEngineFileProperties(std::move(s)));
    n->GetFoundFile()->SetCheckState(check);
    AddChild(parent, n);
    return n;
}

TEST(SaveDestination, CollectCheckedNeedWalksCheckedAndPartlyCheckedFolders) {
    TreeHandle root(new CFileSystemNode(CMyFileProperties::MakeFolder(u"Root")));
    CFileNode* a = Add(root.get(), u"a", 0, kFileAttrDirectory, kPartlyChecked);
    Add(a, u"big.bin", 5 * kGiB, 0, kChecked);
    Add(a, u"skip.bin", 7 * kGiB, 0, kUnchecked);
    Add(a, u"secret.txt", 100, kFileAttrEncrypted, kChecked);
    CFileNode* b = Add(root.get(), u"b", 0, kFileAttrDirectory, kUnchecked);
    Add(b, u"stale.bin", 9 * kGiB, kFileAttrEncrypted, kChecked); // under an unchecked folder
    // Counted: big.bin and secret.txt (2 files, 5 GiB + 100 bytes, largest 5 GiB, encrypted from
    // secret.txt). skip.bin is unchecked. stale.bin is checked but under unchecked folder b;
    // counting it would make 9 GiB the largest.
    const CheckedFilesNeed need = CollectCheckedNeed(root.get());
    EXPECT_EQ(need.files, 2u);
    EXPECT_EQ(need.bytes, 5 * kGiB + 100);
    EXPECT_EQ(need.largest, 5 * kGiB);
    EXPECT_TRUE(need.encrypted);
    // A null root yields an empty need.
    EXPECT_EQ(CollectCheckedNeed(nullptr).files, 0u);
}

// This machine: the build folder is an ordinary writable folder; a file is not a folder;
// /dev/shm is a RAM disk; /proc cannot be written.
TEST(SaveDestination, SystemQueryOnThisMachine) {
    const fs::path dir = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "save-destination";
    fs::create_directories(dir);
    // canonical gives an absolute path without "." or ".." parts, which ValidateSavePath rejects.
    const std::string folder = fs::canonical(dir).string();
    // A one-byte file so KindOf has a real non-folder to classify.
    std::ofstream(dir / "plain.txt") << "x";
    const IDestinationQuery& q = SystemDestinationQuery();
    EXPECT_EQ(q.KindOf(folder), IDestinationQuery::kFolder);
    EXPECT_EQ(q.KindOf(folder + "/plain.txt"), IDestinationQuery::kNotFolder);
    EXPECT_EQ(q.KindOf(folder + "/missing"), IDestinationQuery::kMissing);
    const platform::DestinationVolume v = q.VolumeOf(folder);
    EXPECT_TRUE(v.found);
    EXPECT_GT(v.totalBytes, 0u);
    EXPECT_FALSE(v.mountType.empty());
    // A build folder on a RAM disk would be reported as kSavePathRamDisk, so the valid case is
    // asserted only elsewhere.
    if (v.kind != platform::DriveKind::RamDisk) {
        EXPECT_EQ(ValidateSavePath(folder, q), kSavePathValid);
    }
    // The validation above ran a write test in this folder; its probe file must be gone
    // afterwards.
    EXPECT_FALSE(fs::exists(dir / "@k_v_d_1_2_3_4.try")) << "the write test leaves its file behind";
    EXPECT_EQ(ValidateSavePath(folder + "/plain.txt", q), kSavePathInvalid);
    EXPECT_EQ(ValidateSavePath(folder + "/missing", q), kSavePathInvalid);
    // Any refusal code is accepted for /proc/self; only success is ruled out.
    EXPECT_NE(ValidateSavePath("/proc/self", q), kSavePathValid);
    const platform::DestinationVolume shm = q.VolumeOf("/dev/shm");
    // Asserted only where /dev/shm is mounted as tmpfs on this machine.
    if (shm.mountType == "tmpfs") {
        EXPECT_EQ(shm.kind, platform::DriveKind::RamDisk);
        EXPECT_EQ(ValidateSavePath("/dev/shm", q), kSavePathRamDisk);
    }
}

} // namespace
