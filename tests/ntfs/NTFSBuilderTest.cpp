// The known-volume rebuild on small volumes built in memory: parents, lost files, names,
// sizes, attribute lists, and damaged input.
#include "NtfsTestImage.h"
#include "NtfsTreeHelpers.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/NTFSFileReader.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <random>

using namespace ntfstest;

namespace {

// Builds the tree from the volume image held in a memory device, with the volume at sector 0,
// passing a null callback when none is given. The device ends on return, so tests that read file
// data afterwards build with their own device instead.
TreeHandle Build(Volume& v, IDIRBuildCallback* cb = nullptr) {
    CMemoryDev dev(v.Image());
    CNullDIRBuildCallback none;
    return TreeHandle(BuildKnownNTFSVolume(0, dev, cb != nullptr ? *cb : none));
}

// Record 5 is the NTFS root folder, so records naming parent 5 sit at the top. A deleted folder
// keeps its deleted children under it, and deleted files keep their size.
TEST(NTFSKnownVolume, BuildsPathsStatesAndLabel) {
    Volume v;
    v.SetRecord(16, UserDir(5, u"docs", true));
    v.SetRecord(17, UserFile(16, u"live.txt", true, Bytes(100, 'a')));
    v.SetRecord(18, UserFile(16, u"gone.txt", false, Bytes(200, 'b')));
    v.SetRecord(19, UserDir(5, u"olddir", false));
    v.SetRecord(20, UserFile(19, u"inner.txt", false, Bytes(10, 'c')));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    auto paths = PathMap(tree.get());
    EXPECT_EQ(tree->GetFoundFile()->GetName(), std::u16string(u"1 NTFS"));
    EXPECT_EQ(static_cast<CFileSystemNode*>(tree.get())->GetLabel(), u"TESTVOL");
    EXPECT_EQ(tree->GetFileSystemKind(), FileSystemKind::NTFS);
    ASSERT_TRUE(paths.count("1 NTFS/docs/live.txt"));
    ASSERT_TRUE(paths.count("1 NTFS/docs/gone.txt"));
    ASSERT_TRUE(paths.count("1 NTFS/olddir/inner.txt"));
    // An in-use file has state 0; deleted files and folders carry FileStateDeleted.
    EXPECT_EQ(paths["1 NTFS/docs/live.txt"]->GetFoundFile()->GetFileState(), 0);
    EXPECT_EQ(paths["1 NTFS/docs/gone.txt"]->GetFoundFile()->GetFileState(), FileStateDeleted);
    EXPECT_EQ(paths["1 NTFS/docs/gone.txt"]->GetFoundFile()->GetFileSize(), 200u);
    EXPECT_EQ(paths["1 NTFS/olddir"]->GetFoundFile()->GetFileState(), FileStateDeleted);
    for (auto& [path, node] : paths) {
        EXPECT_EQ(path.find('$'), std::string::npos) << path; // no system file is listed
        EXPECT_NE(path, "1 NTFS/.");
    }
}

// FileName's third argument is the name's namespace, 1 for the Win32 name and 2 for its DOS twin.
// The parent named by the first $FILE_NAME wins even when the DOS name points elsewhere. A file
// whose names all point at records 3 and 4, which are system files rather than folders, has no
// usable parent and is lost.
TEST(NTFSKnownVolume, ParentRuleAndLostFolders) {
    Volume v;
    v.SetRecord(42, UserDir(5, u"D", true));
    // Second $FILE_NAME names parent 3, the first 42: the file goes under D.
    v.SetRecord(43, Record(kInUse, {StdInfo(0x20), FileName(42, u"long name.txt", 1), FileName(3, u"LONGNA~1.TXT", 2),
                                    Resident(0x80, Bytes(5, 'x'))}));
    // Parents 3 and 4 only: lost, in the first "#Dir" folder.
    v.SetRecord(44, Record(kInUse, {StdInfo(0x20), FileName(3, u"odd.txt", 1), FileName(4, u"ODD.TXT", 2),
                                    Resident(0x80, Bytes(5, 'x'))}));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    auto paths = PathMap(tree.get());
    EXPECT_TRUE(paths.count("1 NTFS/D/long name.txt"));
    ASSERT_TRUE(paths.count("1 NTFS/LostFiles/#Dir1/odd.txt")) << "lost file placement";
    // LostFiles and its #Dir folders carry states of their own, which tell them apart from folders
    // found on the volume.
    EXPECT_EQ(paths["1 NTFS/LostFiles"]->GetFoundFile()->GetFileState(), FileStateLostRoot);
    EXPECT_EQ(paths["1 NTFS/LostFiles/#Dir1"]->GetFoundFile()->GetFileState(), FileStateLostFolder);
}

// Parents 950, 960, 900 and 901 have no record. A folder with a missing parent goes straight under
// LostFiles and keeps its children, while files with a missing parent are grouped into one #Dir
// folder per parent number. Folder record 20 is listed under LostFiles, but its child is not put
// into it and is grouped by parent number like any orphan.
TEST(NTFSKnownVolume, OrphansGroupByMissingParentAndOrphanDirectoriesAdopt) {
    Volume v;
    v.SetRecord(30, UserDir(950, u"orphan dir", false));
    v.SetRecord(31, UserFile(30, u"child.txt", false, Bytes(3, 'c')));
    v.SetRecord(32, UserFile(900, u"a.txt", false, Bytes(3, 'a')));
    v.SetRecord(33, UserFile(900, u"b.txt", false, Bytes(3, 'b')));
    v.SetRecord(34, UserFile(901, u"c.txt", false, Bytes(3, 'c')));
    v.SetRecord(20, UserDir(960, u"low dir", false));
    v.SetRecord(35, UserFile(20, u"not adopted.txt", false, Bytes(3, 'n')));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    auto paths = PathMap(tree.get());
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/orphan dir/child.txt"));
    // Parents 20, 900, 901 in ascending order: #Dir1 (20), #Dir2 (900, two files), #Dir3 (901).
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/low dir"));
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/#Dir1/not adopted.txt"));
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/#Dir2/a.txt"));
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/#Dir2/b.txt"));
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/#Dir3/c.txt"));
}

// A and B name each other as parent, and "self" names itself. The walk stops at 1000 nodes so that
// a cyclic tree ends the test instead of hanging it; fewer than 20 nodes shows there is no cycle.
TEST(NTFSKnownVolume, ParentLoopsEndWithoutCycles) {
    Volume v;
    v.SetRecord(30, UserDir(31, u"A", false));
    v.SetRecord(31, UserDir(30, u"B", false));
    v.SetRecord(32, UserDir(32, u"self", false));
    v.SetRecord(33, UserFile(31, u"f.txt", false, Bytes(3, 'f')));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    size_t nodes = 0;
    WalkDepthFirst(tree.get(), [&](CFileNode*) { return ++nodes < 1000; });
    EXPECT_LT(nodes, 20u);
    auto paths = PathMap(tree.get());
    // Whichever of A and B is taken first adopts the other; the loop is cut there.
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/B/f.txt") || paths.count("1 NTFS/LostFiles/A/B/f.txt"));
    // Exactly one of A and B ends up inside the other.
    EXPECT_EQ(paths.count("1 NTFS/LostFiles/B/A") + paths.count("1 NTFS/LostFiles/A/B"), 1u);
    EXPECT_TRUE(paths.count("1 NTFS/LostFiles/self"));
}

// An empty volume has no user records, so the build returns an empty handle.
TEST(NTFSKnownVolume, NoUsableRecordsGiveNoTree) {
    Volume v;
    EXPECT_FALSE(Build(v));
}

// Record 16 gives its DOS name first and record 17 its Win32 name first; both are listed under the
// Win32 name. Record 18 has no standard information, so all three of its times come from the time
// in its $FILE_NAME. Record 19 reports the size of its unnamed data stream, 4 bytes, not the
// 9-byte named stream.
TEST(NTFSFoundFile, NamesTimesSizesAndFlags) {
    Volume v;
    v.SetRecord(16, Record(kInUse, {StdInfo(0x21), FileName(5, u"DOSNAME.TXT", 2), FileName(5, u"Long Name.txt", 1),
                                    Resident(0x80, Bytes(7, 'x'))}));
    v.SetRecord(17, Record(kInUse, {StdInfo(0x20), FileName(5, u"Win32 first.txt", 1), FileName(5, u"WIN32F~1.TXT", 2),
                                    Resident(0x80, Bytes(7, 'x'))}));
    v.SetRecord(18, Record(kInUse, {FileName(5, u"no si.txt", 1, 0, false, 0x01C1111111111111ull),
                                    Resident(0x80, Bytes(7, 'x'))}));
    v.SetRecord(19, Record(kInUse, {StdInfo(0x20), FileName(5, u"streams.txt", 1), Resident(0x80, Bytes(9, 'n'), u"ads"),
                                    Resident(0x80, Bytes(4, 'u'))}));
    v.SetRecord(20, Record(kInUse, {StdInfo(0x20), FileName(5, u"both.bin", 1),
                                    NonResident(0x80, EncodeRuns({{int64_t(v.DataCluster(0)), 1}}), 100, 0, 0, 0x4001)}));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    auto paths = PathMap(tree.get());
    ASSERT_TRUE(paths.count("1 NTFS/Long Name.txt"));
    EXPECT_EQ(paths["1 NTFS/Long Name.txt"]->GetFoundFile()->GetAttributes(), 0x21);
    EXPECT_TRUE(paths.count("1 NTFS/Win32 first.txt"));
    ASSERT_TRUE(paths.count("1 NTFS/no si.txt"));
    const IFileProperties* noSi = paths["1 NTFS/no si.txt"]->GetFoundFile();
    EXPECT_EQ(noSi->GetCreationTime(), 0x01C1111111111111ull);
    EXPECT_EQ(noSi->GetModificationTime(), 0x01C1111111111111ull);
    EXPECT_EQ(noSi->GetAccessTime(), 0x01C1111111111111ull);
    EXPECT_EQ(paths["1 NTFS/streams.txt"]->GetFoundFile()->GetFileSize(), 4u);
    // The data attribute's flags reach the file attributes: the encrypted bit is set and the
    // compressed bit is not.
    EXPECT_EQ(paths["1 NTFS/both.bin"]->GetFoundFile()->GetAttributes() & (kFileAttrEncrypted | kFileAttrCompressed),
              kFileAttrEncrypted);
    // SetMarker returns the marker it replaces: 0 on a fresh file, then the 5 just set.
    EXPECT_EQ(paths["1 NTFS/Long Name.txt"]->GetFoundFile()->GetValidProperties(), 0xFFu);
    EXPECT_EQ(paths["1 NTFS/Long Name.txt"]->GetFoundFile()->SetMarker(5), 0);
    EXPECT_EQ(paths["1 NTFS/Long Name.txt"]->GetFoundFile()->SetMarker(6), 5);
}

TEST(NTFSFoundFile, DataSplitOverExtensionRecordsIsOneListInVcnOrder) {
    Volume v;
    const uint64_t c = v.DataCluster(0);
    // Attribute list naming records 40 and 41; record 41 holds VCN 0-1, record 40 VCN 2-3.
    Bytes list;
    // Writes one 32-byte attribute list entry: the attribute type at 0, the entry length at 4, the
    // starting VCN at 8 and the holding record at 0x10. Records 40 and 41 name 39 as their base
    // record. Only the VCN-0 piece states the size, 4 clusters of 4096 bytes.
    auto entry = [&](uint32_t type, uint64_t vcn, uint64_t record) {
        Bytes e(0x20, 0);
        Put32(e, 0, type);
        Put16(e, 4, 0x20);
        Put64(e, 8, vcn);
        Put64(e, 0x10, record);
        list.insert(list.end(), e.begin(), e.end());
    };
    entry(0x10, 0, 39);
    entry(0x30, 0, 39);
    entry(0x80, 0, 41);
    entry(0x80, 2, 40);
    v.SetRecord(39, Record(kInUse, {StdInfo(0x20), Resident(0x20, list), FileName(5, u"split.bin", 1, 0)}));
    v.SetRecord(40, Record(kInUse, {NonResident(0x80, EncodeRuns({{int64_t(c + 10), 2}}), 0, 2, 3)}, 39));
    v.SetRecord(41, Record(kInUse, {NonResident(0x80, EncodeRuns({{int64_t(c), 2}}), 4 * 4096, 0, 1)}, 39));
    TreeHandle tree = Build(v);
    ASSERT_TRUE(tree);
    auto paths = PathMap(tree.get());
    ASSERT_TRUE(paths.count("1 NTFS/split.bin"));
    const IFileProperties* f = paths["1 NTFS/split.bin"]->GetFoundFile();
    EXPECT_EQ(f->GetFileSize(), 4u * 4096);
    ASSERT_NE(f->GetDataRunList(), nullptr);
    // The two pieces must merge into one list ordered by VCN, so the run at c comes before the run
    // at c + 10.
    ASSERT_EQ(f->GetDataRunList()->GetCount(), 2u);
    EXPECT_EQ(f->GetDataRunList()->At(0).start, int64_t(c));
    EXPECT_EQ(f->GetDataRunList()->At(1).start, int64_t(c + 10));
}

// 300 resident bytes with byte i = i*7 mod 256. The test keeps its own device so that
// ReadResidentData can read through it after the build. A resident run list starts at the sector
// of the record that holds the data.
TEST(NTFSFoundFile, ResidentDataIsReadFromTheRecord) {
    Volume v;
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    v.SetRecord(16, UserFile(5, u"r.bin", true, data));
    CMemoryDev dev(v.Image());
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    CFileNode* file = PathMap(tree.get())["1 NTFS/r.bin"];
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->GetFoundFile()->GetDataRunList()->IsResident());
    EXPECT_EQ(file->GetFoundFile()->GetDataRunList()->At(0).start, int64_t(v.RecordSector(16)));
    auto read = ReadResidentData(*file, dev, 4096);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, data);
    // With 4096 as the third argument the data comes back; with 299, one byte short of the data,
    // nothing does.
    EXPECT_FALSE(ReadResidentData(*file, dev, 299));
}

