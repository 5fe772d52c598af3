// The found-partition list: rows, first check marks, Show More, column texts, options, and the
// opening of the checked rows under one "Root" (numbering, limits, cancel); the carved-file
// set the full scan hands its scanners.
#include "fat/CFATSearchController.h"
#include "ntfs/CNTFSSearchController.h"
#include "partitions/FoundPartitions.h"
#include "partitions/FullScanFlow.h"
#include "scan/FileTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Builds suggested+others NTFS entries of 500 sectors at first sectors 0, 1000, 2000 and so on.
// Confidence falls by 0.001 per index (entry 0 has 1.0, entry 59 has 0.941), so list order is also
// confidence order. Only the first `suggested` entries carry selected=1.
FoundPartitionList Partitions(int suggested, int others) {
    FoundPartitionList list;
    for (int i = 0; i < suggested + others; ++i) {
        auto p = std::make_unique<CSearchedNTFSPartitionInfo>();
        p->firstSector = 1000u * static_cast<uint64_t>(i);
        p->reportedFirstSector = p->firstSector;
        p->sectorCount = 500;
        p->confidence = 1.0 - 0.001 * i;
        p->selected = i < suggested ? 1 : 0;
        list.push_back(std::move(p));
    }
    return list;
}

// Collects the partition pointers of the checked rows in row order, so two models' checks can be
// compared by identity as plain vectors.
std::vector<const CSearchedPartitionInfo*> Checked(const FullScanPartitionListModel& m) {
    std::vector<const CSearchedPartitionInfo*> out;
    for (size_t r = 0; r < m.RowCount(); ++r) {
        if (m.GetCheck(r)) {
            out.push_back(m.Partition(r));
        }
    }
    return out;
}

// Keeps the layout items the model pushes. RemoveItem drops every item carrying that row, and the
// second AddItem argument is ignored.
struct RecordingView : IPartitionLayoutView {
    void Clear() override { items.clear(); }
    void AddItem(const PartitionLayoutItem& item, bool) override { items.push_back(item); }
    void RemoveItem(int row) override {
        std::erase_if(items, [&](const PartitionLayoutItem& i) { return i.row == row; });
    }
    std::vector<PartitionLayoutItem> items;
};

// Of 70 found, 12 are suggested. The first build with these flags shows 8 rows, all checked, and
// the view gets one item per checked row.
TEST(FoundPartitionRows, TwelveSuggestedOpenWithEightCheckedAndShowMoreKeepsThem) {
    auto list = Partitions(12, 58);
    RecordingView view;
    auto first = BuildPartitionRows(list, true, true, &view);
    EXPECT_EQ(first->RowCount(), 8u);
    EXPECT_EQ(first->CheckedCount(), 8u);
    EXPECT_EQ(view.items.size(), 8u);
    const auto eight = Checked(*first);

    // Row 59 is list[59] because confidence falls with index. The same eight pointers stay
    // checked, and the view is not given the items again.
    auto more = ToggleShowMore(*first, list, true, &view);
    EXPECT_EQ(more->RowCount(), 60u); // 70 found: the 60 most confident
    EXPECT_EQ(more->Partition(59), list[59].get());
    EXPECT_EQ(Checked(*more), eight);
    EXPECT_EQ(view.items.size(), 8u);

    // Showing less returns to the 12 suggested rows while the eight checks survive.
    auto less = ToggleShowMore(*more, list, false, &view);
    EXPECT_EQ(less->RowCount(), 12u);
    EXPECT_EQ(Checked(*less), eight);
}

