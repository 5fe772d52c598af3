// The file browser: the file list model (columns, size texts, folders first, sorting, colours,
// overlays, folder totals), the check rules and statistics through the page, Up, the type tree,
// and the thumbnail loader's queue rules.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QBuffer>
#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include "raw/CRAWFileProperties.h"
#include "scan/CEngineFileProperties.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CSearchFileDlg.h"
#include "ui/SizeFormat.h"
#include "ui/UiCommands.h"
#include "ui/UiStrings.h"
#include "ui/browser/BrowserTrees.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/FolderTotals.h"
#include "ui/browser/ThumbThreadCache.h"

using ui::FileListModel;

namespace {

// A small found-file tree in memory: "Root" (a volume node, sectors of one unit) with folders
// and files; files may have their data at given sectors of a memory device.
struct Tree {
    // Tests that build a browser page move `root` into it once the tree is built, and keep using
    // the node pointers they took before the move.
    TreeHandle root{MakeRootNode()};
    // SetVolumeInfo belongs to CFileSystemNode, so the root handle's node is cast down to reach
    // it.
    Tree() { static_cast<CFileSystemNode*>(root.get())->SetVolumeInfo(0, 1); }
    CFileNode* Root() const { return root.get(); }

    // Folders default to state 0; the new node is attached under `parent` through AddChild.
    CFileNode* Folder(CFileNode* parent, const std::u16string& name, uint16_t state = 0) {
        auto* n = new CFileNode(CMyFileProperties::MakeFolder(name, state));
        AddChild(parent, n);
        return n;
    }
    // Creation and access times are offset by 1 and 2 from the modification time, so that every
    // time column has its own keys in the sort cases while keeping the files' relative order.
    CFileNode* File(CFileNode* parent, const std::u16string& name, uint64_t size, uint16_t attributes = 0,
                    uint8_t state = 0, FILETIME modified = 0, int64_t sector = -1) {
        FileSummary s;
        s.name = name;
        s.size = size;
        s.attributes = attributes;
        s.state = state;
        s.modificationTime = modified;
        s.creationTime = modified + 1;
        s.accessTime = modified + 2;
        // With no sector given (-1) the file gets no extents, which is enough for tests that never
        // read file data.
        if (sector >= 0) {
            auto extents = std::make_unique<CRAWDataRunList>();
            // The extent length rounds the size up to whole 512-byte sectors: a 513-byte file gets
            // 2 sectors and a 512-byte file 1.
            extents->AppendExtent({sector, (size + 511) / 512});
            s.extents = std::move(extents);
        }
        auto* n = new CFileNode(new CEngineFileProperties(std::move(s)));
        AddChild(parent, n);
        return n;
    }
};

// Returns the Name column of every row in the model's current order, so a sort can be checked as
// one list comparison.
QStringList Names(const FileListModel& m) {
    QStringList out;
    for (int r = 0; r < m.GetRowCount(); ++r) out << m.GetCellText(r, FileListModel::kColName);
    return out;
}

// Reads through the Qt model that the list control exposes, so the text checked is what the view
// would show, not FileListModel's own accessor.
QString CellText(CDiskListCtrl* list, int row, int column) {
    return list->model()->data(list->model()->index(row, column), Qt::DisplayRole).toString();
}

// In these tests 0 is unchecked, 1 partly checked and 2 checked.
int CheckOf(const CFileNode* n) { return n->GetFoundFile()->GetCheckState(); }

// Builds a solid red image of the given size and encodes it as PNG in memory, giving the thumbnail
// tests decodable bytes to place on a device.
QByteArray PngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    // Each column is checked for title, width, kind and whether it is shown at start; Create Time
    // and Last Access Time are the hidden ones.
    void columnsAreTheFileListColumns() {
        const auto columns = FileListModel::Columns();
        struct Expected {
            const char* title;
            int width;
            ListColumnKind kind;
            bool shown;
        };
        const Expected expected[] = {
            {"Name", 200, ListColumnKind::Text, true},           {"Size", 68, ListColumnKind::Size, true},
            {"File Type", 114, ListColumnKind::Text, true},      {"Modification Time", 122, ListColumnKind::Time, true},
            {"Files Count", 75, ListColumnKind::Count, true},    {"Create Time", 120, ListColumnKind::Time, false},
            {"Last Access Time", 120, ListColumnKind::Time, false}, {"Recoverability", 150, ListColumnKind::Text, true},
        };
        // Comparing the counts first keeps the loop below from indexing past `expected`.
        QCOMPARE(columns.size(), std::size(expected));
        for (size_t i = 0; i < columns.size(); ++i) {
            QCOMPARE(columns[i].title, QString::fromLatin1(expected[i].title));
            QCOMPARE(columns[i].width, expected[i].width);
            QVERIFY(columns[i].kind == expected[i].kind);
            QCOMPARE(columns[i].visible, expected[i].shown);
        }
    }