class CancelAfter : public CNullDIRBuildCallback {
public:
    explicit CancelAfter(int n) : left_(n) {}
    // Answers 0 for the first n calls and -1 from then on.
    int IsCancelled() override { return --left_ < 0 ? -1 : 0; }

private:
    int left_;
};

TEST(NTFSKnownVolume, CancelGivesNoTree) {
    Volume v;
    for (uint32_t i = 16; i < 60; ++i) v.SetRecord(i, UserFile(5, u"f" + std::u16string(1, char16_t('A' + i % 26)), false, Bytes(3, 'x')));
    // Cancelling at the first, second or third check each leaves no tree.
    for (int n : {0, 1, 2}) {
        CancelAfter cancel(n);
        EXPECT_FALSE(Build(v, &cancel)) << n;
    }
}

// Damaged volumes: every malformation is skipped or cut off, never a crash or a hang.
TEST(NTFSKnownVolume, DamagedMftRunsFallBackOrFail) {
    // Each case damages the data runs in the $MFT record 0 while the user file stays intact, and
    // the build must still give a tree from the other copy.
    struct Case {
        const char* what;
        Bytes runs;
        bool expectTree;
    } cases[] = {
        {"runs beyond the volume", EncodeRuns({{int64_t(1) << 40, 16}}), true},   // the mirror answers
        {"run length near 2^64", Bytes{0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x04, 0x00}, true},
        {"negative LCN", Bytes{0x11, 0x10, 0x80, 0x00}, true},
    };
    for (const auto& c : cases) {
        Volume v;
        v.SetRecord(16, UserFile(5, u"x.txt", false, Bytes(3, 'x')));
        Bytes mft = Record(kInUse, {StdInfo(0x06), FileName(5, u"$MFT", 3), NonResident(0x80, c.runs, 1u << 30)});
        v.SetRecord(0, mft);
        TreeHandle tree = Build(v);
        EXPECT_EQ(static_cast<bool>(tree), c.expectTree) << c.what;
    }
    // Both copies unusable: no tree.
    Volume v;
    v.SetRecord(16, UserFile(5, u"x.txt", false, Bytes(3, 'x')));
    // Zeroing record 0 and the 1024 bytes at 8 KiB, where this test volume keeps the other copy,
    // leaves neither copy usable, so no tree results.
    std::memset(v.RecordBytes(0), 0, 1024);
    std::memset(v.Image().data() + 2 * 4096, 0, 1024);
    EXPECT_FALSE(Build(v));
}

