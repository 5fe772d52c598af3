// The recovery writer: names that never overwrite, unreadable sectors, attributes and times,
// cancel, result codes and the raw stream of encrypted files.
#include "base/Log.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "ntfs/NtfsTestImage.h"
#include "recover/RecoveryWriter.h"
#include "scan/CEngineFileProperties.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"
#include "support/CaptureLog.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every file AddFile builds gets this value, in 100-nanosecond ticks, as its creation,
// modification and access time; AttributesAndTimesAsLinuxAllows converts it back to seconds to
// check the saved times.
constexpr FILETIME kTime = 133000000000000000ull; // 2022-06-17

// Sector n holds the byte n + 1 throughout, so any byte read back shows which sector it came from:
// a file starting at sector 10 begins with 11. The uint8_t cast wraps, so sector 255 holds 0.
std::vector<uint8_t> Disk() {
    std::vector<uint8_t> d(256 * 512);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i / 512 + 1);
    return d;
}

// Builds a found file under parent and marks it checked, like the volume in the fixture. start and
// units make a single extent; with one sector per cluster on the fixture's volume, units are
// sectors.
CFileNode* AddFile(CFileNode* parent, const std::u16string& name, uint64_t size, int64_t start, uint64_t units,
                   uint16_t attributes = 0, uint8_t state = 0) {
    FileSummary s;
    s.name = name;
    s.size = size;
    s.attributes = attributes;
    s.state = state;
    s.creationTime = s.modificationTime = s.accessTime = kTime;
    // With units 0 the summary gets no extent list at all, even when size is not zero; the tests
    // use this for entries such as noext.bin that have a size but nothing to read.
    if (units > 0) {
        auto l = std::make_unique<CRAWDataRunList>();
        l->AppendExtent({start, units});
        s.extents = std::move(l);
    }
    auto* n = new CFileNode(new CEngineFileProperties(std::move(s)));
    n->GetFoundFile()->SetCheckState(kChecked);
    AddChild(parent, n);
    return n;
}

// A folder has the directory attribute and no size or extents; it is marked checked so
// RecoverFolder goes into it.
CFileNode* AddFolder(CFileNode* parent, const std::u16string& name) {
    FileSummary s;
    s.name = name;
    s.attributes = kFileAttrDirectory;
    auto* n = new CFileNode(new CEngineFileProperties(std::move(s)));
    n->GetFoundFile()->SetCheckState(kChecked);
    AddChild(parent, n);
    return n;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own destination folder named after the test, removed and made again first, so
// names left by an earlier run never force numbered names. The volume node is the tree's root.
class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        dest_ = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        volume_ = new CFileSystemNode(CMyFileProperties::MakeFolder(u"1 NTFS"));
        // One sector per cluster, so extent units in these tests are 512-byte sectors; ResultCodes
        // raises this to 128 for 64 KiB clusters.
        volume_->SetVolumeInfo(0, 1);
        volume_->GetFoundFile()->SetCheckState(kChecked);
        tree_.reset(volume_);
    }
    fs::path dest_;
    CFileSystemNode* volume_;
    TreeHandle tree_;
    // gtest builds a new fixture for every test, so sectors marked by FailSector never carry into
    // the next test.
    CMemoryDev dev_{Disk()};
};

TEST_F(Writer, ExistingFoldersAndFilesGetNumberedNames) {
    CFileNode* docs = AddFolder(volume_, u"Docs");
    AddFile(docs, u"a.txt", 10, 1, 1);
    AddFile(docs, u"README", 10, 2, 1);
    fs::create_directories(dest_ / "1 NTFS");
    std::string made;
    // The destination already holds "1 NTFS", so the first save makes "1 NTFS_000"; that one then
    // exists too, so the second save makes "1 NTFS_001". made receives the folder actually
    // created.
    ASSERT_TRUE(RecoverFolder(nullptr, dev_, *volume_, dest_.string(), made));
    EXPECT_EQ(fs::path(made).filename(), "1 NTFS_000");
    ASSERT_TRUE(RecoverFolder(nullptr, dev_, *volume_, dest_.string(), made));
    EXPECT_EQ(fs::path(made).filename(), "1 NTFS_001");
    EXPECT_TRUE(fs::exists(dest_ / "1 NTFS_001" / "Docs" / "a.txt"));

    // Files: a.txt exists -> a_000.txt; README -> README_000.
    std::string out;
    std::ofstream(dest_ / "a.txt") << "x";
    std::ofstream(dest_ / "README") << "x";
    // The arguments are the root destination, the folder to save in and the wanted name. The
    // number goes before the extension, and at the end of a name without one, as README shows.
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), dest_.string(), "a.txt"));
    EXPECT_EQ(fs::path(out).filename(), "a_000.txt");
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), dest_.string(), "a.txt"));
    EXPECT_EQ(fs::path(out).filename(), "a_001.txt");
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), dest_.string(), "README"));
    EXPECT_EQ(fs::path(out).filename(), "README_000");
    EXPECT_EQ(ReadAll(dest_ / "a.txt"), "x"); // never overwritten
}

