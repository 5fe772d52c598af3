// The carved-file tree: "Raw Files", type folders, names, range folders of 300, the filters of
// the builder (selected types, size 0, used clusters) and cancelling.
#include "raw/CRAWFileProperties.h"
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTree.h"
#include "raw/RawFileTypes.h"
#include "scan/FileTree.h"
#include "scan/IDataRunList.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Copies the low byte of each UTF-16 unit up to the terminating zero. Every name these tests
// compare is plain ASCII, so nothing is lost in the narrowing.
std::string Utf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) {
        out.push_back(static_cast<char>(*s));
    }
    return out;
}
std::string NameOf(const CFileNode* n) { return Utf8(n->GetFoundFile()->GetName()); }

// Follows the first-child and next-sibling links, so the result keeps the order the tree stores.
// The tests compare this order directly, and the expected lists put newer entries first.
std::vector<const CFileNode*> Children(const CFileNode* n) {
    std::vector<const CFileNode*> out;
    for (const CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        out.push_back(c);
    }
    return out;
}
std::vector<std::string> ChildNames(const CFileNode* n) {
    std::vector<std::string> out;
    for (const CFileNode* c : Children(n)) {
        out.push_back(NameOf(c));
    }
    return out;
}
// Returns the first child whose name matches, or nullptr. Several tests dereference the result
// without checking it, so a name that is not found crashes the test rather than failing it.
const CFileNode* Child(const CFileNode* n, const std::string& name) {
    for (const CFileNode* c : Children(n)) {
        if (NameOf(c) == name) {
            return c;
        }
    }
    return nullptr;
}

// `count` records of `type`, 8 sectors apart from `first`, each `size` bytes.
void AddRecords(CRawResultSet& set, int type, int count, uint64_t first = 100, uint64_t size = 1000) {
    for (int i = 0; i < count; ++i) {
        auto r = std::make_unique<CRawFileInfo>();
        r->StartSector = first + static_cast<uint64_t>(i) * 8;
        r->TypeCode = type;
        r->Size = size;
        set.Insert(std::move(r));
    }
}

// These are the default tree options, with the type selection that a Full recovery fills in. The
// folder and filter tests rely on every table type being selected here.
raw::RawTreeOptions AllTypes() {
    raw::RawTreeOptions o;
    ScanOptions s;
    raw::FillSelectedFileTypes(s, RecoveryMode::Full);
    o.selectedTypes = raw::SelectedTypeCodes(s);
    return o;
}

// Owns the built tree through its handle. The pointer from get() is valid only while this Tree
// lives.
struct Tree {
    TreeHandle root;
    const CFileNode* get() const { return root.get(); }
};
// Both the used-cluster map and the progress callback are optional, and both default to null. The
// first argument of BuildRAWTree is always null in these tests.
Tree Build(const CRawResultSet& set, const raw::IIsClusterUsed* used = nullptr, IDIRBuildCallback* cb = nullptr,
           const raw::RawTreeOptions& o = AllTypes()) {
    return Tree{TreeHandle(raw::BuildRAWTree(nullptr, set, used, cb, o))};
}

const char* kJpgFolder = "JPEG Graphics file(.jpg.jpeg)";

} // namespace