// 300 rounds with a fixed seed, so any failure repeats. 48 records whose parents spread over 5-64
// form nested files and folders, some in use and some deleted. Then 1 to 200 random bytes in the
// first 64 KiB of the record area (64 records of 1024 bytes) are overwritten. The walk stops at
// 100000 nodes, and fewer than 1000 shows the tree stayed finite.
TEST(NTFSKnownVolume, RandomDamageNeverCrashes) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        Volume v(2048, 64);
        for (uint32_t i = 16; i < 64; ++i) {
            v.SetRecord(i, i % 3 == 0 ? UserDir(5 + (i * 7) % 60, u"d", i % 2)
                                      : UserFile(5 + (i * 11) % 60, u"file.txt", i % 2, Bytes(i * 3, 'x')));
        }
        const uint64_t mftBytes = 64 * 1024;
        uint8_t* mft = v.RecordBytes(0);
        const int flips = 1 + int(rng() % 200);
        for (int k = 0; k < flips; ++k) {
            mft[rng() % mftBytes] = uint8_t(rng());
        }
        TreeHandle tree = Build(v);
        if (tree) {
            size_t nodes = 0;
            WalkDepthFirst(tree.get(), [&](CFileNode*) { return ++nodes < 100000; });
            EXPECT_LT(nodes, 1000u);
        }
    }
}

} // namespace