TEST(FoundPartitionRows, ColumnsColoursAndOptions) {
    FoundPartitionList list;
    auto p = std::make_unique<CSearchedNTFSPartitionInfo>();
    p->firstSector = 2048;
    p->sectorCount = 122872;
    p->confidence = 0.736;
    p->selected = 1;
    p->contentMatches = 3;
    p->indexMatches = 7;
    list.push_back(std::move(p));
    auto q = std::make_unique<CSearchedNTFSPartitionInfo>();
    q->confidence = 0.5;
    q->mftRecordSector = 4000;
    list.push_back(std::move(q));
    RecordingView view;
    // With the first flag false both entries get rows, but only p (selected=1) starts checked, so
    // the view holds one item.
    auto rows = BuildPartitionRows(list, false, true, &view);
    ASSERT_EQ(rows->RowCount(), 2u);
    EXPECT_EQ(rows->CellText(0, 0), "Partition 1 NTFS");
    EXPECT_EQ(rows->CellText(0, 2), "2048");
    // The size is in bytes: 122872 sectors × 512 = 62910464.
    EXPECT_EQ(rows->SizeNumber(0), 122872u * 512);
    // 0.736 shows as 74%, rounded rather than cut to 73%.
    EXPECT_EQ(rows->CellText(0, 4), "74%");
    EXPECT_EQ(rows->CellText(1, 4), "50%");
    EXPECT_EQ(rows->CellText(0, 6), "3");
    EXPECT_EQ(rows->CellText(0, 7), "7");
    // p has no mftRecordSector, so its option cell is empty and reads as -1. q has one, so it gets
    // a single "$MFT Only" box, and each box label follows a tab.
    EXPECT_EQ(rows->CellText(0, 5), "");
    EXPECT_EQ(rows->GetOptionValue(0), -1);
    EXPECT_EQ(rows->CellText(1, 5), "\t$MFT Only");
    rows->SetOptionValue(1, 1);
    EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo*>(list[1].get())->groupOnly, 1);
    // Row 0, suggested, is green only when the flag is true. Row 1, not suggested, stays
    // (30,30,30) even with true.
    EXPECT_EQ(rows->TextColour(0, true), (RgbColour{0, 160, 0}));
    EXPECT_EQ(rows->TextColour(0, false), (RgbColour{30, 30, 30}));
    EXPECT_EQ(rows->TextColour(1, true), (RgbColour{30, 30, 30}));
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_DOUBLE_EQ(view.items[0].confidence, 0.736);
    // endSector is first sector plus count: 2048 + 122872 = 124920.
    EXPECT_EQ(view.items[0].endSector, 2048u + 122872u);
    // CheckAll(true) adds the unchecked row's item too, and CheckAll(false) removes both.
    rows->CheckAll(true);
    EXPECT_EQ(view.items.size(), 2u);
    rows->CheckAll(false);
    EXPECT_TRUE(view.items.empty());
}

// Check box n of a FAT row's option cell is bit n of its option value. With both copies seen,
// box 0 is "FAT1" (use the first copy) and box 1 "FAT2"; with only the second copy seen, the
// one box "FAT2" is box 0 and governs the second copy.
TEST(FoundPartitionRows, FatOptionBoxesGovernTheCopiesTheyName) {
    // seen holds the evidence flags and usedBefore the in-use flags. valueBefore is the option
    // value those flags read as, and written is the value set through the cell. For example, "both
    // seen, untick FAT1" has used 0x280, which reads as 3; writing 2 keeps only 0x200.
    struct Case {
        const char* what;
        uint32_t seen;        // evidence flags 0x040 / 0x100
        uint32_t usedBefore;  // 0x080 / 0x200 as the scan left them
        const char* text;
        int valueBefore;
        int written;
        uint32_t usedAfter;
    };
    const Case cases[] = {
        {"both seen, untick FAT1", 0x140, 0x280, "\tFAT1\tFAT2", 3, 2, 0x200},
        {"both seen, untick FAT2", 0x140, 0x280, "\tFAT1\tFAT2", 3, 1, 0x080},
        {"both seen, tick FAT2 again", 0x140, 0x080, "\tFAT1\tFAT2", 1, 3, 0x280},
        {"only FAT1 seen", 0x040, 0x080, "\tFAT1", 1, 0, 0x000},
        {"only FAT2 seen, box 0 unticked", 0x100, 0x200, "\tFAT2", 1, 0, 0x000},
        {"only FAT2 seen, box 0 ticked", 0x100, 0x000, "\tFAT2", 0, 1, 0x200},
        {"only FAT2 seen, bit 1 means nothing", 0x100, 0x200, "\tFAT2", 1, 2, 0x000},
        {"no copy seen", 0x000, 0x000, "", 0, 0, 0x000},
    };
    for (const Case& c : cases) {
        FoundPartitionList list;
        auto p = std::make_unique<fat::CFATSearchedPartitionInfo>();
        p->fileSystemKind = FileSystemKind::FAT32;
        p->flags = c.seen | c.usedBefore | 0x00C; // the boot-sector flags stay as they are
        auto* fat = p.get();
        list.push_back(std::move(p));
        // Neither row is checked here, yet the FAT row still exists and its option cell still
        // works.
        auto rows = BuildPartitionRows(list, false, false);
        EXPECT_EQ(rows->CellText(0, 5), c.text) << c.what;
        EXPECT_EQ(rows->GetOptionValue(0), c.valueBefore) << c.what;
        rows->SetOptionValue(0, c.written);
        EXPECT_EQ(fat->flags & 0x280u, c.usedAfter) << c.what;
        EXPECT_EQ(fat->flags & 0x14Cu, c.seen | 0x00Cu) << c.what;
        // Reading back gives the written value masked to the boxes that exist: mask 1 when only
        // FAT2 was seen (one box), otherwise mask 3.
        EXPECT_EQ(rows->GetOptionValue(0), c.written & (c.seen == 0x100 ? 1 : 3)) << c.what;
    }
}