    // Every expected text keeps four significant digits: 0 gives 0.000B, 999 gives 999.0B, 1023
    // gives 1023B, 1536 (1.5 × 1024) gives 1.500KB and 10240 gives 10.00KB.
    void sizeFormat_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0.000B";
        QTest::newRow("bytes") << quint64(999) << "999.0B";
        QTest::newRow("just under 1 KiB") << quint64(1023) << "1023B";
        QTest::newRow("1.5 KiB") << quint64(1536) << "1.500KB";
        QTest::newRow("10 KiB") << quint64(10 * 1024) << "10.00KB";
        // 465.76 GiB: below 1000 the thresholds give one decimal.
        QTest::newRow("465.76 GiB") << quint64(500107862016ull) << "465.8GB";
        // 104847360 bytes is 99.99 × 1048576, which stays in MB with two decimals.
        QTest::newRow("99.99 MiB") << quint64(104847360ull) << "99.99MB";
        // 5000 << 40 bytes is 5000 TiB; TB is the largest unit, so the number grows instead of the
        // unit changing.
        QTest::newRow("beyond TB stays TB") << quint64(5000ull << 40) << "5000TB";
    }
    // Each data row runs once; the formatted text must match exactly, decimals included.
    void sizeFormat() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ui::FormatSize(bytes), text);
    }

    // Two folders and four files at the root; after Build, zdir holds 900 bytes in 1 file and Adir
    // 20 bytes in 2 files, which drives the folder order in the Size and Files Count cases.
    void foldersFirstAndEveryColumnSorts() {
        Tree t;
        ui::FolderTotals totals;
        ui::FileTypeInfo types;
        CFileNode* zdir = t.Folder(t.Root(), u"zdir");
        t.File(zdir, u"big.bin", 900);
        CFileNode* adir = t.Folder(t.Root(), u"Adir");
        t.File(adir, u"x.bin", 10);
        t.File(adir, u"y.bin", 10);
        t.File(t.Root(), u"b.txt", 300, 0, 0, 3000);
        t.File(t.Root(), u"C.jpg", 100, 0, 0, 1000);
        t.File(t.Root(), u"a.zip", 200, 0, 0, 2000);
        t.File(t.Root(), u"d.txt", 100, 0, 0, 1000);
        // Build must run before the model is made, since the model takes folder sizes and counts
        // from `totals`.
        totals.Build(t.Root());
        std::vector<CFileNode*> rows;
        // The rows are the root's direct children in tree order; the model puts them in its own
        // start order.
        for (CFileNode* c = t.Root()->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
        FileListModel m(rows, &totals, &types);
        // At start: name ascending, case-insensitive, folders first.
        QCOMPARE(Names(m), QStringList({"Adir", "zdir", "a.zip", "b.txt", "C.jpg", "d.txt"}));
        struct Case {
            int column;
            bool ascending;
            QStringList order;
        };
        // Each sort starts from the previous order; equal keys keep it (stable).
        const Case cases[] = {
            {FileListModel::kColSize, true, {"Adir", "zdir", "C.jpg", "d.txt", "a.zip", "b.txt"}},
            {FileListModel::kColSize, false, {"zdir", "Adir", "b.txt", "a.zip", "C.jpg", "d.txt"}},
            {FileListModel::kColName, false, {"zdir", "Adir", "d.txt", "C.jpg", "b.txt", "a.zip"}},
            {FileListModel::kColModified, true, {"zdir", "Adir", "d.txt", "C.jpg", "a.zip", "b.txt"}},
            {FileListModel::kColCreated, false, {"zdir", "Adir", "b.txt", "a.zip", "d.txt", "C.jpg"}},
            {FileListModel::kColAccessed, true, {"zdir", "Adir", "d.txt", "C.jpg", "a.zip", "b.txt"}},
            {FileListModel::kColCount, false, {"Adir", "zdir", "d.txt", "C.jpg", "a.zip", "b.txt"}},
            {FileListModel::kColName, true, {"Adir", "zdir", "a.zip", "b.txt", "C.jpg", "d.txt"}},
        };
        // Worked through the first two cases: size ascending gives Adir (20) and zdir (900), then
        // C.jpg and d.txt tied at 100 in their earlier order, a.zip (200) and b.txt (300);
        // descending gives zdir, Adir, b.txt, a.zip, then C.jpg before d.txt, the tie again
        // keeping the previous order.
        for (const Case& c : cases) {
            QVERIFY(m.Sort(c.column, c.ascending));
            QCOMPARE(Names(m), c.order);
        }
        // By type: the type names' order, folders still first; the two text files stay together.
        QVERIFY(m.Sort(FileListModel::kColType, true));
        QStringList typesInOrder;
        for (int r = 0; r < m.GetRowCount(); ++r) typesInOrder << m.GetCellText(r, FileListModel::kColType);
        // Rows 0 and 1 are the two folders, so the type check starts with the files at row 2.
        QVERIFY(m.IsFolderRow(0) && m.IsFolderRow(1) && !m.IsFolderRow(2));
        // Starting at row 3, each type name is compared with the one above it, covering every pair
        // of file rows.
        for (int r = 3; r < m.GetRowCount(); ++r) {
            QVERIFY2(typesInOrder[r - 1].compare(typesInOrder[r], Qt::CaseInsensitive) <= 0, qPrintable(typesInOrder.join('|')));
        }
        // kColumnCount is one past the last column, so Sort refuses it and returns false.
        QVERIFY(!m.Sort(FileListModel::kColumnCount, true));
    }

    // The Recoverability column: each file's state with its share, the tooltip through the list
    // control, a folder's line summing the files below it, and the sort from best to worst.
    void recoverabilityColumnSortsAndSums() {
        Tree t;
        ui::FolderTotals totals;
        ui::FileTypeInfo types;
        // Every file is a deleted 100-byte file; only its recoverability kind and share differ.
        auto file = [&](CFileNode* parent, const char16_t* name, Recoverability kind, uint8_t percent = 0) {
            CFileNode* n = t.File(parent, name, 100, 0, FileStateDeleted);
            n->SetRecoverability({kind, percent});
            return n;
        };
        CFileNode* mixed = t.Folder(t.Root(), u"mixed");
        file(mixed, u"m1.bin", Recoverability::Good);
        CFileNode* inner = t.Folder(mixed, u"inner");
        file(inner, u"m2.bin", Recoverability::Overwritten, 100);
        file(inner, u"m3.bin", Recoverability::Good);
        CFileNode* clean = t.Folder(t.Root(), u"clean");
        file(clean, u"c1.jpg", Recoverability::Complete);
        file(t.Root(), u"a.bin", Recoverability::Partly, 40);
        file(t.Root(), u"b.bin", Recoverability::Overwritten, 100);
        file(t.Root(), u"c.bin", Recoverability::Good);
        file(t.Root(), u"d.bin", Recoverability::Partly, 5);
        file(t.Root(), u"e.bin", Recoverability::None);
        file(t.Root(), u"f.jpg", Recoverability::Truncated);
        totals.Build(t.Root());
        std::vector<CFileNode*> rows;
        for (CFileNode* c = t.Root()->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
        FileListModel m(rows, &totals, &types);
        auto rowOf = [&](const QString& name) { return static_cast<int>(Names(m).indexOf(name)); };
        const int col = FileListModel::kColRecoverability;

        QCOMPARE(m.GetCellText(rowOf("a.bin"), col), QString("Partly overwritten (40%)"));
        QCOMPARE(m.GetCellText(rowOf("e.bin"), col), QString("Not recoverable"));
        // The folder line counts files in its subfolders too: m1.bin and inner's m3.bin are good
        // and inner's m2.bin is overwritten.
        QCOMPARE(m.GetCellText(rowOf("mixed"), col), QString("2 good, 1 overwritten"));
        QCOMPARE(m.GetCellText(rowOf("clean"), col), QString("1 complete"));
        // The mark of mixed is the red of its overwritten file, although two of its three files
        // are good.
        QCOMPARE(m.GetCellMark(rowOf("mixed"), col), QColor(210, 50, 45)); // its worst file
        QCOMPARE(m.GetCellMark(rowOf("c.bin"), col), QColor(46, 160, 67));
        // The colour mark belongs to the Recoverability column only; other columns of the same row
        // have an invalid colour.
        QVERIFY(!m.GetCellMark(rowOf("c.bin"), FileListModel::kColName).isValid());

        CDiskListCtrl list;
        list.SetColumns(FileListModel::Columns());
        list.SetListModel(&m);
        // The tooltip comes through the list control's Qt model; a folder row has no tooltip at
        // all, not an empty one.
        const QString tip = list.model()->data(list.model()->index(rowOf("a.bin"), col), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("40%"), qPrintable(tip));
        QVERIFY(!list.model()->data(list.model()->index(rowOf("mixed"), col), Qt::ToolTipRole).isValid());

        // Best first: good, complete, truncated, partly by share, overwritten, not recoverable;
        // folders by the share of files that are not whole.
        list.SortBy(col, true);
        // Folders lead: clean has 0 of 1 files not whole, mixed 1 of 3. Among files, d.bin (5%)
        // comes before a.bin (40%).
        QCOMPARE(Names(m), QStringList({"clean", "mixed", "c.bin", "f.jpg", "d.bin", "a.bin", "b.bin", "e.bin"}));
        QCOMPARE(CellText(&list, 0, col), QString("1 complete"));
        // Descending reverses both groups, but folders stay first: mixed, then clean.
        list.SortBy(col, false);
        QCOMPARE(Names(m), QStringList({"mixed", "clean", "e.bin", "b.bin", "a.bin", "d.bin", "f.jpg", "c.bin"}));
    }

    // The search dialog's Recoverability section: off, every file; on, the files of the chosen states.
    void recoverabilityFilterOfTheSearchDialog() {
        // One deleted file per state, named by RecoverabilityWord; the expected names below show
        // those words as lowercase single words.
        Tree t;
        const Recoverability kinds[] = {Recoverability::Good,      Recoverability::Partly,    Recoverability::Overwritten,
                                        Recoverability::Complete,  Recoverability::Truncated, Recoverability::None};
        for (Recoverability k : kinds) {
            const QString name = QString::fromLatin1(RecoverabilityWord(k));
            t.File(t.Root(), name.toStdU16String(), 10, 0, FileStateDeleted)->SetRecoverability({k, 50});
        }
        ui::CSearchFileDlg dialog(nullptr, t.Root(), t.Root());
        // QTRY_VERIFY keeps processing events until the dialog's lists are loaded, so
        // BuildCriteria is not called before they are ready.
        QTRY_VERIFY(dialog.ListsLoaded());
        auto found = [&] {
            search::SearchCriteria c;
            // A refused criteria returns a one-item list, so the failure shows as a mismatch in
            // the comparison instead of an empty result.
            if (!dialog.BuildCriteria(c, QDateTime::currentDateTimeUtc())) return QStringList{"refused"};
            QStringList names;
            for (CFileNode* n : search::SearchTree(t.Root(), c)) names << ui::NodeName(n);
            names.sort();
            return names;
        };
        // With the Recoverability section unchecked, the filter lets all six files through.
        QCOMPARE(found().size(), 6);
        dialog.SectionBox(search::kSectionRecoverability)->setChecked(true);
        const struct {
            int states;
            QStringList names;
        } cases[] = {
            {search::kStatesNotOverwritten, {"complete", "good", "truncated"}},
            {search::kStatesWhole, {"complete", "good"}},
            {search::kStatesDamaged, {"none", "overwritten", "partly"}},
            {search::kStatesAny, {"complete", "good", "none", "overwritten", "partly", "truncated"}},
        };
        // At start the box selects the not-overwritten states, before any case changes it.
        QCOMPARE(dialog.RecoverabilityBox()->currentData().toInt(), int{search::kStatesNotOverwritten}); // at start
        for (const auto& c : cases) {
            // Each case selects the box entry by its data value, so the test does not depend on
            // the order of the entries.
            dialog.RecoverabilityBox()->setCurrentIndex(dialog.RecoverabilityBox()->findData(c.states));
            QCOMPARE(found(), c.names);
        }
    }

    void coloursAndOverlays() {
        struct ColourCase {
            uint16_t attributes;
            QColor colour;
        };
        // Hidden and read-only have no colour of their own and keep the default text colour.
        const ColourCase colours[] = {
            {0, QColor(30, 30, 30)},
            {kFileAttrCompressed, QColor(0, 0, 255)},
            {kFileAttrEncrypted, QColor(0, 160, 0)},
            {kFileAttrCompressed | kFileAttrEncrypted, QColor(0, 0, 255)}, // compressed is tested first
            {kFileAttrHidden | kFileAttrReadOnly, QColor(30, 30, 30)},
        };
        struct OverlayCase {
            uint8_t state;
            int overlay;
        };
        // A lost root takes overlay 0 even when deleted, deleted takes 1 even when raw, raw alone
        // takes 2, 0x02 also gives 2, and a lost folder gets no overlay (-1).
        const OverlayCase overlays[] = {
            {0, -1}, {FileStateLostRoot, 0}, {FileStateLostRoot | FileStateDeleted, 0}, {FileStateDeleted, 1},
            {FileStateDeleted | FileStateRaw, 1}, {FileStateRaw, 2}, {0x02, 2}, {FileStateLostFolder, -1},
        };
        Tree t;
        ui::FolderTotals totals;
        ui::FileTypeInfo types;
        std::vector<CFileNode*> rows;
        // Names run "ca" to "ce" for the colour rows, then from "of" on for the overlay rows,
        // because rows.size() keeps counting; they ascend in input order, so row r matches its
        // case.
        for (const ColourCase& c : colours) rows.push_back(t.File(t.Root(), u"c" + std::u16string(1, u'a' + rows.size()), 1, c.attributes));
        for (const OverlayCase& c : overlays) rows.push_back(t.File(t.Root(), u"o" + std::u16string(1, u'a' + rows.size()), 1, 0, c.state));
        FileListModel m(rows, &totals, &types); // names keep the input order when sorted
        int r = 0;
        // The colour is read from column 0 of each colour row, in order.
        for (const ColourCase& c : colours) QCOMPARE(m.GetTextColor(r++, 0), c.colour);
        // `r` continues from 5, where the overlay rows begin.
        for (const OverlayCase& c : overlays) {
            QCOMPARE(m.GetRowOverlay(r), c.overlay);
            ++r;
        }
    }

    void folderTotalsAndTypeNames() {
        Tree t;
        CFileNode* docs = t.Folder(t.Root(), u"docs");
        t.File(docs, u"a.JPG", 1024);
        CFileNode* sub = t.Folder(docs, u"sub");
        t.File(sub, u"b.jpg", 512);
        t.File(sub, u"c", 512);
        t.Folder(t.Root(), u"empty");
        t.File(t.Root(), u"top.bin", 7);
        // The page takes the whole tree; with no device it can list and check files but cannot
        // read them.
        CDRFileBrowserPage page(nullptr, nullptr, std::move(t.root), nullptr, nullptr);
        CDiskListCtrl* list = page.FileList();
        // The root's children: docs, empty, top.bin.
        QCOMPARE(CellText(list, 0, FileListModel::kColName), QString("docs"));
        // docs holds a.JPG (1024) plus sub's b.jpg and c (512 each): 2048 bytes, shown as 2.000KB,
        // and 3 files counted through its subfolder.
        QCOMPARE(CellText(list, 0, FileListModel::kColSize), QString("2.000KB"));
        QCOMPARE(CellText(list, 0, FileListModel::kColCount), QString("3"));
        QCOMPARE(CellText(list, 0, FileListModel::kColType), ui::UiText(2250));
        QCOMPARE(CellText(list, 1, FileListModel::kColName), QString("empty"));
        QCOMPARE(CellText(list, 1, FileListModel::kColSize), QString("0.000B"));
        // An empty folder shows no count, as a file row does, instead of 0.
        QCOMPARE(CellText(list, 1, FileListModel::kColCount), QString());
        QCOMPARE(CellText(list, 2, FileListModel::kColSize), QString("7.000B"));
        QCOMPARE(CellText(list, 2, FileListModel::kColCount), QString());
        // The total is 1024 + 512 + 512 + 7 = 2055 bytes in 4 files; 2055 / 1024 = 2.0068, shown
        // as 2.007KB.
        QVERIFY(page.StatusText().startsWith("Total 2.007KB in 4 files, Selected 0.000B in 0 files."));

        ui::FileTypeInfo types;
        // A.JPG and b.jpg share the one cached entry, so the type name is the same whatever the
        // extension's case.
        const QString upper = types.Lookup(u"A.JPG", false).typeName;
        QCOMPARE(types.Lookup(u"b.jpg", false).typeName, upper);
        QCOMPARE(types.CachedExtensions(), 1); // one entry per extension, whatever its case
        QVERIFY(!upper.isEmpty());
        QCOMPARE(types.Lookup(u"noext", false).typeName, QString("File"));
        // An unknown extension falls back to its upper-cased letters followed by " File".
        QCOMPARE(types.Lookup(u"x.zzqq", false).typeName, QString("ZZQQ File"));
        QCOMPARE(types.Lookup(u"x.jpg", false).icon, int(ui::kIconPicture));
        // With the folder flag set the folder icon is returned even though the name "d" has no
        // extension.
        QCOMPARE(types.Lookup(u"d", true).icon, int(ui::kIconFolder));
    }

    void checkRulesAndStatistics() {
        Tree t;
        CFileNode* a = t.Folder(t.Root(), u"a");
        CFileNode* a1 = t.File(a, u"a1.txt", 100);
        CFileNode* a2 = t.File(a, u"a2.txt", 200);
        CFileNode* b = t.Folder(a, u"b");
        CFileNode* b1 = t.File(b, u"b1.txt", 1000);
        CFileNode* lone = t.File(t.Root(), u"lone.txt", 50);
        CDRFileBrowserPage page(nullptr, nullptr, std::move(t.root), nullptr, nullptr);
        CDiskListCtrl* list = page.FileList();
        QCOMPARE(page.SelectedFolder(), page.Root());
        // The root's list holds folder a and lone.txt; a1, a2 and b sit inside a.
        QCOMPARE(page.CurrentListModel()->GetRowCount(), 2);
        // The path tree holds folders only; the root's first level is expanded.
        const QModelIndex rootIndex = page.PathTree()->model()->index(0, 0);
        // The root has one folder child (a) and a has one (b); files never appear in the path
        // tree.
        QCOMPARE(page.PathTree()->model()->rowCount(rootIndex), 1);
        QCOMPARE(page.PathTree()->model()->rowCount(rootIndex.siblingAtRow(0).model()->index(0, 0, rootIndex)), 1);
        QVERIFY(page.PathTree()->isExpanded(rootIndex));

        // Check one file in a: a becomes partly checked.
        page.PathTree()->setCurrentIndex(page.PathTree()->model()->index(0, 0, page.PathTree()->model()->index(0, 0)));
        // Selecting a's index in the path tree makes it the folder whose contents the list shows.
        QCOMPARE(page.SelectedFolder(), a);
        ui::FileListModel* m = page.CurrentListModel();
        // Folder b comes before the files, so a1.txt is row 1.
        QCOMPARE(Names(*m), QStringList({"b", "a1.txt", "a2.txt"}));
        emit list->checkToggled(1);
        // Checking a1.txt leaves a and the root partly checked; only its 100 bytes are selected.
        QCOMPARE(CheckOf(a1), 2);
        QCOMPARE(CheckOf(a), 1);
        QCOMPARE(CheckOf(page.Root()), 1);
        // The total is 100 + 200 + 1000 + 50 = 1350 bytes, and 1350 / 1024 = 1.318KB.
        QCOMPARE(page.StatusText(), QString("Total 1.318KB in 4 files, Selected 100.0B in 1 files."));

        // Toggling the partly checked folder from its parent's list checks it and all below.
        page.OnCommand(ui::kCmdUp);
        // Up from a returns to the root, where a is row 0.
        QCOMPARE(page.SelectedFolder(), page.Root());
        emit page.FileList()->checkToggled(0); // row 0: folder a
        for (CFileNode* n : {a, a1, a2, b, b1}) QCOMPARE(CheckOf(n), 2);
        // Checking a selects 100 + 200 + 1000 = 1300 bytes (1.270KB) in 3 files, and the root
        // stays partly checked.
        QCOMPARE(CheckOf(page.Root()), 1); // lone.txt is still unchecked
        QCOMPARE(page.StatusText(), QString("Total 1.318KB in 4 files, Selected 1.270KB in 3 files."));
        emit page.FileList()->checkToggled(0);
        // A second toggle of the now checked folder clears it and everything below it.
        for (CFileNode* n : {a, a1, a2, b, b1}) QCOMPARE(CheckOf(n), 0);

        // Select all in the path view: the first row decides; a checked first row unchecks all.
        emit page.FileList()->checkToggled(0);
        // The toggle just above checked a again, so row 0 is checked and lone.txt is still
        // unchecked when Select all runs.
        QCOMPARE(CheckOf(lone), 0);
        // Row 0 (a) is checked, so Select all unchecks every node, the root included.
        page.OnCommand(ui::kCmdSelectAll);
        for (CFileNode* n : {page.Root(), a, a1, a2, b, b1, lone}) QCOMPARE(CheckOf(n), 0);
        // Now row 0 is unchecked, so the same command checks everything.
        page.OnCommand(ui::kCmdSelectAll);
        for (CFileNode* n : {page.Root(), a, a1, a2, b, b1, lone}) QCOMPARE(CheckOf(n), 2);
        QCOMPARE(page.StatusText(), QString("Total 1.318KB in 4 files, Selected 1.318KB in 4 files."));

        // The path tree's check box toggles the same way (all checked -> all unchecked).
        emit static_cast<ui::CheckTreeView*>(page.PathTree())->checkToggled(rootIndex);
        for (CFileNode* n : {page.Root(), a, a1, a2, b, b1, lone}) QCOMPARE(CheckOf(n), 0);
        QCOMPARE(page.StatusText(), QString("Total 1.318KB in 4 files, Selected 0.000B in 0 files."));

        // Up at the root does nothing.
        page.OnCommand(ui::kCmdUp);
        // At the root Up has no parent to go to, and Backspace behaves the same.
        QCOMPARE(page.SelectedFolder(), page.Root());
        emit page.FileList()->backspacePressed();
        QCOMPARE(page.SelectedFolder(), page.Root());

        // Double click on a folder row opens it in the path tree.
        emit page.FileList()->rowActivated(0);
        // Row 0 of the root's list is folder a.
        QCOMPARE(page.SelectedFolder(), a);
    }

    void selectAllInTheTypeViewSetsRowsAloneAndRecomputes() {
        Tree t;
        CFileNode* d = t.Folder(t.Root(), u"d");
        CFileNode* p1 = t.File(d, u"p1.jpg", 100);
        CFileNode* p2 = t.File(d, u"p2.JPEG", 300);
        CFileNode* doc = t.File(d, u"x.doc", 1000);
        CDRFileBrowserPage page(nullptr, nullptr, std::move(t.root), nullptr, nullptr);
        QStringList answers;
        // The hook records each message text and answers true to it, so the test can count and
        // read the messages.
        page.SetMessageHook([&](const QString& text, bool) {
            answers << text;
            return true;
        });
        // Next with nothing checked asks to check files.
        page.OnCommand(ui::kCmdNext);
        // With nothing checked, Next shows this message as the first recorded one.
        QCOMPARE(answers.value(0), QString("Please check the files that you want to save"));

        QTreeView* types = page.TypeTree();
        // Row 0 of the type tree is the Graphics group.
        const QModelIndex graphics = types->model()->index(0, 0);
        QCOMPARE(graphics.data().toString(), QString("Graphics"));
        types->setCurrentIndex(graphics);
        // Graphics lists both pictures whatever the case of their extension, and leaves out x.doc.
        QCOMPARE(Names(*page.CurrentListModel()), QStringList({"p1.jpg", "p2.JPEG"}));
        page.OnCommand(ui::kCmdSelectAll);
        QCOMPARE(CheckOf(p1), 2);
        QCOMPARE(CheckOf(p2), 2);
        QCOMPARE(CheckOf(doc), 0);
        // Select all here checks only the listed rows; folder d turns partly checked since x.doc
        // stays unchecked.
        QCOMPARE(CheckOf(d), 1); // settled bottom-up
        // The total is 100 + 300 + 1000 = 1400 bytes (1.367KB); the checked pictures hold 400
        // bytes.
        QCOMPARE(page.StatusText(), QString("Total 1.367KB in 3 files, Selected 400.0B in 2 files."));
        // With files checked Next opens the save flow, which needs the main window: a page
        // without one shows nothing.
        page.OnCommand(ui::kCmdNext);
        // The second Next adds no message, so the count stays at 1.
        QCOMPARE(answers.size(), 1);
        // Checked first row: every row unchecked.
        page.OnCommand(ui::kCmdSelectAll);
        // Row 0 is checked, so Select all unchecks both pictures, and d falls back to 0.
        QCOMPARE(CheckOf(p1) + CheckOf(p2) + CheckOf(d), 0);
        QCOMPARE(page.StatusText(), QString("Total 1.367KB in 3 files, Selected 0.000B in 0 files."));
        // A file row opens the preview; without a device to read it cannot.
        emit page.FileList()->rowActivated(0);
        // Row 0 is a file, so activating it tries the preview; that gives the second message.
        QCOMPARE(answers.value(1), QString("Cannot preview this file."));
        // Leaving with rows asks.
        QVERIFY(page.ConfirmLeave());
        // ConfirmLeave adds one more message, the third, and gets true from the hook.
        QCOMPARE(answers.size(), 3);
    }

    void namesEndAtTheirFirstNul() {
        // Carved folders count the terminating NUL in their name length.
        CFileNode node(CRAWFileProperties::MakeFolder(u"Raw Files"));
        // 10 is the nine characters of "Raw Files" plus the NUL.
        QCOMPARE(node.GetFoundFile()->GetNameLength(), 10);
        // NodeName stops at the first NUL, so the count of 10 does not leak into the shown name.
        QCOMPARE(ui::NodeName(&node), QStringLiteral("Raw Files"));
        delete node.GetFoundFile();
    }

    void typeTreeGroupsByMode() {
        struct Case {
            RecoveryMode mode;
            QStringList groups;
        };
        // Deleted mode shows six groups; DigitalMedia only Graphics and Multimedia.
        const Case cases[] = {
            {RecoveryMode::Deleted, {"Graphics", "Documents", "Archives", "Multimedia", "Email", "Databases and Financials"}},
            {RecoveryMode::DigitalMedia, {"Graphics", "Multimedia"}},
        };
        for (const Case& c : cases) {
            std::unique_ptr<QStandardItemModel> m(ui::BuildTypeTreeModel(c.mode, nullptr));
            QStringList groups;
            QStringList lastItems;
            for (int r = 0; r < m->rowCount(); ++r) {
                QStandardItem* g = m->item(r);
                groups << g->text();
                lastItems << g->child(g->rowCount() - 1)->text();
            }
            QCOMPARE(groups, c.groups);
            // Multimedia sits at a different row in each mode, so its place is looked up by name.
            const int multimedia = int(groups.indexOf("Multimedia"));
            QCOMPARE(lastItems[multimedia], QString("(.wmv)"));
            // The Documents checks use row 1 and apply only where Documents exists.
            if (c.mode != RecoveryMode::DigitalMedia) {
                QStandardItem* docs = m->item(1);
                QCOMPARE(docs->child(docs->rowCount() - 2)->text(), QString("Microsoft Excel XML Documents(.xlsx)"));
                QCOMPARE(lastItems[1], QString("Microsoft Word Document(.docx)"));
            }
            // Given the Graphics group's index, ExtensionsOfTypeItem returns the extensions of its
            // items.
            const QStringList graphics = ui::ExtensionsOfTypeItem(m->index(0, 0));
            QVERIFY(graphics.contains("jpg") && graphics.contains("jpeg") && graphics.contains("png"));
        }
    }

    void thumbnailQueueRules() {
        Tree t;
        std::vector<CFileNode*> files;
        // 45 small PNG files, one per row 0 to 44, all within the size limit.
        for (int i = 0; i < 45; ++i) files.push_back(t.File(t.Root(), u"f" + std::u16string(1, u'0' + i) + u".png", 1000));
        // 15728640 bytes is 15 × 1024 × 1024: a file of exactly that size is queued and one byte
        // more is refused.
        CFileNode* atLimit = t.File(t.Root(), u"limit.png", 15728640);
        CFileNode* overLimit = t.File(t.Root(), u"over.png", 15728641);
        CFileNode* encrypted = t.File(t.Root(), u"enc.png", 10, kFileAttrEncrypted);
        CFileNode* folder = t.Folder(t.Root(), u"dir");

        std::atomic<int> decoded{0};
        ui::ThumbLoader loader([&](CFileNode*) { ++decoded; return QImage(); }, nullptr);
        // Paused, the loader only queues, so the queue can be inspected before anything decodes.
        loader.SetPaused(true);
        for (int i = 0; i < 45; ++i) QVERIFY(loader.Request(i, files[static_cast<size_t>(i)]));
        // files[44] is already queued (under row 44), so a request for it under another row is
        // refused.
        QVERIFY(!loader.Request(0, files[44])); // already queued
        std::vector<int> queued = loader.QueuedRows();
        QCOMPARE(queued.size(), size_t(40));
        QCOMPARE(queued.front(), 44); // newest first
        // 45 requests with room for 40: rows 0 to 4 were dropped, leaving 44 down to 5.
        QCOMPARE(queued.back(), 5);   // the five oldest were dropped
        // Queuing row 100 pushes the queue past 40 again, so one more oldest entry goes; this is
        // why exactly 40 decodes run below.
        QVERIFY(loader.Request(100, atLimit));
        QVERIFY(!loader.Request(101, overLimit));
        QVERIFY(!loader.Request(102, encrypted));
        QVERIFY(!loader.Request(103, folder));
        // A refused file gets no state at all, unlike one that fails to decode.
        QCOMPARE(loader.StateOf(overLimit), ui::ThumbLoader::State::None);

        // Undecodable files are remembered and not tried again.
        loader.SetPaused(false);
        // WaitIdle waits up to 5000 ms for the queue to empty.
        QVERIFY(loader.WaitIdle(5000));
        QCOMPARE(decoded.load(), 40);
        // The decoder returns a null image, so every decoded file is marked Failed.
        QCOMPARE(loader.StateOf(files[44]), ui::ThumbLoader::State::Failed);
        // A Failed file is refused without decoding again, and PictureFor gives no picture for it.
        QVERIFY(!loader.Request(44, files[44]));
        QVERIFY(loader.PictureFor(44, files[44]).isNull());
        QCOMPARE(loader.QueuedRows().size(), size_t(0));
        // A new list forgets everything.
        loader.SetPaused(true);
        QVERIFY(loader.Request(1, files[1]));
        // Reset clears the queue and every remembered state, Failed ones included.
        loader.Reset();
        QCOMPARE(loader.QueuedRows().size(), size_t(0));
        QCOMPARE(loader.StateOf(files[44]), ui::ThumbLoader::State::None);
    }

    void thumbnailViewDecodesThroughTheDeviceAndShowsIconsForLargeFiles() {
        const QByteArray png = PngBytes(400, 300);
        // The device holds 64 sectors of head room plus 21 MiB, enough for the 20,000,000-byte
        // file that starts at sector 64.
        std::vector<uint8_t> disk(64 * 512 + 21 * 1024 * 1024);
        // The PNG starts at byte 4096, sector 8, where a.png's extent points.
        std::copy(png.begin(), png.end(), disk.begin() + 8 * 512);
        // Sector 40, b.png's only sector, is filled with the same byte throughout, which does not
        // decode as a picture.
        std::fill(disk.begin() + 40 * 512, disk.begin() + 41 * 512, uint8_t(0x5A));
        // A 20 MB picture: a valid PNG header at its start, but too large to be decoded.
        std::copy(png.begin(), png.end(), disk.begin() + 64 * 512);
        CMemoryDev device(disk);
        Tree t;
        // The file size is the PNG's byte count, so the extent covers the image rounded up to
        // whole sectors.
        CFileNode* picture = t.File(t.Root(), u"a.png", static_cast<uint64_t>(png.size()), 0, 0, 0, 8);
        CFileNode* garbage = t.File(t.Root(), u"b.png", 512, 0, 0, 0, 40);
        CFileNode* huge = t.File(t.Root(), u"c.png", 20 * 1000 * 1000, 0, 0, 0, 64);
        // This time the page gets the device, so the loader can read file data through it.
        CDRFileBrowserPage page(nullptr, nullptr, std::move(t.root), &device, nullptr);
        page.resize(900, 600);
        // The page is sized and shown so that the thumbnail view has a viewport with visible items
        // to paint.
        page.show();
        page.OnCommand(ui::kCmdThumbnail);
        QVERIFY(page.ShowsThumbnails());
        ui::ThumbThreadCache* view = page.ThumbnailView();
        // Repainting before the wait gives the loader the visible rows to work on.
        view->viewport()->repaint();
        QVERIFY(view->Loader().WaitIdle(5000));
        // QTRY_VERIFY lets the decoded picture reach the view through the event loop before
        // checking it.
        QTRY_VERIFY(view->ShowsPicture(page.CurrentListModel()->RowOf(picture)));
        QCOMPARE(view->Loader().StateOf(garbage), ui::ThumbLoader::State::Failed);
        // c.png is over the 15 MiB limit, so it is never requested and keeps no state.
        QCOMPARE(view->Loader().StateOf(huge), ui::ThumbLoader::State::None);
        view->viewport()->repaint();
        QCOMPARE(view->Loader().StateOf(huge), ui::ThumbLoader::State::None); // never queued: icon
        const QImage scaled = ui::ThumbLoader::DecodeFile(&device, picture);
        // The height limit sets the scale: 93 / 300 = 0.31, and 400 × 0.31 = 124; fitting the
        // width instead would make the height 117.75, above 93.
        QCOMPARE(scaled.size(), QSize(124, 93)); // 400 x 300 fitted into 157 x 93
        // The same command switches back to the list view.
        page.OnCommand(ui::kCmdThumbnail);
        QVERIFY(!page.ShowsThumbnails());
    }
};

// QTEST_MAIN supplies main with the application object the widgets need; the moc include below
// builds the meta-object of the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(BrowserTest)
#include "tst_browser.moc"
