// Preview and saving through the real browser page inside a main window, over a found-file
// tree in memory: the preview's checks, tabs and views; the save of the checked files to a
// folder with a byte-exact comparison, the destination checks with their boxes (a stand-in
// machine and this machine's own RAM disk and read-only folders, a loop-mounted FAT volume
// when the machine allows it), Cancel with "Quit Saving?", a destination that disappears
// during the save, and the one-file save with Abort.

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QStandardPaths>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

#include "recover/SaveDestination.h"
#include "scan/CEngineFileProperties.h"
#include "scan/CFileSystemNode.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/SizeFormat.h"
#include "ui/UiCommands.h"
#include "ui/browser/FileListModel.h"
#include "ui/preview/AnsiText.h"
#include "ui/preview/CImageWindow.h"
#include "ui/preview/DRFilePreviewDlg.h"
#include "ui/preview/DRHexViewer.h"
#include "ui/preview/DRTextViewer.h"
#include "ui/save/CFileRecoverCallback.h"
#include "ui/save/CRecoveringDlg.h"
#include "ui/save/CSaveCompleteDlg.h"
#include "ui/save/CSelPathSaveFilesDlg.h"
#include "ui/save/SaveFlows.h"

namespace {

// One gibibyte. It builds sizes above the 4 GiB FAT limit and free-space values.
constexpr uint64_t kGiB = uint64_t {1} << 30;

// A memory device whose reads can be slowed down (so that Cancel meets a running save).
class SlowDev : public IStorageDev {
public:
    explicit SlowDev(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
    // Sleeps for delayMs before each read, so a save lasts long enough for a click to meet it.
    // delayMs is atomic because the test changes it while a save's worker reads.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        }
        // Runs on the thread that reads (the writer's worker during a save).
        if (onRead && ++reads == readsBeforeHook) {
            // The hook fires once, on the read whose count equals readsBeforeHook. reads only
            // grows while a hook is set, because the increment sits behind the onRead test.
            onRead();
        }
        return inner_.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
    // The save code sees this device as a partition.
    int GetDeviceType() override { return kDevPartition; }
    std::atomic<int> delayMs {0};
    std::function<void()> onRead; // set while no read runs
    int readsBeforeHook = 0;
    std::atomic<int> reads {0};
    // Holds the bytes; reads and the sector count pass straight through to it.
    CMemoryDev inner_;
};

// The device's bytes: a text, a PNG picture, then pseudo-random data.
struct Image {
    // The device contents. After each Append they are always a whole number of 512-byte sectors.
    std::vector<uint8_t> bytes;
    // Returns the first sector of the appended data and pads with zeros to the next sector
    // boundary. For example, 6 bytes appended to an empty image start at sector 0 and leave 512
    // bytes, so the next file starts at sector 1.
    uint64_t Append(const QByteArray& data) {
        const uint64_t sector = bytes.size() / 512;
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        return sector;
    }
};

// A solid 40 by 30 PNG made in memory, so the picture tab gets a decodable image whose size the
// test can check.
QByteArray PngBytes() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Deterministic bytes from the seed. Each step advances a linear congruential state and keeps bits
// 16 to 23 of it, so the same seed always gives the same file, and a saved copy can be compared
// with contents_.
QByteArray RandomBytes(int size, uint32_t seed) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// Answers modal windows as they appear: message boxes (recording their text), the
// destination dialog and the result dialog, through handlers a test sets.
class ModalDriver : public QObject {
public:
    // Polls every 20 ms. Each dialog runs its own nested event loop, and this timer keeps firing
    // inside those loops.
    ModalDriver() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(20);
    }
    // The text of every message box seen, in order; tests compare the whole list.
    QStringList boxes;
    // The button clicked in each box. When a box lacks that button, its first button is clicked
    // instead.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // onSelect and onSaving are cleared when used, so they run once per driver; onResult runs
    // every time a result dialog is found.
    std::function<void(CSelPathSaveFilesDlg*)> onSelect;
    std::function<void(CSaveCompleteDlg*)> onResult;
    std::function<void(CRecoveringDlg*)> onSaving;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            QAbstractButton* button = box->button(answer);
            (button != nullptr ? button : box->buttons().first())->click();
            return;
        }
        if (auto* select = qobject_cast<CSelPathSaveFilesDlg*>(modal); select != nullptr && select->isVisible()) {
            if (onSelect) {
                // Run outside this timer's slot: the handler's nested event loops must let the
                // timer fire again (a timer never fires while its own slot runs).
                auto handler = onSelect;
                onSelect = nullptr;
                // With the select dialog as context, the queued call is dropped if the dialog is
                // destroyed before it runs.
                QTimer::singleShot(0, select, [handler, select] { handler(select); });
            }
            return;
        }
        if (auto* result = qobject_cast<CSaveCompleteDlg*>(modal)) {
            if (onResult) {
                onResult(result);
            }
            // The result dialog is always closed after its handler, so a flow never waits on it.
            result->OkButton()->click();
            return;
        }
        if (onSaving) {
            // The saving dialog is looked for among the visible top-level windows, not taken from
            // the active modal widget.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* saving = qobject_cast<CRecoveringDlg*>(w); saving != nullptr && saving->isVisible()) {
                    auto handler = onSaving;
                    onSaving = nullptr;
                    handler(saving);
                }
            }
        }
    }
    QTimer timer_;
};

// A stand-in machine: every absolute path is an existing folder on one volume described by
// `volume` with drive letter `letter`.
class FakeQuery : public IDestinationQuery {
public:
    // Returned for every path. Each test fills in the file system, kind, rights and free space it
    // needs.
    platform::DestinationVolume volume;
    char letter = 'D';
    PathKind KindOf(const std::string& path) const override {
        // Any path containing "missing" is reported as absent, and every other path as a folder.
        return path.find("missing") != std::string::npos ? kMissing : kFolder;
    }
    platform::DestinationVolume VolumeOf(const std::string&) const override { return volume; }
    // Writing always succeeds, so only the volume fields and the letter decide the outcome.
    bool WriteTest(const std::string&) const override { return true; }
    char LetterOf(const std::string&) const override { return letter; }
};