// Column 1 is the label, converted from UTF-16 to UTF-8. A lone high surrogate 0xD800 becomes
// U+FFFD instead of being dropped or kept raw.
TEST(FoundPartitionRows, TheLabelCellKeepsTheWholeTextAsUtf8) {
    struct Case {
        std::u16string label;
        std::string cell;
    };
    const Case cases[] = {
        {u"DATA", "DATA"},
        {u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B", "\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B"}, // Документы
        {u"\u5199\u771F", "\u5199\u771F"},                                                  // 写真
        {u"Caf\u00E9 \U0001F4F7", "Caf\u00E9 \U0001F4F7"},                                   // a surrogate pair
        {std::u16string(1, char16_t(0xD800)), "\uFFFD"},                                       // an unpaired surrogate
    };
    for (const Case& c : cases) {
        FoundPartitionList list;
        auto p = std::make_unique<fat::CFATSearchedPartitionInfo>();
        p->label = c.label;
        list.push_back(std::move(p));
        auto rows = BuildPartitionRows(list, false, false);
        ASSERT_EQ(rows->RowCount(), 1u);
        EXPECT_EQ(rows->CellText(0, 1), c.cell);
    }
}

// A scanner that "builds" a volume node named after the partition number it was given.
struct FakeScanner : IFileSystemSearchController {
    // Every BuildDirectoryTree call is recorded in numbers. The call whose count reaches cancelAt
    // still returns its tree but sets cancelled. With emptyTrees set, every call returns null.
    explicit FakeScanner(FileSystemKind kind) : kind_(kind) {}
    void SetStorageDevice(IStorageDev*) override {}
    void SetSectorsPerChunk(uint64_t) override {}
    int SearchSectors(uint64_t, uint64_t, CScanStatistics&) override { return 1; }
    void GetSearchedPartitions(FoundPartitionList&) override {}
    int GetControllerKind() override { return 0; }
    bool SupportsFileSystem(FileSystemKind kind) override { return kind == kind_; }
    VolumeTree BuildDirectoryTree(CSearchedPartitionInfo&, IStorageDev&, int number, IDIRBuildCallback&) override {
        numbers.push_back(number);
        if (cancelAt == static_cast<int>(numbers.size())) {
            cancelled = true;
        }
        if (emptyTrees) {
            return nullptr;
        }
        // The name is ASCII only, so widening it byte by byte into a u16string keeps it exact.
        const std::string name = std::to_string(number + 1) + " VOL";
        VolumeTree node(MakeRootNode(std::u16string(name.begin(), name.end())));
        node->SetFileSystemKind(kind_);
        return node;
    }
    // Stores the carved-file lookup the full scan hands over, so the test can compare it with the
    // session's set.
    void SetSearchOptions(const ICarvedFileLookup* carved) override { lookup = carved; }
    FileSystemKind kind_;
    const ICarvedFileLookup* lookup = nullptr;
    std::vector<int> numbers;
    int cancelAt = -1;
    bool cancelled = false;
    bool emptyTrees = false;
};

// Reports cancellation (-1) once the scanner has flagged it, otherwise 0.
struct FakeCallback : CNullDIRBuildCallback {
    explicit FakeCallback(FakeScanner& s) : scanner(s) {}
    int IsCancelled() override { return scanner.cancelled ? -1 : 0; }
    FakeScanner& scanner;
};

// Row 2 is exFAT, and neither scanner supports it, so it is skipped but still uses up number 2.
// The NTFS scanner is asked for 0, 1 and 3, and the volume nodes are named 1 VOL, 2 VOL and 4 VOL.
// The FAT16 scanner is listed first but never matches an NTFS row.
TEST(OpenCheckedPartitions, BuildsInRowOrderNumberedFromZeroAndHonoursTheLimits) {
    auto list = Partitions(4, 0);
    list[2]->fileSystemKind =
        FileSystemKind::exFAT; // no scanner supports it: skipped, the numbering goes on
    FakeScanner other(FileSystemKind::FAT16), ntfs(FileSystemKind::NTFS);
    std::vector<IFileSystemSearchController*> scanners = {&other, &ntfs};
    FakeCallback callback(ntfs);
    auto rows = BuildPartitionRows(list, true, true);
    // ReadSectors fails and the size is zero; the fake scanner never reads, so nothing depends on
    // the device.
    struct NoDevice : IStorageDev {
        bool ReadSectors(void*, uint64_t, uint64_t) override { return false; }
        uint64_t GetSectorCount() override { return 0; }
        int GetDeviceType() override { return 0; }
    } device;
    auto opened = OpenCheckedPartitions(*rows, scanners, device, callback);
    ASSERT_EQ(opened.status, kOpenDone);
    EXPECT_EQ(ntfs.numbers, (std::vector<int>{0, 1, 3}));
    std::set<std::u16string> names;
    for (CFileNode* c = opened.root->GetFirstChild(); c; c = c->GetNextSibling()) {
        names.insert(c->GetFoundFile()->GetName());
    }
    EXPECT_EQ(names, (std::set<std::u16string>{u"1 VOL", u"2 VOL", u"4 VOL"}));

    // No rows are checked, so the open refuses with kOpenNoneChecked.
    auto none = BuildPartitionRows(list, false, false);
    EXPECT_EQ(OpenCheckedPartitions(*none, scanners, device, callback).status, kOpenNoneChecked);

    // Four checked rows are accepted but nine are refused with kOpenTooMany, before any build
    // starts, so numbers stays empty.
    auto nine = Partitions(9, 0);
    auto all = BuildPartitionRows(nine, false, false);
    all->CheckAll(true);
    ntfs.numbers.clear();
    EXPECT_EQ(OpenCheckedPartitions(*all, scanners, device, callback).status, kOpenTooMany);
    EXPECT_TRUE(ntfs.numbers.empty());

    // Every build returning null gives kOpenNoFiles rather than an empty root.
    ntfs.emptyTrees = true;
    EXPECT_EQ(OpenCheckedPartitions(*rows, scanners, device, callback).status, kOpenNoFiles);
}

// The third build flags the cancel. Its tree and the first two are thrown away, the fourth is
// never asked for, and the row checks are left as they were.
TEST(OpenCheckedPartitions, CancellingTheThirdOfFourBuildsKeepsNothing) {
    auto list = Partitions(4, 0);
    FakeScanner ntfs(FileSystemKind::NTFS);
    ntfs.cancelAt = 3;
    FakeCallback callback(ntfs);
    struct NoDevice : IStorageDev {
        bool ReadSectors(void*, uint64_t, uint64_t) override { return false; }
        uint64_t GetSectorCount() override { return 0; }
        int GetDeviceType() override { return 0; }
    } device;
    auto rows = BuildPartitionRows(list, true, true);
    auto opened = OpenCheckedPartitions(*rows, {&ntfs}, device, callback);
    EXPECT_EQ(opened.status, kOpenCancelled);
    EXPECT_FALSE(opened.root);
    EXPECT_EQ(ntfs.numbers, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rows->CheckedCount(), 4u);
}

// The desktop's form: every checked partition gets a run (a dialog) of its own, in row order;
// a run the user cancelled keeps nothing and starts no further build.
TEST(OpenCheckedPartitions, OneRunPerCheckedPartitionAndCancelStopsThere) {
    // Row 1 is unchecked, so three rows are built, numbered 0, 1 and 2. An unchecked row does not
    // use up a number, unlike the unsupported row of the test above. The root name is passed in,
    // here "Wurzel".
    auto list = Partitions(4, 0);
    FakeScanner ntfs(FileSystemKind::NTFS);
    struct NoDevice : IStorageDev {
        bool ReadSectors(void*, uint64_t, uint64_t) override { return false; }
        uint64_t GetSectorCount() override { return 0; }
        int GetDeviceType() override { return 0; }
    } device;
    auto rows = BuildPartitionRows(list, true, true);
    rows->SetRowChecked(1, false);
    for (int cancelRun : {0, 2}) {
        ntfs.numbers.clear();
        int runs = 0;
        // Returning false means the run was cancelled. With cancelRun 0 the check never matches,
        // since runs is at least 1 after the increment. With 2, the second run returns false, so
        // the third partition is never built.
        const PartitionBuildRunner run = [&](const std::function<void(IDIRBuildCallback&)>& build) {
            FakeCallback callback(ntfs); // a fresh callback (dialog) per partition
            build(callback);
            return ++runs != cancelRun;
        };
        auto opened = OpenCheckedPartitions(*rows, {&ntfs}, device, u"Wurzel", run);
        if (cancelRun == 0) {
            ASSERT_EQ(opened.status, kOpenDone);
            EXPECT_EQ(runs, 3);
            EXPECT_EQ(ntfs.numbers, (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(std::u16string(opened.root->GetFoundFile()->GetName()), u"Wurzel");
        } else {
            EXPECT_EQ(opened.status, kOpenCancelled);
            EXPECT_FALSE(opened.root);
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(ntfs.numbers, (std::vector<int>{0, 1}));
        }
    }
}

// A 64-sector all-zero device with a null third argument. The session starts without a carved set,
// so RunFullScan makes one and gives that same pointer to every scanner through SetSearchOptions.
TEST(RunFullScan, EveryScannerCrossChecksTheSessionsCarvedFileSet) {
    struct Blank : IStorageDev {
        bool ReadSectors(void* buffer, uint64_t, uint64_t count) override {
            // Fills count × kSectorSize bytes with zero and always reports success.
            std::fill_n(static_cast<uint8_t*>(buffer), count * kSectorSize, uint8_t{0});
            return true;
        }
        uint64_t GetSectorCount() override { return 64; }
        int GetDeviceType() override { return 0; }
    } device;
    // Scanners made by the caller, and a session without a set: the scan makes the set and
    // hands that one to every scanner.
    FullScanSession session;
    session.scanners.push_back(std::make_unique<FakeScanner>(FileSystemKind::FAT32));
    session.scanners.push_back(std::make_unique<FakeScanner>(FileSystemKind::NTFS));
    ASSERT_TRUE(RunFullScan(device, session, nullptr));
    ASSERT_NE(session.carved, nullptr);
    for (const auto& s : session.scanners) {
        EXPECT_EQ(static_cast<FakeScanner*>(s.get())->lookup, session.carved.get());
    }
    // A session holding a set keeps it.
    FullScanSession own;
    // A set the caller already placed in the session is neither replaced nor copied: the same
    // pointer comes back and reaches the scanner.
    own.carved = std::make_shared<CRawResultSet>();
    const CRawResultSet* set = own.carved.get();
    own.scanners.push_back(std::make_unique<FakeScanner>(FileSystemKind::NTFS));
    ASSERT_TRUE(RunFullScan(device, own, nullptr));
    EXPECT_EQ(own.carved.get(), set);
    EXPECT_EQ(static_cast<FakeScanner*>(own.scanners[0].get())->lookup, set);
}

} // namespace