// The numbers have three digits, so with r.doc and r_000 to r_999 all present no name is left and
// PrepareOutputFile fails rather than overwrite one.
TEST_F(Writer, AllThousandNumberedNamesTakenFails) {
    std::ofstream(dest_ / "r.doc") << "x";
    char name[32];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "r_%03d.doc", i);
        std::ofstream(dest_ / name) << "x";
    }
    std::string out;
    EXPECT_FALSE(PrepareOutputFile(out, dest_.string(), dest_.string(), "r.doc"));
    // With the last number free, it is taken.
    fs::remove(dest_ / "r_999.doc");
    // The search reaches the last number, so one free number at the end is enough.
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), dest_.string(), "r.doc"));
    EXPECT_EQ(fs::path(out).filename(), "r_999.doc");
}

TEST_F(Writer, MissingFolderOrTooLongPathFallsBackToTheRootDestination) {
    std::string out;
    // The folder "gone" does not exist, so the name is placed in the root destination instead.
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), (dest_ / "gone").string(), "f.bin"));
    EXPECT_EQ(fs::path(out), dest_ / "f.bin");
    // A single 300-byte name part is over the 255-byte limit a Linux name part may have, so this
    // path also falls back to the root destination.
    const std::string deep = (dest_ / std::string(300, 'd')).string();
    ASSERT_TRUE(PrepareOutputFile(out, dest_.string(), deep, "g.bin"));
    EXPECT_EQ(fs::path(out), dest_ / "g.bin");
}

// The file covers sectors 10 to 13 and is 2041 bytes, 7 short of four sectors. Sector 11 fails, so
// bytes 512 to 1023 are zeros while bytes 0 and 1024 come from sectors 10 and 12 (11 and 13).
TEST_F(Writer, UnreadableSectorsBecomeZerosAndTheFileStillSucceeds) {
    dev_.FailSector(11);
    CFileNode* f = AddFile(volume_, u"f.bin", 4 * 512 - 7, 10, 4);
    const fs::path out = dest_ / "f.bin";
    RecoverStats stats;
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *f, out.string(), &stats));
    const std::string data = ReadAll(out);
    ASSERT_EQ(data.size(), 4u * 512 - 7);
    EXPECT_EQ(uint8_t(data[0]), 11);
    EXPECT_EQ(uint8_t(data[512]), 0);
    EXPECT_EQ(uint8_t(data[1024]), 13);
    // The hole does not make the file fail: it counts as saved, and stats.bytes is the file's
    // size, not its four whole sectors.
    EXPECT_EQ(stats.saved, 1u);
    EXPECT_EQ(stats.bytes, 4u * 512 - 7);
}

// A file over unreadable sectors is named partial in the log, and each unreadable sector is
// logged once however often it is read (a second save of the same file logs no sector again).
TEST_F(Writer, UnreadableSectorsAreLoggedOnceAndTheFileNamedPartial) {
    static CaptureLog log; // outlives every late logger
    // Clears any logger left from earlier tests before installing the capture, so only this test's
    // lines are counted.
    logging_internal::ResetForTests();
    logging_internal::InstallForTests(&log, 0);
    // holes.bin covers sectors 200 to 204, so with 201 and 203 failing its offsets 512 and 1536
    // read as zeros; whole.bin at 210 and 211 reads without a gap.
    dev_.FailSector(201);
    dev_.FailSector(203);
    CFileNode* f = AddFile(volume_, u"holes.bin", 5 * 512, 200, 5);
    CFileNode* g = AddFile(volume_, u"whole.bin", 2 * 512, 210, 2);
    RecoverStats stats;
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *f, (dest_ / "holes.bin").string(), &stats));
    // The same node saved again under another name: its summary line is logged a second time, but
    // the failed sectors are not.
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *f, (dest_ / "holes2.bin").string(), &stats));
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *g, (dest_ / "whole.bin").string(), &stats));
    // Detaches the capture before log.text is searched, so nothing is appended while counting.
    logging_internal::ResetForTests();
    EXPECT_EQ(stats.saved, 3u);
    // Restarts the search one byte after each hit, so every occurrence is counted.
    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = log.text.find(needle); at != std::string::npos; at = log.text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("sector 201 unreadable"), 1u) << log.text;
    EXPECT_EQ(count("sector 203 unreadable"), 1u) << log.text;
    EXPECT_EQ(count("sector 202 unreadable"), 0u) << log.text;
    EXPECT_EQ(count("holes.bin: 2 unreadable sectors saved as zeros"), 1u) << log.text;
    EXPECT_EQ(count("holes2.bin: 2 unreadable sectors saved as zeros"), 1u) << log.text;
    // A file read without any gap is not named in the log at all.
    EXPECT_EQ(count("whole.bin"), 0u) << log.text;
    const std::string data = ReadAll(dest_ / "holes.bin");
    ASSERT_EQ(data.size(), 5u * 512);
    EXPECT_EQ(uint8_t(data[0]), 201);
    EXPECT_EQ(uint8_t(data[512]), 0);
    EXPECT_EQ(uint8_t(data[1024]), 203);
    EXPECT_EQ(uint8_t(data[1536]), 0);
}