// Returns an empty array when the file cannot be opened, so a missing non-empty file fails the
// byte comparison.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Keeps one main window, with a browser page over an in-memory tree, shared by all tests. Each
// test first picks the checked files with CheckOnly, then runs a flow whose modal windows a
// ModalDriver answers.
class SaveFlowTest : public QObject {
    Q_OBJECT

private:
    // Created in initTestCase and deleted in cleanupTestCase, before device_.
    CDRMainFrame* frame_ = nullptr;
    CDRFileBrowserPage* page_ = nullptr;
    // Deleted here in cleanupTestCase; the page only receives the pointer and reads through it, as
    // do the save workers.
    SlowDev* device_ = nullptr;
    // Keyed by name alone, so a second file with the same name would replace the entry of the
    // first.
    QMap<QString, QByteArray> contents_; // file name -> bytes
    // The nodes by name, used to check files and to save single ones.
    QMap<QString, CFileNode*> nodes_;
    QString work_;

    // A non-empty file gets one extent over its bytes appended to the image, and an empty file
    // with a size gets only a hole. withExtents false leaves the file with no data runs at all.
    // size overrides the reported size: 0 for empty.txt, 5 GiB for huge.iso with no bytes on the
    // device.
    CFileNode* AddFile(CFileNode* parent, const QString& name, const QByteArray& data, Image& image,
                       uint64_t size = UINT64_MAX, uint16_t attributes = 0, bool withExtents = true) {
        FileSummary s;
        s.name = name.toStdU16String();
        s.size = size == UINT64_MAX ? static_cast<uint64_t>(data.size()) : size;
        s.attributes = attributes;
        if (withExtents) {
            auto extents = std::make_unique<CRAWDataRunList>();
            if (!data.isEmpty()) {
                // The sector count rounds up: 70000 bytes need 137 sectors.
                extents->AppendExtent({static_cast<int64_t>(image.Append(data)), (static_cast<uint64_t>(data.size()) + 511) / 512});
            } else if (s.size > 0) {
                extents->AppendExtent({-1, (s.size + 511) / 512}); // sparse: reads as zeros
            }
            s.extents = std::move(extents);
        }
        // Every file is recorded in contents_ and nodes_, so tests refer to files only by name.
        auto* node = new CFileNode(new CEngineFileProperties(std::move(s)));
        AddChild(parent, node);
        contents_[name] = data;
        nodes_[name] = node;
        return node;
    }

    // Searches the rows of the list currently shown; returns -1 when the name is not among them.
    int RowOf(const QString& name) const {
        ui::FileListModel* model = page_->CurrentListModel();
        for (int r = 0; r < model->GetRowCount(); ++r) {
            if (model->GetCellText(r, ui::FileListModel::kColName) == name) {
                return r;
            }
        }
        return -1;
    }

    // Opens the folder `name` of the root in the list.
    void ShowFolder(const QString& name) {
        // Selecting the first index of the path tree lists the root's children, among them the
        // folder to open.
        page_->PathTree()->setCurrentIndex(page_->PathTree()->model()->index(0, 0));
        const int row = RowOf(name);
        QVERIFY(row >= 0);
        // Emitting the activation signal opens the folder in the list; tests use the same signal
        // later to open a preview.
        emit page_->FileList()->rowActivated(row);
    }

    // Clears every check first, so checks left by earlier tests never leak into this one. Each
    // name must be one given to AddFile, because an unknown name yields a null node.
    void CheckOnly(const QStringList& names) {
        WalkDepthFirst(page_->Root(), [](CFileNode* n) {
            n->GetFoundFile()->SetCheckState(kUnchecked);
            return true;
        });
        for (const QString& name : names) {
            nodes_.value(name)->GetFoundFile()->SetCheckState(kChecked);
        }
        // Folders take their state from their children, and the root's statistics are recounted,
        // so the selection text and the needed space match the new checks.
        UpdateFolderCheckStates(page_->Root());
        static_cast<CFileSystemNode*>(page_->Root())->UpdateStatistics();
    }