TEST(RawTree, RootTypeFoldersAndFileRecords) {
    CRawResultSet set;
    AddRecords(set, raw::kTypeJPG, 2, 100, 1000);
    AddRecords(set, raw::kTypePNG, 1, 5000, 513);
    const Tree t = Build(set);
    ASSERT_NE(t.get(), nullptr);
    // The cast is needed because the volume and file-system queries are members of
    // CFileSystemNode, not of CFileNode.
    const auto* root = static_cast<const CFileSystemNode*>(t.get());
    EXPECT_EQ(NameOf(root), "Raw Files");
    EXPECT_EQ(root->GetFoundFile()->GetAttributes(), 0x10);
    EXPECT_EQ(root->GetFoundFile()->GetFileState(), FileStateRaw);
    EXPECT_EQ(root->GetFileSystemKind(), FileSystemKind::RAW);
    // The value 9 is preset so that reading back 0 proves GetVolumeInfo wrote the value.
    uint64_t first = 9;
    uint32_t spc = 0;
    ASSERT_TRUE(root->GetVolumeInfo(first, spc));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(spc, 1u);
    // The PNG records were inserted after the JPEG ones, yet their folder comes first. Type
    // folders are listed newest first.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Portable Network Graphic file(.png)", kJpgFolder}));

    const CFileNode* jpg = Child(root, kJpgFolder);
    EXPECT_EQ(jpg->GetFoundFile()->GetFileState(), FileStateRaw);
    // Files are numbered in insertion order but listed in reverse, so FILE002 comes before
    // FILE001.
    EXPECT_EQ(ChildNames(jpg), (std::vector<std::string>{"FILE002.JPG", "FILE001.JPG"}));
    const CFileNode* png = Child(Child(root, "Portable Network Graphic file(.png)"), "FILE001.PNG");
    ASSERT_NE(png, nullptr);
    const IFileProperties* f = png->GetFoundFile();
    EXPECT_EQ(f->GetFileSize(), 513u);
    EXPECT_EQ(f->GetAttributes(), 0x20);
    EXPECT_EQ(f->GetFileState(), 0);
    // The mask and the attribute values are compared as plain numbers taken from the tree builder.
    EXPECT_EQ(f->GetValidProperties(), 0x1C7u);
    EXPECT_EQ(f->GetModificationTime(), 0u);
    EXPECT_EQ(f->GetNameLength(), 12); // "FILE001.PNG" and its terminator
    IDataRunList* runs = f->GetDataRunList();
    ASSERT_NE(runs, nullptr);
    ASSERT_EQ(runs->GetCount(), 1u);
    // The single data run starts at the record's start sector.
    EXPECT_EQ(runs->At(0).start, 5000);
    EXPECT_EQ(runs->At(0).length, 2u); // ceil(513 / 512)
}

// 299 files stay in the type folder; above 300 the type folder holds range folders of 300.
TEST(RawTree, RangeFoldersOf300) {
    // Each case gives a record count, the range folders expected directly under the type folder,
    // and how many files each of those folders holds.
    struct Case {
        int count;
        std::vector<std::string> folders; // children of the type folder, newest first; empty: files directly
        std::map<std::string, int> filesIn;
    };
    const Case cases[] = {
        {299, {}, {}},
        {300, {"1-300"}, {{"1-300", 300}}},
        {301, {"301-301", "1-300"}, {{"1-300", 300}, {"301-301", 1}}},
        {600, {"301-600", "1-300"}, {{"1-300", 300}, {"301-600", 300}}},
        {750, {"601-750", "301-600", "1-300"}, {{"1-300", 300}, {"301-600", 300}, {"601-750", 150}}},
    };
    for (const Case& c : cases) {
        CRawResultSet set;
        AddRecords(set, raw::kTypeJPG, c.count);
        const Tree t = Build(set);
        // Whatever the count, only the JPEG type folder appears at the root, and the range folders
        // sit inside it.
        ASSERT_EQ(ChildNames(t.get()), std::vector<std::string>{kJpgFolder}) << c.count;
        const CFileNode* type = Child(t.get(), kJpgFolder);
        // Only the 299 case lands here. Its files are checked at both ends of the numbering.
        if (c.folders.empty()) {
            EXPECT_EQ(Children(type).size(), static_cast<size_t>(c.count));
            EXPECT_NE(Child(type, "FILE001.JPG"), nullptr);
            EXPECT_NE(Child(type, "FILE299.JPG"), nullptr);
            continue;
        }
        EXPECT_EQ(ChildNames(type), c.folders) << c.count;
        for (const auto& [folder, files] : c.filesIn) {
            const CFileNode* f = Child(type, folder);
            ASSERT_NE(f, nullptr) << c.count << " " << folder;
            EXPECT_EQ(Children(f).size(), static_cast<size_t>(files)) << c.count << " " << folder;
            // The folder "a-b" holds exactly FILEa..FILEb.
            const int from = std::stoi(folder);
            // std::stoi stops at the '-', so "301-600" gives from = 301. With files = 300, the
            // last name checked is FILE600.JPG.
            char name[32];
            std::snprintf(name, sizeof name, "FILE%03d.JPG", from);
            EXPECT_NE(Child(f, name), nullptr) << folder;
            std::snprintf(name, sizeof name, "FILE%03d.JPG", from + files - 1);
            EXPECT_NE(Child(f, name), nullptr) << folder;
        }
    }
}