TEST_F(Writer, AttributesAndTimesAsLinuxAllows) {
    // ro.txt has read-only, hidden and system set; only the read-only one has a Linux counterpart
    // that the test checks, as cleared write bits.
    CFileNode* ro = AddFile(volume_, u"ro.txt", 5, 1, 1, kFileAttrReadOnly | kFileAttrHidden | kFileAttrSystem);
    // Size 0 and no extents: unlike noext.bin, which has a size, this saves as an empty file and
    // still gets its times.
    CFileNode* empty = AddFile(volume_, u"empty.txt", 0, 0, 0);
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *ro, (dest_ / "ro.txt").string()));
    ASSERT_TRUE(RecoverFile(nullptr, dev_, *empty, (dest_ / "empty.txt").string()));
    struct stat st {};
    ASSERT_EQ(::stat((dest_ / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Subtracts the offset between the FILETIME epoch and the Unix epoch in 100-nanosecond ticks,
    // then divides by ten million ticks per second.
    const time_t expected = static_cast<time_t>((kTime - 116444736000000000ull) / 10000000ull);
    EXPECT_EQ(st.st_mtime, expected);
    EXPECT_EQ(st.st_atime, expected);
    ASSERT_EQ(::stat((dest_ / "empty.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtime, expected);
    fs::permissions(dest_ / "ro.txt", fs::perms::owner_write, fs::perm_options::add);
}

// A callback that counts files begun and done and bytes written, and records every failure and
// skip with its reason. A non-zero return stops the save, as CancelStopsTheWholeSave and
// ResultCodes show; at -1 the two stop fields never match, so by default nothing stops.
struct Counting : IFileRecoverCallback {
    int stopAfterWrites = -1;
    int stopAtBegin = -1;
    int writes = 0, begins = 0, done = 0;
    uint64_t bytes = 0;
    void BeginRecovery(uint32_t, uint64_t) override {}
    int OnFileDone(uint32_t n) override { done += int(n); return 0; }
    int OnBytesWritten(uint64_t b) override {
        bytes += b;
        // writes goes up before the comparison, so stopAfterWrites = 3 stops on the third write
        // call.
        return ++writes == stopAfterWrites ? -1 : 0;
    }
    // Bytes retracted are taken off the running total.
    int OnBytesRetracted(uint32_t b) override { bytes -= b; return 0; }
    // begins goes up after the comparison, so stopAtBegin = 0 stops the very first file.
    int OnFileBegin(const std::u16string&) override { return begins++ == stopAtBegin ? -1 : 0; }
    int CheckCancel() override { return 0; }
    void OnFileFailed(const std::string& path, const std::string& reason) override {
        failures.emplace_back(path, reason);
    }
    void OnFileSkipped(const std::string& path, const std::string& reason) override { skips.emplace_back(path, reason); }
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::pair<std::string, std::string>> skips;
};

// noext.bin has a size but no extent; whole.bin and reused.bin are deleted files with data;
// live.bin is not deleted. Unlike the next test, where the same no-data entry is not assessed and
// counts as failed, here it is skipped.
TEST_F(Writer, FilesWithoutReadableDataAreSkippedWithTheirReasonAndEveryStateCounted) {
    // The tree as the builders leave it: states assessed, one entry with a size but no cluster.
    AddFile(volume_, u"noext.bin", 40 * 1024, 0, 0, 0, FileStateDeleted);
    AddFile(volume_, u"whole.bin", 512, 3, 1, 0, FileStateDeleted);
    AddFile(volume_, u"reused.bin", 1024, 10, 2, 0, FileStateDeleted);
    AddFile(volume_, u"live.bin", 512, 20, 1);
    // The used-cluster map is built by a lambda called in place: of 256 clusters only 11 is in
    // use, which is reused.bin's second unit (10 and 11).
    AssessRecoverability(volume_, [] {
        CClusterBitmap used(256);
        used.Set(11);
        return used;
    }());
    Counting cb;
    RecoverStats stats;
    std::string made;
    ASSERT_TRUE(RecoverFolder(&cb, dev_, *volume_, dest_.string(), made, &stats));
    EXPECT_EQ(stats.saved, 3u);
    EXPECT_EQ(stats.failed, 0u);
    EXPECT_EQ(stats.skipped, 1u);
    EXPECT_TRUE(cb.failures.empty());
    ASSERT_EQ(cb.skips.size(), 1u);
    EXPECT_EQ(cb.skips[0].first, (fs::path(made) / "noext.bin").string());
    EXPECT_EQ(cb.skips[0].second, kSkipNoDataReason);
    EXPECT_FALSE(fs::exists(fs::path(made) / "noext.bin"));
    // Good: whole.bin and live.bin; Partly: reused.bin; None: noext.bin, the one skipped. The four
    // states add up to every file in the tree.
    EXPECT_EQ(stats.states[Recoverability::Good], 2u);
    EXPECT_EQ(stats.states[Recoverability::Partly], 1u); // one of its two units is in use
    EXPECT_EQ(stats.states[Recoverability::None], 1u);
    EXPECT_EQ(stats.states.Total(), 4u);
}

TEST_F(Writer, AFileOfWhichNothingCouldBeReadLeavesNoFileAndIsNamedWithItsReason) {
    // An entry of 40 KiB without extents (an exFAT entry whose first cluster is 0), one half
    // beyond the device, a whole one, and below a volume of 64 KiB clusters a compressed one.
    AddFile(volume_, u"noext.bin", 40 * 1024, 0, 0);
    // Sectors 252 to 259 on a 256-sector device: the first four exist and the last four are beyond
    // the end, so half[0] is 253 and half[2048] is 0.
    AddFile(volume_, u"half.bin", 8 * 512, 252, 8);
    AddFile(volume_, u"whole.bin", 512, 3, 1);
    volume_->SetVolumeInfo(0, 1);
    CFileNode* sub = AddFolder(volume_, u"big clusters");
    auto* subVolume = new CFileSystemNode(CMyFileProperties::MakeFolder(u"2 NTFS"));
    // packed.bin lies two levels below the outer volume, under this volume node of its own, whose
    // 128 sectors per cluster make 64 KiB clusters.
    subVolume->SetVolumeInfo(0, 128); // compressed data cannot be read with 64 KiB clusters
    subVolume->GetFoundFile()->SetCheckState(kChecked);
    AddChild(sub, subVolume);
    AddFile(subVolume, u"packed.bin", 512, 0, 1, kFileAttrCompressed);
    Counting cb;
    RecoverStats stats;
    std::string made;
    ASSERT_TRUE(RecoverFolder(&cb, dev_, *volume_, dest_.string(), made, &stats));
    // Saved: half.bin and whole.bin; failed: noext.bin and packed.bin, neither of which leaves a
    // file behind.
    EXPECT_EQ(stats.saved, 2u);
    EXPECT_EQ(stats.failed, 2u);
    EXPECT_FALSE(fs::exists(fs::path(made) / "noext.bin"));
    EXPECT_FALSE(fs::exists(fs::path(made) / "big clusters" / "2 NTFS" / "packed.bin"));
    // A partly readable file keeps its zero-filled gap.
    ASSERT_TRUE(fs::exists(fs::path(made) / "half.bin"));
    const std::string half = ReadAll(fs::path(made) / "half.bin");
    ASSERT_EQ(half.size(), 8u * 512);
    EXPECT_EQ(half[0], char(253));
    EXPECT_EQ(half[4 * 512], 0);
    ASSERT_EQ(cb.failures.size(), 2u);
    // Keyed by path, so each failure's reason can be looked up regardless of the order the writer
    // reports them in.
    std::map<std::string, std::string> reasons(cb.failures.begin(), cb.failures.end());
    const std::string noext = (fs::path(made) / "noext.bin").string();
    const std::string packed = (fs::path(made) / "big clusters" / "2 NTFS" / "packed.bin").string();
    ASSERT_EQ(reasons.count(noext), 1u);
    ASSERT_EQ(reasons.count(packed), 1u);
    EXPECT_NE(reasons[noext].find("no data"), std::string::npos) << reasons[noext];
    EXPECT_NE(reasons[packed].find("compressed"), std::string::npos) << reasons[packed];
}

TEST_F(Writer, CancelStopsTheWholeSave) {
    // Four files of 200 sectors each, all read from sector 0; 102400 bytes make one 64 KiB piece
    // and one of 36 KiB.
    for (int i = 0; i < 4; ++i) AddFile(volume_, u"f" + std::u16string(1, char16_t('0' + i)), 200 * 512, 0, 200);
    Counting cb;
    // Writes one and two belong to f0, so the third write is f1's first piece; returning -1 there
    // stops the save.
    cb.stopAfterWrites = 3; // inside the second file (two 64 KiB pieces per file)
    RecoverStats stats;
    std::string made;
    // A stop is not a failure: RecoverFolder still returns true and reports it in stats.stopped.
    ASSERT_TRUE(RecoverFolder(&cb, dev_, *volume_, dest_.string(), made, &stats));
    EXPECT_TRUE(stats.stopped);
    // f0 is saved whole and f1 was begun; f2 and f3 are never begun.
    EXPECT_EQ(stats.saved, 1u);
    EXPECT_EQ(cb.begins, 2);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(made)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u); // the second stays as far as it got
}

// A second save of a node waits until the first has written it; afterwards no node is held
// (only saves under way are in the set, however many files were saved).
TEST_F(Writer, TwoSavesOfOneNodeTakeTurnsAndLeaveNothingHeld) {
    // The first save blocks inside its first write until its gate opens, while still holding the
    // node; the second save of the same node must wait before reaching OnFileBegin.
    CFileNode* f = AddFile(volume_, u"a.bin", 200 * 512, 0, 200);
    struct Gate : Counting {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> begun{0};
        // The comma operator counts the begin, then returns 0 so the save goes on.
        int OnFileBegin(const std::u16string&) override { return ++begun, 0; }
        int OnBytesWritten(uint64_t) override {
            std::unique_lock<std::mutex> l(m);
            // Blocks each write until open is set, with the predicate guarding against spurious
            // wakeups.
            cv.wait(l, [&] { return open; });
            return 0;
        }
    } first, second;
    // Only the first save is held; the second writes freely once it gets the node.
    second.open = true;
    std::thread a([&] { EXPECT_TRUE(RecoverFile(&first, dev_, *f, (dest_ / "a1.bin").string())); });
    // Polls for up to five seconds (500 × 10 ms) until the first save has begun and so holds the
    // node.
    for (int i = 0; i < 500 && first.begun == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(first.begun, 1);
    std::thread b([&] { EXPECT_TRUE(RecoverFile(&second, dev_, *f, (dest_ / "a2.bin").string())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(second.begun, 0); // waits for the first save of the node
    // While one save is under way, exactly one node is in the set.
    EXPECT_EQ(NodesBeingSaved(), 1u);
    {
        // open is set under the mutex the waiting thread uses, so the change cannot be missed
        // between its check and its wait.
        std::lock_guard<std::mutex> l(first.m);
        first.open = true;
    }
    first.cv.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(second.begun, 1);
    EXPECT_EQ(NodesBeingSaved(), 0u);
    // Both saves read the same node, so the two copies are equal and whole.
    EXPECT_EQ(ReadAll(dest_ / "a1.bin"), ReadAll(dest_ / "a2.bin"));
    EXPECT_EQ(fs::file_size(dest_ / "a2.bin"), 200u * 512);
}

TEST_F(Writer, ResultCodes) {
    RecoverContext ctx{nullptr, &dev_, 0, 1, nullptr, {}};
    CFileNode* ok = AddFile(volume_, u"ok", 10, 1, 1);
    CFileNode* folder = AddFolder(volume_, u"dir");
    CFileNode* noExtents = AddFile(volume_, u"noext", 10, 0, 0);
    CFileNode* compressed = AddFile(volume_, u"comp", 10, 1, 1, kFileAttrCompressed);
    const std::string out = (dest_ / "x").string();
    // A plain file with one readable extent is written.
    EXPECT_EQ(WriteRecoveredFile(ctx, *ok, out), kRecoverWritten);
    // A folder, an entry without extents and a compressed file on 64 KiB clusters are all
    // failures, not stops.
    EXPECT_EQ(WriteRecoveredFile(ctx, *folder, out), kRecoverFailed);
    EXPECT_EQ(WriteRecoveredFile(ctx, *noExtents, out), kRecoverFailed);
    volume_->SetVolumeInfo(0, 128); // 64 KiB clusters: compressed data cannot be read
    EXPECT_EQ(WriteRecoveredFile(ctx, *compressed, out), kRecoverFailed);
    // loose lives on the stack outside any tree, so no volume is found above it; the test frees
    // its properties object itself afterwards.
    CFileNode loose(new CEngineFileProperties(FileSummary{}));
    EXPECT_EQ(WriteRecoveredFile(ctx, loose, out), kRecoverFailed); // no volume above it
    delete loose.GetFoundFile();
    Counting stop;
    stop.stopAtBegin = 0;
    ctx.callback = &stop;
    // Restores one sector per cluster, so the only difference from the first call on ok is a
    // callback that stops at the first file.
    volume_->SetVolumeInfo(0, 1);
    EXPECT_EQ(WriteRecoveredFile(ctx, *ok, out), kRecoverStopped);
}

// Valid UTF-8 (no cut inside a character).
bool IsWholeUtf8(const std::string& s) {
    // The lead byte gives the character's length: below 0x80 one byte, 110xxxxx two, 1110xxxx
    // three, 11110xxx four. Anything else, or a character running past the end, returns false, as
    // does a following byte that is not 10xxxxxx. For example 0xD0 >> 5 is 6, so it starts two
    // bytes.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

TEST_F(Writer, NamesLongerThan255BytesAreShortenedAtACharacterKeepingTheExtension) {
    // Each of these characters takes two bytes in UTF-8 and each of the 86 below takes three, so
    // both names are over 255 bytes.
    const std::u16string cyrillic(204, u'\u0416');  // 408 bytes of UTF-8
    const std::u16string chinese(86, u'\u5199');    // 258 bytes
    struct Case {
        std::u16string name;
        std::string ending; // what the saved name ends with
        int copies;         // the same name this many times: numbered names fit too
    };
    const Case cases[] = {
        {cyrillic + u".txt", ".txt", 2},
        {chinese, "\xE5\x86\x99", 1},
        {u"a" + chinese + u".jpeg", ".jpeg", 3},
        {std::u16string(251, u'n') + u".log", ".log", 2}, // exactly 255 bytes
    };
    // Adds up the copies, 8 in all; every file reads sector 5, so each holds 512 bytes of 6.
    size_t copies = 0;
    for (const Case& c : cases) {
        for (int i = 0; i < c.copies; ++i) {
            AddFile(volume_, c.name, 512, 5, 1);
        }
        copies += static_cast<size_t>(c.copies);
    }
    CFileNode* folder = AddFolder(volume_, cyrillic);
    AddFile(folder, u"inside.bin", 512, 6, 1);
    // A folder of the same long name: the first holds inside.bin, and the second is numbered.
    AddFolder(volume_, cyrillic); // a second folder of the same name is numbered
    RecoverStats stats;
    std::string made;
    ASSERT_TRUE(RecoverFolder(nullptr, dev_, *volume_, dest_.string(), made, &stats));
    EXPECT_EQ(stats.failed, 0u);
    // The copies plus inside.bin; folders are not counted as saved.
    EXPECT_EQ(stats.saved, copies + 1);
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (auto& e : fs::directory_iterator(made)) {
        const std::string leaf = e.path().filename().string();
        // Every name in the saved folder, file or folder, must fit in 255 bytes and end at a whole
        // character.
        EXPECT_LE(leaf.size(), 255u) << leaf;
        EXPECT_TRUE(IsWholeUtf8(leaf)) << leaf;
        (e.is_directory() ? folders : files).push_back(leaf);
    }
    ASSERT_EQ(files.size(), copies);
    for (const Case& c : cases) {
        const std::string full = Utf16ToUtf8(c.name);
        int found = 0;
        int numbered = 0;
        for (const std::string& f : files) {
            // A saved name matches a case when it ends with the case's ending and shares the first
            // 12 bytes of the full UTF-8 name, which every shortened name keeps.
            if (f.size() >= c.ending.size() && f.compare(f.size() - c.ending.size(), c.ending.size(), c.ending) == 0 &&
                full.compare(0, 12, f, 0, 12) == 0) {
                ++found;
                // Of several copies only the second is numbered _000; with three, the third ends
                // in _001, so exactly one match counts.
                const std::string number = "_000" + c.ending;
                numbered += f.size() >= number.size() && f.compare(f.size() - number.size(), number.size(), number) == 0;
                EXPECT_EQ(ReadAll(fs::path(made) / f), std::string(512, char(6)));
            }
        }
        EXPECT_EQ(found, c.copies) << full;
        EXPECT_EQ(numbered, c.copies > 1 ? 1 : 0) << full;
    }
    ASSERT_EQ(folders.size(), 2u);
    int inside = 0;
    for (const std::string& f : folders) {
        inside += fs::exists(fs::path(made) / f / "inside.bin") ? 1 : 0;
    }
    EXPECT_EQ(inside, 1);
}

TEST_F(Writer, NamesCannotLeaveTheDestination) {
    // ".." is saved as "_.." and the slash in "a/b" becomes "_", so neither name can lead outside
    // the saved folder.
    AddFile(volume_, u"..", 5, 1, 1);
    AddFile(volume_, u"a/b", 5, 1, 1);
    std::string made;
    ASSERT_TRUE(RecoverFolder(nullptr, dev_, *volume_, dest_.string(), made));
    EXPECT_TRUE(fs::exists(fs::path(made) / "_.."));
    EXPECT_TRUE(fs::exists(fs::path(made) / "a_b"));
}

TEST(WriterEncrypted, RawStreamCarriesWholeSectorsAndTheValidByteCount) {
    using namespace ntfstest;
    // One data cluster filled with a pattern, and a 64-byte resident $EFS attribute whose first 8
    // bytes hold its own length; the data attribute says 1000 bytes.
    Volume v;
    const uint64_t cluster = v.DataCluster(0);
    Bytes data(4096, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    v.WriteCluster(cluster, data);
    Bytes efs(64, 0xEE);
    Put64(efs, 0, efs.size());
    v.SetRecord(16, Record(kInUse, {StdInfo(0x20), FileName(5, u"secret.bin", 1, 1000),
                                    NonResident(0x80, EncodeRuns({{int64_t(cluster), 1}}), 1000, 0, 0, 0x4000),
                                    Resident(0x100, efs, u"$EFS")}));
    CMemoryDev dev(v.Image());
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    CFileNode* file = tree->GetFirstChild();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->GetFoundFile()->GetAttributes() & kFileAttrEncrypted, kFileAttrEncrypted);
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" / "secret.bin";
    fs::create_directories(out.parent_path());
    fs::remove(out);
    Counting cb;
    // The encrypted file is saved as a raw stream, not as its 1000 bytes of data.
    ASSERT_TRUE(RecoverFile(&cb, dev, *file, out.string()));
    const std::string s = ReadAll(out);
    // A 66-byte header, the 64-byte EFS stream, a 42-byte header ending in the data stream's name,
    // then a block of 512 + 1024 bytes: 1708 in all.
    ASSERT_EQ(s.size(), 66u + 64u + 42u + 512u + 1024u);
    // Reads a little-endian 32-bit value at the given offset of the saved stream.
    auto le32 = [&](size_t at) { return uint32_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24); };
    EXPECT_EQ(le32(0), 0x100u);
    EXPECT_EQ(s.substr(4, 8), std::string("R\0O\0B\0S\0", 8));
    EXPECT_EQ(le32(50), 64u + 16u);
    EXPECT_EQ(uint8_t(s[66]), 64); // the EFS stream follows the header
    const size_t block = 66 + 64 + 42;
    EXPECT_EQ(s.substr(66 + 64 + 28, 14), std::string(":\0:\0$\0D\0A\0T\0A\0", 14));
    // The data block begins with its own length, 512 bytes before the data plus the data itself.
    EXPECT_EQ(le32(block), 1024u + 512u);
    // The valid byte count, 1000, is kept beside the 1024 bytes stored: 1000 rounded up to whole
    // 512-byte sectors.
    EXPECT_EQ(le32(block + 28), 1000u);
    EXPECT_EQ(le32(block + 32), 1000u);
    EXPECT_EQ(le32(block + 44), 1024u);
    EXPECT_EQ(s.substr(block + 512, 1024), std::string(data.begin(), data.begin() + 1024));
    // Progress counts the file's 1000 valid bytes, not the raw stream's length.
    EXPECT_EQ(cb.bytes, 1000u);
}

} // namespace

namespace {

// The cluster is all 'D', but only the first 1000 of the file's 3000 bytes are initialized, so the
// rest of the saved file must be zeros.
TEST(WriterNtfs, BytesAfterTheValidDataLengthAreZeros) {
    using namespace ntfstest;
    Volume v;
    const uint64_t cluster = v.DataCluster(0);
    v.WriteCluster(cluster, Bytes(4096, 'D'));
    Bytes data = NonResident(0x80, EncodeRuns({{int64_t(cluster), 1}}), 3000);
    Put64(data, 0x38, 1000); // initialized size
    v.SetRecord(16, Record(kInUse, {StdInfo(0x20), FileName(5, u"vdl.bin", 1, 3000), data}));
    CMemoryDev dev(v.Image());
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" / "vdl.bin";
    fs::create_directories(out.parent_path());
    fs::remove(out);
    ASSERT_TRUE(RecoverFile(nullptr, dev, *tree->GetFirstChild(), out.string()));
    const std::string s = ReadAll(out);
    ASSERT_EQ(s.size(), 3000u);
    EXPECT_EQ(s.substr(0, 1000), std::string(1000, 'D'));
    EXPECT_EQ(s.substr(1000), std::string(2000, '\0'));
}

} // namespace

namespace {

// The EFS stream's leading length, 63, disagrees with its 64-byte attribute, so no raw stream is
// made and the 1000 data bytes are saved as they are on disk.
TEST(WriterEncrypted, UnreadableEfsStreamSavesTheDataAsStored) {
    using namespace ntfstest;
    Volume v;
    const uint64_t cluster = v.DataCluster(0);
    v.WriteCluster(cluster, Bytes(4096, 'E'));
    Bytes efs(64, 0xEE);
    Put64(efs, 0, 63); // the leading length disagrees with the attribute's size
    v.SetRecord(16, Record(kInUse, {StdInfo(0x20), FileName(5, u"secret.bin", 1, 1000),
                                    NonResident(0x80, EncodeRuns({{int64_t(cluster), 1}}), 1000, 0, 0, 0x4000),
                                    Resident(0x100, efs, u"$EFS")}));
    CMemoryDev dev(v.Image());
    CNullDIRBuildCallback none;
    TreeHandle tree(BuildKnownNTFSVolume(0, dev, none));
    ASSERT_TRUE(tree);
    const fs::path out = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" / "secret-raw.bin";
    fs::create_directories(out.parent_path());
    fs::remove(out);
    ASSERT_TRUE(RecoverFile(nullptr, dev, *tree->GetFirstChild(), out.string()));
    EXPECT_EQ(ReadAll(out), std::string(1000, 'E'));
}

} // namespace

namespace {

// ---- A destination that fills up or disappears during the save ---------------------------------

// Eight files of 256 KiB, each from its own part of a 2 MiB device whose bytes differ from
// sector to sector.
struct EightFiles {
    // 512 sectors of 512 bytes make each file 256 KiB; eight of them fill the 2 MiB device.
    static constexpr int kFiles = 8;
    static constexpr uint64_t kSectors = 512;
    std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> d(kFiles * kSectors * 512);
        // The sector and 4 KiB terms make bytes differ from sector to sector, so a file written
        // from the wrong place or cut short does not compare equal.
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + i / 512 * 13 + i / 4096);
        return d;
    }();
    CMemoryDev dev{bytes};
    CFileSystemNode* volume = nullptr;
    TreeHandle tree;
    EightFiles() {
        volume = new CFileSystemNode(CMyFileProperties::MakeFolder(u"1 NTFS"));
        volume->SetVolumeInfo(0, 1);
        volume->GetFoundFile()->SetCheckState(kChecked);
        tree.reset(volume);
        for (int i = 0; i < kFiles; ++i) {
            AddFile(volume, u"file" + std::u16string(1, char16_t(u'0' + i)) + u".bin", kSectors * 512,
                    static_cast<int64_t>(i * kSectors), kSectors);
        }
    }
    // The bytes file i must hold: its own 512 sectors, starting at sector i × 512.
    std::string Expected(int i) const {
        return std::string(reinterpret_cast<const char*>(bytes.data()) + i * kSectors * 512, kSectors * 512);
    }
    static std::string Name(int i) { return "file" + std::to_string(i) + ".bin"; }
    // The files' numbers in the order the writer takes them (the volume's children in order).
    std::vector<int> WriteOrder() const {
        std::vector<int> order;
        for (CFileNode* c = volume->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            // The digit at index 4 of "fileN.bin" gives N.
            order.push_back(c->GetFoundFile()->GetName()[4] - u'0');
        }
        return order;
    }
};

// Mounts a copy of the small ext2 image (make_small_ext2.sh) on a loop device for the test's
// life; `ok` is false, with the reason, where that is not possible.
struct LoopMount {
    // Sets ok only after the image is copied and mounted; otherwise why says which step stood in
    // the way.
    fs::path image, folder;
    bool ok = false;
    std::string why;
    explicit LoopMount(const std::string& name) {
        const auto run = testsupport::RunFixtureScript("make_small_ext2.sh", {REKVORA_BINARY_DIR});
        if (!run.ok()) {
            why = "no ext2 image: " + run.output;
            return;
        }
        if (::geteuid() != 0) {
            why = "mounting needs root";
            return;
        }
        const fs::path work = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" / name;
        folder = work / "mnt";
        image = work / "dest.img";
        // Unmounts anything still mounted at the folder, so remove_all does not go into a mounted
        // file system.
        std::system(("umount " + testsupport::ShellQuote(folder.string()) + " 2>/dev/null").c_str());
        fs::remove_all(work);
        fs::create_directories(folder);
        // The image comes from the folder named on the script's last output line; working on a
        // copy leaves that image unchanged.
        fs::copy_file(fs::path(run.lastLine) / "small-ext2.img", image);
        const std::string command = "mount -o loop " + testsupport::ShellQuote(image.string()) + " " +
                                    testsupport::ShellQuote(folder.string()) + " 2>&1";
        ok = std::system(command.c_str()) == 0;
        if (!ok) {
            why = "the machine does not allow a loop mount";
        }
    }
    // Unmounts only what the constructor mounted.
    ~LoopMount() {
        if (ok) {
            std::system(("umount " + testsupport::ShellQuote(folder.string())).c_str());
        }
    }
};

TEST(WriterDestinationFault, AFullDestinationFailsTheRestWithTheirReasonAndKeepsEarlierFilesWhole) {
    LoopMount mount("full");
    // Without a loop mount there is no full destination, so the missing fixture is reported with
    // its reason.
    if (!mount.ok) {
        REKVORA_FIXTURE_MISSING(mount.why);
    }
    EightFiles files;
    Counting cb;
    RecoverStats stats;
    std::string made;
    ASSERT_TRUE(RecoverFolder(&cb, files.dev, *files.volume, mount.folder.string(), made, &stats));
    // About 900 KiB fit: three whole files, then the volume is full.
    EXPECT_GE(stats.saved, 1u);
    EXPECT_GE(stats.failed, 1u);
    // Every file either saved or failed, and stopped stays false: a full destination fails files,
    // it does not stop the save.
    EXPECT_EQ(stats.saved + stats.failed, uint32_t{EightFiles::kFiles});
    EXPECT_FALSE(stats.stopped);
    ASSERT_EQ(cb.failures.size(), stats.failed);
    std::set<std::string> failed;
    for (const auto& [path, reason] : cb.failures) {
        failed.insert(fs::path(path).filename().string());
        // Each failure names the error of a full device in its reason.
        EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << path << ": " << reason;
    }
    int whole = 0, partial = 0, position = 0;
    for (int i : files.WriteOrder()) {
        const fs::path p = fs::path(made) / EightFiles::Name(i);
        if (!failed.count(EightFiles::Name(i))) {
            // Saved files come first and are byte-exact.
            ASSERT_TRUE(fs::exists(p)) << p;
            EXPECT_EQ(ReadAll(p), files.Expected(i)) << p;
            // position counts files in write order and whole counts saved ones, so the two differ
            // as soon as a saved file follows a failed one.
            EXPECT_EQ(whole, position) << "a file saved after a failure: " << p;
            ++whole;
        } else if (fs::exists(p)) {
            // The file the volume filled up in keeps what was written, the file's own bytes.
            const std::string got = ReadAll(p);
            EXPECT_FALSE(got.empty()) << p;
            EXPECT_LT(got.size(), files.Expected(i).size()) << p;
            EXPECT_EQ(got, files.Expected(i).substr(0, got.size())) << p;
            ++partial;
        }
        ++position;
    }
    EXPECT_EQ(whole, static_cast<int>(stats.saved));
    // Exactly one failed file is left on disk, partly written, and what it holds is a prefix of
    // its own bytes.
    EXPECT_EQ(partial, 1);
    // Prints how many files fit, since that depends on the image.
    std::printf("1 MiB ext2 destination: %u files saved whole, %u failed (%d left partly written)\n", stats.saved,
                stats.failed, partial);
}

// The destination folder is removed while the third file begins: the two before it were
// complete at that moment; the third and every later one fail with their reason; the writer
// creates nothing again and goes through to the end.
TEST(WriterDestinationFault, ADestinationRemovedDuringTheSaveFailsTheRestWithTheirReason) {
    // A plain folder under the build directory; no mount is needed.
    const fs::path dest = fs::path(REKVORA_BINARY_DIR) / "tests-tmp" / "recover" / "vanishing";
    fs::remove_all(dest);
    fs::create_directories(dest);
    EightFiles files;
    struct Vanishing : Counting {
        fs::path dest;
        std::string made;
        const EightFiles* files = nullptr;
        int wholeBefore = 0;
        int OnFileBegin(const std::u16string& name) override {
            // begins counts earlier calls, so 2 means the third file is beginning; the two files
            // before it are checked and the destination is removed.
            if (begins == 2) {
                for (int i : files->WriteOrder()) {
                    const fs::path p = fs::path(made) / EightFiles::Name(i);
                    wholeBefore += fs::exists(p) && ReadAll(p) == files->Expected(i) ? 1 : 0;
                }
                fs::remove_all(dest);
            }
            // Passes on to Counting so begins still goes up.
            return Counting::OnFileBegin(name);
        }
    } cb;
    cb.dest = dest;
    // The destination was just emptied, so the saved folder takes the volume's name without a
    // number.
    cb.made = (dest / "1 NTFS").string();
    cb.files = &files;
    RecoverStats stats;
    std::string made;
    ASSERT_TRUE(RecoverFolder(&cb, files.dev, *files.volume, dest.string(), made, &stats));
    EXPECT_EQ(made, cb.made);
    // Both files written before the removal were whole at that moment.
    EXPECT_EQ(cb.wholeBefore, 2);
    EXPECT_EQ(stats.saved, 2u);
    EXPECT_EQ(stats.failed, uint32_t{EightFiles::kFiles - 2});
    ASSERT_EQ(cb.failures.size(), size_t{EightFiles::kFiles - 2});
    const std::vector<int> order = files.WriteOrder();
    // The failures come in write order, starting from the third file, each with the error for a
    // missing path.
    for (size_t i = 0; i < cb.failures.size(); ++i) {
        const auto& [path, reason] = cb.failures[i];
        EXPECT_EQ(fs::path(path).filename().string(), EightFiles::Name(order[i + 2]));
        EXPECT_NE(reason.find(std::strerror(ENOENT)), std::string::npos) << path << ": " << reason;
    }
    // The writer made nothing again after the removal, not even the destination folder.
    EXPECT_FALSE(fs::exists(dest));
}

} // namespace