    QString FreshFolder(const QString& name) {
        const QString path = work_ + QLatin1Char('/') + name;
        // Removed and recreated, so files from a previous run can never pass the comparisons.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase() {
        // The last save folder is kept in the settings: keep them out of the user's folder.
        settingsDir_.reset(new QTemporaryDir);
        // Set before any QSettings object exists, so the settings path is read from it.
        qputenv("XDG_CONFIG_HOME", settingsDir_->path().toUtf8());
        // Saved files go under the build folder rather than the system temporary folder.
        work_ = QStringLiteral(REKVORA_BINARY_DIR "/tests-tmp/saveflow");
        QDir().mkpath(work_);
        Image image;
        TreeHandle root(MakeRootNode());
        static_cast<CFileSystemNode*>(root.get())->SetVolumeInfo(0, 1);
        auto* docs = new CFileNode(CMyFileProperties::MakeFolder(u"docs"));
        AddChild(root.get(), docs);
        AddFile(docs, QStringLiteral("lines.txt"), QByteArray("ab\r\ncd"), image);
        // The high bytes in this Latin text need a code page to become text.
        AddFile(docs, QStringLiteral("latin.txt"), QByteArray("gr\xFC\xDF" "e\n\xE4\nend"), image);
        AddFile(docs, QStringLiteral("red.png"), PngBytes(), image);
        AddFile(docs, QStringLiteral("noise.bin"), RandomBytes(70000, 7), image);
        // 17 bytes: one full hex row, plus one byte in a second row.
        AddFile(docs, QStringLiteral("seventeen.bin"), QByteArray("0123456789abcdef\x1d"), image);
        // Starts like a JPEG but does not decode, so the preview stays on the text tab.
        AddFile(docs, QStringLiteral("broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG"), image);
        AddFile(docs, QStringLiteral("empty.txt"), QByteArray(), image, 0);
        // Marked encrypted: the preview refuses it, and saving it needs an NTFS destination.
        AddFile(docs, QStringLiteral("secret.doc"), RandomBytes(2000, 3), image, UINT64_MAX, kFileAttrEncrypted);
        // Has no data runs at all, so its 5000 bytes cannot be read.
        AddFile(docs, QStringLiteral("nodata.txt"), QByteArray(), image, 5000, 0, false);
        // limit.bin and over.bin sit on either side of the preview limit. Like huge.iso, they have
        // only holes and take no room in the image.
        AddFile(docs, QStringLiteral("limit.bin"), QByteArray(), image, DRFilePreviewDlg::kMaxPreviewBytes);
        AddFile(docs, QStringLiteral("over.bin"), QByteArray(), image, DRFilePreviewDlg::kMaxPreviewBytes + 1);
        AddFile(docs, QStringLiteral("huge.iso"), QByteArray(), image, 5 * kGiB);
        AddFile(docs, QStringLiteral("big.bin"), RandomBytes(1048576, 9), image);
        auto* many = new CFileNode(CMyFileProperties::MakeFolder(u"many"));
        AddChild(root.get(), many);
        // Twelve files of 40000 + 999*i bytes, so part00 has 40000 bytes and part05 has 44995.
        for (int i = 0; i < 12; ++i) {
            AddFile(many, QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0')), RandomBytes(40000 + i * 999, 100 + i),
                    image);
        }
        // Built only after the last Append, so every extent recorded above lies inside the device.
        device_ = new SlowDev(std::move(image.bytes));
        frame_ = new CDRMainFrame(VolumeRegistry {});
        frame_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame_));
        // The tree is moved into the page, so from here on it is reached only through
        // page_->Root().
        page_ = new CDRFileBrowserPage(frame_->Controller(), static_cast<QWidget*>(frame_->Pages()), std::move(root), device_, nullptr);
        frame_->Controller()->PushPage(page_);
        // Pushing the page does not take effect at once, so the test waits until the page is on
        // top.
        QTRY_COMPARE(frame_->Controller()->TopPage(), static_cast<CPage*>(page_));
        ShowFolder(QStringLiteral("docs"));
    }

    void cleanupTestCase() {
        // The hooks are global, so they are cleared before the objects they reach are deleted.
        ui::SetDestinationQueryForTests(nullptr);
        ui::SetSaveFileChooserForTests(nullptr);
        ui::SetPreviewShownHook(nullptr);
        // The frame goes first, so the page that was given device_ no longer exists when the
        // device is freed.
        delete frame_;
        delete device_;
    }

    void previewRefusalsShowTheirBox_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("box");
        QTest::newRow("0 bytes") << "empty.txt" << "Cannot preview this file.";
        QTest::newRow("encrypted") << "secret.doc" << "Cannot preview encrypted file.";
        QTest::newRow("80 MiB + 1") << "over.bin" << "The file is too big to preview. (Max size: 80M)";
    }
    void previewRefusalsShowTheirBox() {
        QFETCH(QString, file);
        QFETCH(QString, box);
        ModalDriver driver;
        bool opened = false;
        // Only records whether a preview opened. Rejecting closes a preview that did open, so the
        // test cannot hang on it.
        ui::SetPreviewShownHook([&](DRFilePreviewDlg* d) {
            opened = true;
            d->reject();
        });
        emit page_->FileList()->rowActivated(RowOf(file));
        // Expects exactly one box, with the expected text, and no preview.
        QTRY_COMPARE(driver.boxes, QStringList {box});
        QVERIFY(!opened);
    }

    void previewRefusesAFolderWithASize() {
        // A folder is opened by the browser, never previewed; a folder node that reports a size
        // is refused by the preview's own check.
        FileSummary s;
        s.name = u"dir";
        s.size = 4096;
        s.attributes = kFileAttrDirectory;
        CFileNode folder(new CEngineFileProperties(std::move(s)));
        QCOMPARE(ui::PreviewRefusal(&folder), int {2406});
        delete folder.GetFoundFile();
        QCOMPARE(ui::PreviewRefusal(nullptr), int {2405});
    }

    void previewOpensOnTheRightTab_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("firstHexRow");
        // Tab 0 is text and tab 2 is the picture. A line count of -1 skips that check, a null
        // string skips its check, and "" demands an empty first line. The line feed ends the first
        // line but its carriage return stays, giving "ab\r".
        QTest::newRow("text") << "lines.txt" << 0 << 2 << "ab\r" << "00000000 | 61 62 0D 0A 63 64  | ab..cd";
        QTest::newRow("picture") << "red.png" << 2 << -1 << QString() << QString();
        QTest::newRow("binary") << "noise.bin" << 0 << -1 << QString() << QString();
        QTest::newRow("picture that does not decode") << "broken.jpg" << 0 << 1 << QString() << QString();
        QTest::newRow("17 bytes") << "seventeen.bin" << 0 << 1 << QString()
                                  << "00000000 | 30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  | 0123456789abcdef";
        QTest::newRow("unreadable") << "nodata.txt" << 0 << 1 << "" << QString();
        // Exactly at the limit the preview still opens: 83886080 bytes give 5242880 hex rows of 16
        // bytes.
        QTest::newRow("exactly 80 MiB") << "limit.bin" << 0 << 1 << QString() << QString();
    }
    void previewOpensOnTheRightTab() {
        QFETCH(QString, file);
        QFETCH(int, tab);
        QFETCH(int, lines);
        QFETCH(QString, firstLine);
        QFETCH(QString, firstHexRow);
        ModalDriver driver;
        bool opened = false;
        ui::SetPreviewShownHook([&](DRFilePreviewDlg* d) {
            opened = true;
            QCOMPARE(d->windowTitle(), QStringLiteral("File Preview - ") + file);
            QCOMPARE(d->Tabs()->currentIndex(), tab);
            QCOMPARE(d->Tabs()->tabText(0), QStringLiteral(" Text "));
            QCOMPARE(d->Tabs()->tabText(1), QStringLiteral(" Hex "));
            QCOMPARE(d->Tabs()->tabText(2), QStringLiteral(" Picture "));
            // nodata.txt reports 5000 bytes but has nothing readable, so the preview holds no
            // data.
            const QByteArray expected = file == "nodata.txt" ? QByteArray() : contents_.value(file);
            if (file == "limit.bin") {
                QCOMPARE(d->DataSize(), size_t {DRFilePreviewDlg::kMaxPreviewBytes});
                QCOMPARE(d->HexView()->RowCount(), 5242880);
            } else {
                QCOMPARE(d->DataSize(), static_cast<size_t>(expected.size()));
            }
            if (lines >= 0) {
                QCOMPARE(d->TextView()->LineCount(), lines);
            }
            if (!firstLine.isNull()) {
                QCOMPARE(d->TextView()->LineText(0), firstLine);
            }
            if (!firstHexRow.isNull()) {
                QCOMPARE(d->HexView()->RowText(0), firstHexRow);
            }
            QCOMPARE(d->PictureView()->HasPicture(), tab == 2);
            if (tab == 2) {
                QCOMPARE(d->PictureView()->Picture().size(), QSize(40, 30));
            }
            // Screenshots are taken only when REKVORA_SCREENSHOT_DIR is set.
            if (!shots_.isEmpty() && file == "red.png") {
                d->grab().save(shots_ + "/preview-picture.png");
            }
            d->accept();
        });
        emit page_->FileList()->rowActivated(RowOf(file));
        // Waits for the hook instead of assuming the preview opened during the emit.
        QTRY_VERIFY(opened);
        QVERIFY(driver.boxes.isEmpty());
    }

    void textAndHexViewRules() {
        // Line starts: a line feed after a byte of 0x80 or more does not end a line.
        const uint8_t text[] = {'a', 'b', '\r', '\n', 'c', 'd', 0xE4, '\n', 'e'};
        // The 0xE4 before the second line feed keeps "e" on the second line, so only offsets 0 and
        // 4 start lines.
        QCOMPARE(ui::BuildLineIndex(text), (std::vector<uint32_t> {0, 4}));
        const uint8_t lastWithout[] = {'x', '\n', 'y', 'z'};
        // A last line without a line feed still counts.
        QCOMPARE(ui::BuildLineIndex(lastWithout), (std::vector<uint32_t> {0, 2}));
        DRTextViewer view(lastWithout, 1252);
        QCOMPARE(view.LineText(1), QStringLiteral("yz"));
        // The code page of the language turns bytes above 0x7F into text.
        const uint8_t latin[] = {'g', 'r', 0xFC, 0xDF, 'e'};
        QCOMPARE(ui::CodePageToText(latin, sizeof latin, 1252), QStringLiteral("grüße"));
        const uint8_t polish[] = {0xB9, 0x9C};
        QCOMPARE(ui::CodePageToText(polish, sizeof polish, 1250), QStringLiteral("ąś"));
        const uint8_t chinese[] = {0xC4, 0xE3, 0xBA, 0xC3};
        QCOMPARE(ui::CodePageToText(chinese, sizeof chinese, 936), QStringLiteral("你好"));
        const uint8_t cut[] = {'a', 0xC4};
        // A lead byte with no second byte after it becomes U+FFFD.
        QCOMPARE(ui::CodePageToText(cut, sizeof cut, 936), QString(QStringLiteral("a") + QChar(0xFFFD)));
        // Hex characters: below 30 ".", 30 and 31 through the code page, high bytes converted.
        const uint8_t row[] = {0x1D, 0x1E, 0x1F, 'A', 0xE9};
        QCOMPARE(ui::HexRowChars(row, 1252), QString(QStringLiteral(".") + QChar(0x1E) + QChar(0x1F) + "A" + QChar(0xE9)));
        QCOMPARE(ui::HexRowOffset(16), QStringLiteral("00000010"));
    }

    void savingFormats() {
        QCOMPARE(ui::SavingSizeText(1023), QStringLiteral("1023 Byte"));
        QCOMPARE(ui::SavingSizeText(1536), QStringLiteral("1.50 KB"));
        // 2621440 bytes show as 2.50 MB: two decimals, with units of 1024.
        QCOMPARE(ui::SavingSizeText(5 * 1048576 / 2), QStringLiteral("2.50 MB"));
        QCOMPARE(ui::SavingSizeText(3 * kGiB), QStringLiteral("3.00 GB"));
        // 90061 s are 25 h 1 min 1 s; hours are not wrapped at 24.
        QCOMPARE(ui::SavingTimeText(90061), QStringLiteral("25:01:01"));
        QCOMPARE(ui::SavingSecondsLeft(1000, 0, 9000, 5000), int64_t {-1});
        // There is no estimate when nothing is done, nor when the third value is below the fourth
        // (4999 against 5000).
        QCOMPARE(ui::SavingSecondsLeft(1000, 500, 4999, 5000), int64_t {-1});
        QCOMPARE(ui::SavingSecondsLeft(1000, 250, 6000, 5000), int64_t {19});
        QCOMPARE(CSaveCompleteDlg::LinkText(QStringLiteral("/short/path")), QStringLiteral("/short/path"));
        // The link keeps the first 30 characters, "/a/very/long/destination/folde", and appends
        // "..."; shorter paths are shown whole.
        QCOMPARE(CSaveCompleteDlg::LinkText(QStringLiteral("/a/very/long/destination/folder/name")),
                 QStringLiteral("/a/very/long/destination/folde..."));
    }

    void saveOfCheckedFilesIsByteExact() {
        // Files from both folders, an empty one among them. Their unchecked neighbours must not
        // appear in the destination.
        CheckOnly({"lines.txt", "red.png", "noise.bin", "part00.bin", "part05.bin", "empty.txt"});
        const QString dest = FreshFolder(QStringLiteral("exact"));
        ModalDriver driver;
        QString selection, space;
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            selection = d->SelectionText();
            d->SetPath(dest);
            space = d->SpaceText();
            if (!shots_.isEmpty()) d->grab().save(shots_ + "/save-select-path.png");
            d->OkButton()->click();
        };
        QString title, body, link;
        driver.onResult = [&](CSaveCompleteDlg* d) {
            title = d->TitleText();
            body = d->BodyText();
            link = d->Link()->toolTip();
            if (!shots_.isEmpty()) d->grab().save(shots_ + "/save-result.png");
        };
        // Next on the browser page starts the save flow and returns only after it ends; its
        // dialogs run their own event loops, where the driver answers them.
        page_->OnCommand(ui::kCmdNext);
        // title is set by the result handler at the end of the flow, so waiting for it waits for
        // the whole save.
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 20000);
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join('|')));
        // 6 + the PNG + 70000 + 40000 + 44995 bytes. empty.txt adds no bytes but still counts,
        // which makes 6 files.
        const uint64_t bytes = 6 + contents_["red.png"].size() + 70000 + 40000 + 44995;
        QCOMPARE(selection, QStringLiteral("You have %1 selected in 6 files").arg(ui::FormatSize(bytes)));
        QVERIFY2(space.startsWith(QStringLiteral("Required Space: ") + ui::FormatSize(bytes)), qPrintable(space));
        QCOMPARE(title, QStringLiteral("Saving is completed."));
        QCOMPARE(body, QStringLiteral("6 files have already been recovered.\nTotal recovered size %1.").arg(ui::FormatSize(bytes)));
        // Each checked partition node under the root gets its folder; here the root's folders.
        QString lastFolder;
        // The link leads to the folder of the last checked child of the root, which is "many"
        // here, since it comes after "docs".
        for (CFileNode* n = page_->Root()->GetFirstChild(); n != nullptr; n = n->GetNextSibling()) {
            if (n->GetFoundFile()->GetCheckState() != kUnchecked) {
                lastFolder = QString::fromUtf16(n->GetFoundFile()->GetName());
            }
        }
        QCOMPARE(link, dest + QLatin1Char('/') + lastFolder);
        for (const QString& name : {"lines.txt", "red.png", "noise.bin", "empty.txt"}) {
            QCOMPARE(ReadFile(dest + "/docs/" + name), contents_.value(name));
        }
        for (const QString& name : {"part00.bin", "part05.bin"}) {
            QCOMPARE(ReadFile(dest + "/many/" + name), contents_.value(name));
        }
        // Unchecked files are not written.
        QVERIFY(!QFile::exists(dest + "/docs/over.bin"));
        QVERIFY(!QFile::exists(dest + "/many/part01.bin"));
    }

    void destinationChecksWithTheirBoxes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<qulonglong>("free");
        QTest::addColumn<char>("letter");
        QTest::addColumn<bool>("huge");
        QTest::addColumn<QString>("box");
        const int fixed = int(platform::DriveKind::Fixed);
        const qulonglong plenty = 100 * kGiB;
        // Each row gives the volume that the query reports and the box expected. huge adds
        // huge.iso to the checked files, and a box starting with "Encrypted" adds secret.doc.
        QTest::newRow("empty") << "" << "ext4" << fixed << false << plenty << 'D' << false
                               << "Please select a folder to recover!";
        QTest::newRow("relative") << "out" << "ext4" << fixed << false << plenty << 'D' << false << "Invalid path!";
        QTest::newRow("missing") << "/srv/missing" << "ext4" << fixed << false << plenty << 'D' << false << "Invalid path!";
        QTest::newRow("dot dot") << "/srv/../etc" << "ext4" << fixed << false << plenty << 'D' << false << "Invalid path!";
        QTest::newRow("symbol") << "/srv/a*b" << "ext4" << fixed << false << plenty << 'D' << false << "Invalid symbol!";
        // A slash followed by 245 letters: 246 characters.
        QTest::newRow("too long") << "/" + QString(245, 'a') << "ext4" << fixed << false << plenty << 'D' << false
                                  << "Path is too long!";
        QTest::newRow("read-only") << "/srv/out" << "ext4" << fixed << true << plenty << 'D' << false
                                   << "The drive is not writable!";
        QTest::newRow("CD-ROM") << "/srv/out" << "iso9660" << int(platform::DriveKind::CdRom) << false << plenty << 'D'
                                << false << "The drive is not writable!";
        QTest::newRow("RAM disk") << "/srv/out" << "tmpfs" << int(platform::DriveKind::RamDisk) << false << plenty << 'D'
                                  << false << "The drive is RAM disk!";
        // FAT32 and plain FAT are both refused for the 5 GiB file.
        QTest::newRow("5 GiB to FAT32") << "/srv/out" << "FAT32" << fixed << false << plenty << 'D' << true
                                        << "The file system of the destination volume is FAT, \n FAT format can't "
                                           "support single file larger than 4GB, \nPlease save on the NTFS volume or "
                                           "other volumes that support single file larger than 4GB.";
        QTest::newRow("5 GiB to FAT16") << "/srv/out" << "FAT" << fixed << false << plenty << 'D' << true
                                        << "The file system of the destination volume is FAT, \n FAT format can't "
                                           "support single file larger than 4GB, \nPlease save on the NTFS volume or "
                                           "other volumes that support single file larger than 4GB.";
        QTest::newRow("encrypted to ext4") << "/srv/out" << "ext4" << fixed << false << plenty << 'D' << false
                                           << "Encrypted file must be recovered on an NTFS partition,\nplease assign it "
                                              "to other drives.";
        // 5 free bytes cannot hold the 6 bytes of lines.txt.
        QTest::newRow("no space") << "/srv/out" << "NTFS" << fixed << false << qulonglong {5} << 'D' << false
                                  << "The free space is not enough, please select other drives!";
    }
    void destinationChecksWithTheirBoxes() {
        QFETCH(QString, path);
        QFETCH(QString, fileSystem);
        QFETCH(int, kind);
        QFETCH(bool, readOnly);
        QFETCH(qulonglong, free);
        QFETCH(char, letter);
        QFETCH(bool, huge);
        QFETCH(QString, box);
        const bool encrypted = box.startsWith(QStringLiteral("Encrypted"));
        QStringList checked {"lines.txt"};
        if (huge) checked << "huge.iso";
        if (encrypted) checked << "secret.doc";
        CheckOnly(checked);
        FakeQuery query;
        query.volume.found = true;
        query.volume.fileSystemName = fileSystem.toStdString();
        query.volume.kind = platform::DriveKind(kind);
        query.volume.readOnly = readOnly;
        query.volume.totalFree = query.volume.freeToUser = free;
        query.volume.totalBytes = free * 2;
        query.letter = letter;
        // Installed for this one flow only and removed as soon as OnCommand returns, before query
        // leaves scope.
        ui::SetDestinationQueryForTests(&query);
        ModalDriver driver;
        bool ended = false;
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            d->PathEdit()->setText(path);
            d->OkButton()->click();
            // Read after the click: once its box is answered, a refused destination leaves the
            // dialog rejected, which ends the flow.
            ended = d->result() == QDialog::Rejected;
        };
        page_->OnCommand(ui::kCmdNext);
        ui::SetDestinationQueryForTests(nullptr);
        // The flow ended at the check, without a save.
        QVERIFY(ended);
        QCOMPARE(driver.boxes, QStringList {box});
    }

    void sameSourceQuestion() {
        // The scanned volume's letter is the destination's: No ends without writing.
        DriveRecord scanned;
        // The same letter on both sides puts the destination on the scanned volume.
        scanned.driveLetter = 'E';
        VolumeList volumes;
        FakeQuery query;
        query.volume.found = true;
        query.volume.fileSystemName = "NTFS";
        query.volume.totalFree = 100 * kGiB;
        query.letter = 'E';
        ui::SetDestinationQueryForTests(&query);
        ui::SaveTarget target;
        target.frame = frame_;
        target.root = page_->Root();
        target.device = device_;
        target.source.mode = RecoveryMode::Deleted;
        target.source.volume = &scanned;
        target.source.volumes = &volumes;
        CheckOnly({"lines.txt"});
        ModalDriver driver;
        driver.answer = QMessageBox::No;
        const QString dest = FreshFolder(QStringLiteral("same"));
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            d->PathEdit()->setText(dest);
            d->OkButton()->click();
        };
        // Runs the flow directly, with a target that carries the scanned volume and the recovery
        // mode.
        ui::SaveCheckedFiles(target);
        ui::SetDestinationQueryForTests(nullptr);
        QCOMPARE(driver.boxes.size(), 1);
        QVERIFY(driver.boxes.first().startsWith(QStringLiteral("The destination path you have selected is on the source")));
        // With No as the answer, nothing is written.
        QVERIFY(QDir(dest).isEmpty());
    }

    // This machine: a RAM disk and a folder that cannot be written.
    void destinationChecksOnThisMachine_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("box");
        QTest::newRow("/proc") << "/proc/self" << "The drive is not writable!";
        // The tmpfs row exists only where /dev/shm really is tmpfs, so the test also runs on
        // machines without it.
        if (platform::QueryDestinationVolume("/dev/shm").mountType == "tmpfs") {
            QTest::newRow("tmpfs") << "/dev/shm" << "The drive is RAM disk!";
        }
        // An existing file, not a folder.
        QTest::newRow("a file") << QStringLiteral(REKVORA_BINARY_DIR "/CMakeCache.txt") << "Invalid path!";
    }
    void destinationChecksOnThisMachine() {
        QFETCH(QString, path);
        QFETCH(QString, box);
        CheckOnly({"lines.txt"});
        ModalDriver driver;
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            d->PathEdit()->setText(path);
            d->OkButton()->click();
        };
        page_->OnCommand(ui::kCmdNext);
        QCOMPARE(driver.boxes, QStringList {box});
    }

    // A FAT volume mounted through a loop device (root only): a 5 GiB file is refused although
    // the kernel names a small FAT "vfat" and the volume is FAT12; files larger than its free
    // space are refused.
    void realFatVolume() {
        // Needs root for the loop mount. Without root or mkfs.fat the test is skipped, unless
        // REKVORA_REQUIRE_FIXTURES=1 on a root run turns a missing mkfs.fat into a failure.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("mkfs.fat").isEmpty()) {
            if (qEnvironmentVariableIntValue("REKVORA_REQUIRE_FIXTURES") == 1 && ::geteuid() == 0) {
                QFAIL("mkfs.fat is missing");
            }
            QSKIP("needs root and mkfs.fat for a loop-mounted FAT volume");
        }
        const QString image = work_ + "/fat.img";
        const QString mount = FreshFolder(QStringLiteral("fatmount"));
        QFile::remove(image);
        // A 4 MiB image, small enough that mkfs.fat makes FAT12; the checks must still treat it as
        // FAT.
        QCOMPARE(QProcess::execute("truncate", {"-s", "4M", image}), 0);
        QProcess mkfs;
        mkfs.start("mkfs.fat", {image});
        QVERIFY(mkfs.waitForFinished(30000));
        QCOMPARE(mkfs.exitCode(), 0);
        // Some machines refuse loop mounts even to root; the test then skips.
        if (QProcess::execute("mount", {"-o", "loop", image, mount}) != 0) {
            QSKIP("the machine does not allow a loop mount");
        }
        const platform::DestinationVolume volume = platform::QueryDestinationVolume(mount.toStdString());
        // The kernel reports the type as vfat, while the name used for the checks is FAT.
        QCOMPARE(QString::fromStdString(volume.mountType), QStringLiteral("vfat"));
        QCOMPARE(QString::fromStdString(volume.fileSystemName), QStringLiteral("FAT"));
        struct Case { QStringList files; QString box; };
        // limit.bin's 80 MiB cannot fit on a 4 MiB volume, even though it is far below 4 GiB.
        const Case cases[] = {
            {{"lines.txt", "huge.iso"}, "The file system of the destination volume is FAT, \n FAT format can't support "
                                        "single file larger than 4GB, \nPlease save on the NTFS volume or other volumes "
                                        "that support single file larger than 4GB."},
            {{"limit.bin"}, "The free space is not enough, please select other drives!"},
        };
        for (const Case& c : cases) {
            CheckOnly(c.files);
            ModalDriver driver;
            driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
                d->PathEdit()->setText(mount);
                d->OkButton()->click();
            };
            page_->OnCommand(ui::kCmdNext);
            QCOMPARE(driver.boxes, QStringList {c.box});
        }
        QProcess::execute("umount", {mount});
    }

    void cancelStopsAfterTheCurrentFile() {
        QStringList parts;
        for (int i = 0; i < 12; ++i) parts << QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        CheckOnly(parts);
        // At 700 ms per read, twelve files take at least 8.4 s, long enough for both clicks, at
        // 2.5 s and at 3 s.
        device_->delayMs = 700; // one read per file
        const QString dest = FreshFolder(QStringLiteral("cancel"));
        ModalDriver driver;
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            d->SetPath(dest);
            d->OkButton()->click();
        };
        // First Cancel answered No (the save goes on), the second Yes.
        int asked = 0;
        QString savingTitle;
        driver.onSaving = [&](CRecoveringDlg* saving) {
            // The saving dialog is the context of both timers, so they are dropped if it closes
            // first.
            QTimer::singleShot(2500, saving, [&, saving] {
                if (!shots_.isEmpty()) saving->grab().save(shots_ + "/save-progress.png");
                QCOMPARE(saving->TotalText(), ui::SavingSizeText(CollectCheckedNeed(page_->Root()).bytes));
                driver.answer = QMessageBox::No;
                // The click opens the "Quit Saving?" box in its own loop, and the driver answers
                // it with the answer set just before.
                saving->findChild<QPushButton*>("cancelButton")->click();
                ++asked;
                QTimer::singleShot(500, saving, [&, saving] {
                    driver.answer = QMessageBox::Yes;
                    saving->findChild<QPushButton*>("cancelButton")->click();
                    ++asked;
                    // Read as the save winds down: after Yes the title has become "Aborting...".
                    savingTitle = saving->windowTitle();
                });
            });
        };
        QString title;
        driver.onResult = [&](CSaveCompleteDlg* d) { title = d->TitleText(); };
        // Returns only after the whole flow, the result dialog included, so the checks below see
        // its outcome.
        page_->OnCommand(ui::kCmdNext);
        // Reset so that later tests read at full speed.
        device_->delayMs = 0;
        QCOMPARE(asked, 2);
        QCOMPARE(driver.boxes, (QStringList {"Quit Saving?", "Quit Saving?"}));
        QCOMPARE(savingTitle, QStringLiteral("Aborting..."));
        QCOMPARE(title, QStringLiteral("Save is cancelled."));
        // Every file that is there is whole; the save stopped before the end.
        const QStringList saved = QDir(dest + "/many").entryList(QDir::Files);
        // At least two files are done before the first Cancel at 2.5 s, and fewer than twelve by
        // the time Yes stops the save.
        QVERIFY2(saved.size() >= 2 && saved.size() < 12, qPrintable(saved.join(',')));
        // Every file written is whole, because the current file is finished before the save stops.
        for (const QString& name : saved) {
            QCOMPARE(ReadFile(dest + "/many/" + name), contents_.value(name));
        }
    }

    void aDestinationThatDisappearsDuringTheSave() {
        QStringList parts;
        for (int i = 0; i < 12; ++i) parts << QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        CheckOnly(parts);
        const QString dest = FreshFolder(QStringLiteral("vanish"));
        // The destination goes while the fourth read of the save runs: the files after it
        // cannot be created.
        device_->reads = 0;
        // reads grows only while a hook is set and was zeroed just before, so this save's fourth
        // read triggers the hook.
        device_->readsBeforeHook = 4;
        // Runs on the worker's thread, in the middle of a read.
        device_->onRead = [dest] { QDir(dest).removeRecursively(); };
        ModalDriver driver;
        driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
            d->SetPath(dest);
            d->OkButton()->click();
        };
        QString title, body;
        driver.onResult = [&](CSaveCompleteDlg* d) {
            title = d->TitleText();
            body = d->BodyText();
        };
        page_->OnCommand(ui::kCmdNext);
        // Cleared after the flow, so no later read removes anything.
        device_->onRead = nullptr;
        QVERIFY(device_->reads >= 4);
        // Losing the destination still yields the completed title; the body names the files that
        // could not be saved.
        QCOMPARE(title, QStringLiteral("Saving is completed."));
        QVERIFY2(body.contains(QStringLiteral("could not be saved")), qPrintable(body));
    }

    void oneFileSaveAndAbort() {
        const QString dest = FreshFolder(QStringLiteral("one"));
        QString proposed, filter;
        // Takes the place of the file dialog: records the proposed path and filter, and returns
        // the chosen name.
        ui::SetSaveFileChooserForTests([&](const QString& p, const QString& f) {
            proposed = p;
            filter = f;
            return dest + "/chosen.bin";
        });
        ui::SaveTarget target;
        target.frame = frame_;
        target.root = page_->Root();
        target.device = device_;
        {
            ModalDriver driver;
            // Blocks until the save ends; the driver answers the final box.
            ui::SaveOneFile(target, nodes_.value("noise.bin"));
            QCOMPARE(driver.boxes, QStringList {"Recover completed!"});
            QVERIFY(proposed.endsWith(QStringLiteral("/noise.bin")));
            // The filter offers the file's extension, and all files.
            QVERIFY2(filter.contains(QStringLiteral("(*.bin)")) && filter.contains(QStringLiteral("All Files (*)")),
                     qPrintable(filter));
            QCOMPARE(ReadFile(dest + "/chosen.bin"), contents_.value("noise.bin"));
        }
        // Abort: the partly written file is removed.
        {
            // At 300 ms per read, big.bin's 16 reads take about 4.8 s, enough time to click Abort
            // after data has arrived.
            device_->delayMs = 300;
            ModalDriver driver;
            QTimer abort;
            connect(&abort, &QTimer::timeout, this, [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    // Clicked only once the file already has bytes, so Abort meets a partly
                    // written file.
                    if (auto* button = w->findChild<QPushButton*>("abortButton"); button && w->isVisible() && button->isEnabled()) {
                        if (QFileInfo(dest + "/chosen2.bin").size() > 0) {
                            if (!shots_.isEmpty()) w->grab().save(shots_ + "/save-one-file.png");
                            button->click();
                        }
                    }
                }
            });
            abort.start(50);
            ui::SetSaveFileChooserForTests([&](const QString&, const QString&) { return dest + "/chosen2.bin"; });
            ui::SaveOneFile(target, nodes_.value("big.bin")); // 16 reads
            device_->delayMs = 0;
            // Abort shows no box.
            QVERIFY(driver.boxes.isEmpty());
            QVERIFY(!QFile::exists(dest + "/chosen2.bin"));
        }
        // A file whose data cannot be read fails: the box, and nothing left under the name.
        {
            ModalDriver driver;
            ui::SetSaveFileChooserForTests([&](const QString&, const QString&) { return dest + "/nodata.txt"; });
            ui::SaveOneFile(target, nodes_.value("nodata.txt"));
            QCOMPARE(driver.boxes, QStringList {"Failed to recover this file."});
            // The failed save leaves no empty file behind.
            QVERIFY(!QFile::exists(dest + "/nodata.txt"));
        }
        ui::SetSaveFileChooserForTests(nullptr);
    }

    // The picture view scales every picture to fit the view, proportions kept, centred: a
    // small picture is enlarged, a large one shrunk.
    void pictureFitsTheView_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QRect>("drawn");
        // 40x30 in 400x400 scales by 10 to 400x300, centred 50 px down. 4000x1000 in 400x300
        // scales by 0.1 to 400x100 at y 100.
        QTest::newRow("small, enlarged") << QSize(40, 30) << QSize(400, 400) << QRect(0, 50, 400, 300);
        QTest::newRow("wide, shrunk") << QSize(4000, 1000) << QSize(400, 300) << QRect(0, 100, 400, 100);
        // 1000x4000 scales by 0.075 to 75x300, and x = (400 - 75) / 2 = 162.5, drawn at 162.
        QTest::newRow("tall, shrunk") << QSize(1000, 4000) << QSize(400, 300) << QRect(162, 0, 75, 300);
        QTest::newRow("same size") << QSize(400, 300) << QSize(400, 300) << QRect(0, 0, 400, 300);
        // An empty view gives an empty rectangle.
        QTest::newRow("empty view") << QSize(40, 30) << QSize(0, 0) << QRect();
    }
    void pictureFitsTheView() {
        QFETCH(QSize, picture);
        QFETCH(QSize, view);
        QFETCH(QRect, drawn);
        QCOMPARE(CImageWindow::FitRect(picture, view), drawn);
    }

    // The folder choice opens at the folder of the last save that passed the checks, when it
    // still exists, else at the home folder; the tree shows that folder once it has read it.
    void folderChoiceOpensAtTheLastDestination() {
        // The setting is cleared so that the first dialog opens at the home folder.
        QSettings(QStringLiteral("Velquist"), QStringLiteral("Rekvora")).remove(QStringLiteral("LastSaveFolder"));
        CheckOnly({"lines.txt"});
        const QString dest = FreshFolder(QStringLiteral("last"));
        struct Step {
            QString expected;  // the folder the dialog opens at
            QString saveTo;    // empty: cancel the dialog
        };
        // Saves to dest, then cancels twice: a cancelled dialog leaves the kept folder unchanged.
        const Step steps[] = {{QDir::homePath(), dest}, {dest, QString()}, {dest, QString()}};
        for (const Step& step : steps) {
            ModalDriver driver;
            bool seen = false;
            driver.onSelect = [&](CSelPathSaveFilesDlg* d) {
                // The checks end early on a failure; the dialog is closed whatever they found.
                [&] {
                    // On failure, QCOMPARE and the QTRY macros return from the function they are
                    // in. Inside this immediately called lambda they leave only the lambda, so
                    // reject or OK still runs and the flow ends.
                    QCOMPARE(d->Path(), step.expected);
                    QTreeView* tree = d->FolderTree();
                    const auto* model = static_cast<const QFileSystemModel*>(tree->model());
                    // The model reads folders in the background, so the test waits for the current
                    // index.
                    QTRY_COMPARE(model->filePath(tree->currentIndex()), step.expected);
                    // The current row must also be scrolled into view.
                    QTRY_VERIFY2(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()).center()),
                                 qPrintable(QStringLiteral("row at %1,%2 in a view of %3x%4")
                                                .arg(tree->visualRect(tree->currentIndex()).x())
                                                .arg(tree->visualRect(tree->currentIndex()).y())
                                                .arg(tree->viewport()->width())
                                                .arg(tree->viewport()->height())));
                }();
                seen = true;
                if (step.saveTo.isEmpty()) {
                    d->reject();
                } else {
                    d->SetPath(step.saveTo);
                    d->OkButton()->click();
                }
            };
            page_->OnCommand(ui::kCmdNext);
            QTRY_VERIFY(seen);
        }
        // The folder is gone: home again.
        QVERIFY(QDir(dest).removeRecursively());
        // With the folder gone, the initial folder falls back to home.
        QCOMPARE(CSelPathSaveFilesDlg::InitialFolder(), QDir::homePath());
    }

private:
    // Empty when REKVORA_SCREENSHOT_DIR is unset, which turns every screenshot off.
    QString shots_ = qEnvironmentVariable("REKVORA_SCREENSHOT_DIR");
    // Kept for the whole run, so XDG_CONFIG_HOME always points at an existing folder.
    std::unique_ptr<QTemporaryDir> settingsDir_;
};

QTEST_MAIN(SaveFlowTest)
#include "tst_saveflow.moc"