// Four filters are exercised here: an unselected type, size 0, type code 0, and a start sector
// inside a used cluster.
TEST(RawTree, UnselectedTypesSizeZeroAndUsedClustersAreLeftOut) {
    CRawResultSet set;
    AddRecords(set, raw::kTypeJPG, 4, 100);         // sectors 100, 108, 116, 124
    AddRecords(set, raw::kTypeZIP, 2, 1000);        // not selected below
    AddRecords(set, raw::kTypePNG, 1, 2000, 0);     // size 0
    AddRecords(set, 0, 1, 3000);                    // no type
    raw::RawTreeOptions o;
    o.selectedTypes = {raw::kTypeJPG, raw::kTypePNG};
    // A data area at 100 with 8-sector clusters; cluster 1 (sectors 108..115) is used.
    raw::CClusterUseBitMap used(100, 8, {false, true, false, false});
    // Only JPEG and PNG are selected, and the used-cluster map is applied.
    const Tree t = Build(set, &used, nullptr, o);
    // ZIP is not selected, the PNG record has size 0, and type 0 is not in the selection. That
    // leaves only the JPEG folder.
    EXPECT_EQ(ChildNames(t.get()), std::vector<std::string>{kJpgFolder});
    const CFileNode* jpg = Child(t.get(), kJpgFolder);
    std::vector<uint64_t> starts;
    for (const CFileNode* f : Children(jpg)) {
        starts.push_back(static_cast<uint64_t>(f->GetFoundFile()->GetDataRunList()->At(0).start));
    }
    // Sector 108 falls in used cluster 1, so it is dropped. The other three records appear newest
    // first.
    EXPECT_EQ(starts, (std::vector<uint64_t>{124, 116, 100}));
    // Before the data area and beyond the map count as used.
    EXPECT_TRUE(used.IsClusterUsed(99));
    // Sector 132 is the first sector past the four mapped clusters (100 + 4 * 8).
    EXPECT_TRUE(used.IsClusterUsed(100 + 4 * 8));
    // Sector 131 is the last sector of cluster 3, which the map marks unused.
    EXPECT_FALSE(used.IsClusterUsed(100 + 3 * 8 + 7));
}

namespace {
// Records the text and range of the last phase begun. It asks to cancel once its step budget runs
// out.
class CancelAfter : public CNullDIRBuildCallback {
public:
    explicit CancelAfter(int steps) : left_(steps) {}
    int BeginPhase(const std::u16string& text, uint64_t phaseRange) override {
        phase = text;
        range = phaseRange;
        return 0;
    }
    // With 5 steps, calls 1 to 4 return 0 and call 5 returns -1.
    int Step(uint64_t) override { return --left_ <= 0 ? -1 : 0; }
    std::u16string phase;
    uint64_t range = 0;

private:
    int left_;
};
} // namespace

// Clusters 0 and 1 cover sectors 100 to 115, so the records at 100 and 108 are filtered out. That
// leaves 8 listable records, which gives the phase range. Cancelling on the fifth step still keeps
// the file of that step, so 5 files remain.
TEST(RawTree, ProgressCountsListableRecordsAndCancelKeepsWhatWasAdded) {
    CRawResultSet set;
    AddRecords(set, raw::kTypeJPG, 10);
    raw::CClusterUseBitMap used(100, 8, {true, true, false, false, false, false, false, false, false, false});
    CancelAfter cancel(5);
    const Tree t = Build(set, &used, &cancel);
    EXPECT_EQ(cancel.phase, u"Dispose RAW files...");
    EXPECT_EQ(cancel.range, 8u);
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(Children(Child(t.get(), kJpgFolder)).size(), 5u);
}

// When raw recovery is off, no tree is built at all, even though matching records exist.
TEST(RawTree, NothingWhenRawRecoveryIsOff) {
    CRawResultSet set;
    AddRecords(set, raw::kTypeJPG, 3);
    raw::RawTreeOptions o = AllTypes();
    o.recoverRawFiles = false;
    EXPECT_EQ(Build(set, nullptr, nullptr, o).get(), nullptr);
}

// Each table type gets one record, 16 sectors apart. The test checks that each type produces its
// own folder holding FILE001 with an extension.
TEST(RawTree, EveryTableTypeGetsItsFolderAndExtension) {
    CRawResultSet set;
    uint64_t s = 10;
    for (const raw::RawFileType& t : raw::FileTypeTable()) {
        AddRecords(set, t.code, 1, s);
        s += 16;
    }
    const Tree tree = Build(set);
    size_t folders = 0;
    for (const CFileNode* folder : Children(tree.get())) {
        ++folders;
        const auto files = Children(folder);
        ASSERT_EQ(files.size(), 1u) << NameOf(folder);
        const std::string name = NameOf(files[0]);
        EXPECT_EQ(name.substr(0, 8), "FILE001.") << name;
        for (char ch : name) {
            EXPECT_FALSE(ch >= 'a' && ch <= 'z') << name; // extensions as the table stores them
        }
    }
    EXPECT_EQ(folders, raw::FileTypeTable().size());
}

namespace {

// A strings provider of a chosen language: the texts of some ids, nothing for the others.
class TranslatedStrings : public CNullDIRBuildCallback {
public:
    // Texts are supplied for some ids only.
    explicit TranslatedStrings(std::map<int, std::u16string> texts) : texts_(std::move(texts)) {}
    std::u16string GetString(int id) override {
        const auto it = texts_.find(id);
        // For an id it has no text for, the provider falls back to the engine's default string.
        return it != texts_.end() ? it->second : DefaultEngineString(id);
    }

private:
    std::map<int, std::u16string> texts_;
};

} // namespace

// The description string ids follow the table order from 110; the entries after the 62nd have
// none. A type folder takes the provider's text of its id, and the English description where
// the provider has no text or the type no id.
TEST(RawTree, TypeFoldersTakeTheTranslatedDescription) {
    const std::span<const raw::RawFileType> table = raw::FileTypeTable();
    ASSERT_GE(table.size(), 62u);
    for (size_t i = 0; i < table.size(); ++i) {
        const int id = raw::DescriptionStringId(table[i].code);
        // The first 62 entries take ids 110 to 171, so the ids 109 and 172 belong to no type.
        EXPECT_EQ(id, i < 62 ? 110 + static_cast<int>(i) : 0) << table[i].extension;
        if (id != 0) {
            EXPECT_EQ(raw::FileTypeOfDescriptionId(id), &table[i]);
        }
    }
    EXPECT_EQ(raw::FileTypeOfDescriptionId(109), nullptr);
    EXPECT_EQ(raw::FileTypeOfDescriptionId(172), nullptr);

    struct Case {
        int type;
        int id;
        std::u16string text; // the provider's text; empty: none
        std::string folder;
    };
    // The first three cases are translated. PNG has an id but no text from the provider, while MDB
    // and ADP have no id; all three of these keep the English description.
    const std::vector<Case> cases = {
        {raw::kType3GP, 110, u"3GP-Multimediadatei(.3gp)", "3GP-Multimediadatei(.3gp)"},
        {raw::kTypeJPG, 142, u"JPEG-Grafikdatei(.jpg.jpeg)", "JPEG-Grafikdatei(.jpg.jpeg)"},
        {raw::kTypePST, 171, u"Outlook-E-Mail-Datei(.pst)", "Outlook-E-Mail-Datei(.pst)"},
        {raw::kTypePNG, 143, u"", "Portable Network Graphic file(.png)"},
        {raw::kTypeMDB, 0, u"", "Access Database file(.mdb)"},
        {raw::kTypeADP, 0, u"", "Access Project file(.adp)"},
    };
    std::map<int, std::u16string> texts;
    CRawResultSet set;
    uint64_t sector = 10;
    for (const Case& c : cases) {
        EXPECT_EQ(raw::DescriptionStringId(c.type), c.id) << c.folder;
        if (!c.text.empty()) {
            texts[c.id] = c.text;
        }
        AddRecords(set, c.type, 1, sector);
        sector += 16;
    }
    // Texts for ids next to the range are registered. The final count shows they add no folder.
    texts[109] = u"not a description";
    texts[172] = u"not a description";
    TranslatedStrings strings(texts);
    const Tree tree = Build(set, nullptr, &strings);
    ASSERT_NE(tree.get(), nullptr);
    for (const Case& c : cases) {
        const CFileNode* folder = Child(tree.get(), c.folder.c_str());
        ASSERT_NE(folder, nullptr) << c.folder;
        EXPECT_EQ(ChildNames(folder).size(), 1u) << c.folder;
    }
    // The root holds exactly one folder per case, so no stray folder was created from the
    // neighbouring ids.
    EXPECT_EQ(Children(tree.get()).size(), cases.size());
}
