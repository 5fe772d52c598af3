// The real main window driven like a person uses it, over fixture images named through
// REKVORA_DISKS: Deleted Recovery of an NTFS and a FAT32 volume, Full Recovery of a volume
// whose boot sector is gone, Digital Media Recovery of the carving image, and Cancel during a
// scan. Message boxes are answered as a person would. With REKVORA_SCREENSHOT_DIR set, the
// pages and dialogs are saved as PNGs on the way (`make screenshots`).

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QHeaderView>
#include <QMenu>
#include <QTabWidget>
#include <QTreeView>
#include <QApplication>
#include <QHeaderView>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/ScanOptions.h"
#include "partitions/MediaFlow.h"
#include "partitions/RegisterVolumeProbes.h"
#include "raw/RawFileTypes.h"
#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CFindFileDlg.h"
#include "ui/CFullScanPartitionPage.h"
#include "ui/CDataRecUIApp.h"
#include "ui/CHeadBar.h"
#include "ui/CPartitionLayoutView.h"
#include "ui/CSearchFileDlg.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/SearchResultTab.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTabBar>
#include <QTreeView>
#include "ui/CDRMainFrame.h"
#include "ui/CDRPageHome2.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CProgressDialogs.h"
#include "ui/IListModel.h"
#include "ui/UiCommands.h"
#include "ui/browser/FileListModel.h"
#include "ui/preview/CImageWindow.h"
#include "ui/preview/DRFilePreviewDlg.h"
#include "ui/preview/DRHexViewer.h"
#include "ui/preview/DRTextViewer.h"
#include "ui/save/CRecoveringDlg.h"
#include "ui/save/CSaveCompleteDlg.h"
#include "ui/save/CSelPathSaveFilesDlg.h"
#include "ui/save/SaveFlows.h"

namespace {

// Runs a fixture script; the folder it printed last, or empty with `skip` set when the
// script's tools are missing (exit 77).
// `outDir` replaces the build folder as the script's first argument (scripts that write
// straight into the folder they are given); the result is then that folder.
QString BuildFixture(const QString& script, const QStringList& extra, bool& skip, const QString& outDir = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("bash"),
                  QStringList{QStringLiteral(REKVORA_SOURCE_DIR "/tests/fixtures/") + script,
                              outDir.isEmpty() ? QStringLiteral(REKVORA_BINARY_DIR) : outDir} + extra);
    if (!process.waitForFinished(900000)) {
        process.kill();
        return {};
    }
    skip = process.exitCode() == 77;
    if (process.exitCode() != 0) {
        qWarning("%s: exit %d: %s", qPrintable(script), process.exitCode(), process.readAllStandardError().constData());
        return {};
    }
    if (!outDir.isEmpty()) {
        return outDir;
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// Answers every message box that opens with the button of `answer`, recording its text.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            texts.append(box->text());
            QAbstractButton* button = box->button(answer_);
            if (button == nullptr) {
                button = box->button(QMessageBox::Ok);
            }
            if (button != nullptr) {
                button->click();
            }
        });
        timer_.start(30);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

QByteArray Sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// The fixture manifest: path -> sha256.
QMap<QString, QByteArray> ReadManifest(const QString& file) {
    QMap<QString, QByteArray> out;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cells = line.split('\t');
            if (cells.size() == 3) {
                out.insert(QString::fromUtf8(cells[2]), cells[0]);
            }
        }
    }
    return out;
}

CFileNode* FindByName(CFileNode* root, const QString& name) {
    CFileNode* found = nullptr;
    WalkDepthFirst(root, [&](CFileNode* n) {
        if (n->GetFoundFile() != nullptr && QString::fromUtf16(n->GetFoundFile()->GetName()) == name) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

int RowNamed(CDRFileBrowserPage* browser, const QString& name) {
    ui::FileListModel* model = browser->CurrentListModel();
    for (int r = 0; model != nullptr && r < model->GetRowCount(); ++r) {
        if (model->GetCellText(r, ui::FileListModel::kColName) == name) {
            return r;
        }
    }
    return -1;
}

uint64_t CountFiles(CFileNode* root) {
    uint64_t files = 0;
    WalkDepthFirst(root, [&](CFileNode* node) {
        if (node->GetFoundFile() != nullptr && (node->GetFoundFile()->GetAttributes() & 0x10) == 0) {
            ++files;
        }
        return true;
    });
    return files;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    CDRMainFrame* frame_ = nullptr;
    QString ntfs_, fat32_, lostMbr_, carving_, big_, gone_, mixed_;
    QString shots_;
    std::unique_ptr<QTemporaryDir> settingsDir_;
    QSet<QString> grabbed_;

    CDRPageHome2* Home() const { return static_cast<CDRPageHome2*>(frame_->Controller()->BottomPage()); }
    CPage* Top() const { return frame_->Controller()->TopPage(); }

    void Shot(QWidget* widget, const QString& name) {
        if (!shots_.isEmpty() && widget != nullptr) {
            QApplication::processEvents();
            widget->grab().save(shots_ + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
    }

    void ChooseMode(int mode) {
        QAbstractButton* button = Home()->ModeButton(mode);
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->isChecked());
        QTRY_VERIFY(Home()->Model() != nullptr);
    }

    // Clicks the "SCAN" button of `row` and waits until the flow returned.
    void ClickScan(int row) {
        CDiskListCtrl* list = Home()->List();
        list->scrollTo(list->model()->index(row, 3));
        const QRect cell = list->visualRect(list->model()->index(row, 3));
        QVERIFY(cell.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }

    template <class Page>
    Page* WaitForPage(int pagesBefore) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000 && frame_->Controller()->PageCount() == pagesBefore) {
            QTest::qWait(50);
        }
        return qobject_cast<Page*>(Top());
    }

    // Next on the found-partition page: the checked partitions are built and the browser opens.
    CDRFileBrowserPage* NextToBrowser(CFullScanPartitionPage* page) {
        const int before = frame_->Controller()->PageCount();
        QTest::mouseClick(page->Wizard()->Next(), Qt::LeftButton);
        return WaitForBrowser(before);
    }

    CDRFileBrowserPage* WaitForBrowser(int pagesBefore) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000 && frame_->Controller()->PageCount() == pagesBefore) {
            QTest::qWait(50);
        }
        return qobject_cast<CDRFileBrowserPage*>(Top());
    }

    void BackToHome() {
        BoxAnswerer yes(QMessageBox::Yes);
        while (frame_->Controller()->PageCount() > 1) {
            auto* page = qobject_cast<CBasePage*>(Top());
            QVERIFY(page != nullptr);
            QTest::mouseClick(page->Wizard()->Back(), Qt::LeftButton);
            QTRY_VERIFY(Top() != page);
        }
    }


    // Opens a preview of `node` through the browser's own path and checks it in `check`
    // (called with the shown dialog, which is then closed).
    void Preview(CDRFileBrowserPage* browser, int row, const std::function<void(DRFilePreviewDlg*)>& check) {
        bool opened = false;
        ui::SetPreviewShownHook([&](DRFilePreviewDlg* d) {
            opened = true;
            check(d);
            d->accept();
        });
        emit browser->FileList()->rowActivated(row);
        QTRY_VERIFY(opened);
        ui::SetPreviewShownHook(nullptr);
    }

    // The checked deleted files of the NTFS volume saved through Recover, the destination
    // dialog and the saving dialog: each arrives byte-exact (the fixture manifest), the result
    // dialog reports their number and size. Then "Recover file" of one file and previews of a
    // text and a binary file.
    void SaveAndPreviewNtfs(CDRFileBrowserPage* browser) {
        const QMap<QString, QByteArray> manifest =
            ReadManifest(QFileInfo(ntfs_).absolutePath() + QStringLiteral("/ntfs-small.manifest"));
        QVERIFY(!manifest.isEmpty());
        const QString dest = QStringLiteral(REKVORA_BINARY_DIR "/tests-tmp/mainwindow-save");
        QDir(dest).removeRecursively();
        QVERIFY(QDir().mkpath(dest));
        FileStatistics stats;
        static_cast<CFileSystemNode*>(browser->Root())->GetStatistics(stats);
        QVERIFY(stats.checkedFiles > 0);
        QString title, body;
        bool selected = false;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* select = qobject_cast<CSelPathSaveFilesDlg*>(modal); select && select->isVisible() && !selected) {
                selected = true;
                QTimer::singleShot(0, select, [this, select, dest] {
                    select->SetPath(dest);
                    Shot(select, QStringLiteral("save-select-path"));
                    select->OkButton()->click();
                });
            } else if (auto* result = qobject_cast<CSaveCompleteDlg*>(modal)) {
                title = result->TitleText();
                body = result->BodyText();
                Shot(result, QStringLiteral("save-result"));
                result->OkButton()->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                qWarning("unexpected box: %s", qPrintable(box->text()));
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
        driver.start(20);
        QTest::mouseClick(browser->Wizard()->Next(), Qt::LeftButton); // "Recover"
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 60000);
        driver.stop();
        QCOMPARE(title, QStringLiteral("Saving is completed."));
        QVERIFY2(body.startsWith(QStringLiteral("%1 files have already been recovered.").arg(stats.checkedFiles)),
                 qPrintable(body));
        uint32_t saved = 0;
        for (QDirIterator it(dest, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            // dest/<volume folder>/<path on the volume>
            const QString relative = QDir(dest).relativeFilePath(path).section(QLatin1Char('/'), 1);
            QVERIFY2(manifest.contains(relative), qPrintable(relative));
            QCOMPARE(Sha256Of(path), manifest.value(relative));
            ++saved;
        }
        QCOMPARE(saved, stats.checkedFiles);

        // The volume's docs folder: previews of a text and a binary file, "Recover file".
        emit browser->FileList()->rowActivated(0);
        QTRY_VERIFY(RowNamed(browser, QStringLiteral("docs")) >= 0);
        emit browser->FileList()->rowActivated(RowNamed(browser, QStringLiteral("docs")));
        QTRY_VERIFY(RowNamed(browser, QStringLiteral("small2.txt")) >= 0);
        Preview(browser, RowNamed(browser, QStringLiteral("small2.txt")), [this](DRFilePreviewDlg* d) {
            QCOMPARE(d->Tabs()->currentIndex(), 0);
            QCOMPARE(d->TextView()->LineText(0), QStringLiteral("resident file 2"));
            Shot(d, QStringLiteral("preview-text"));
        });
        Preview(browser, RowNamed(browser, QStringLiteral("large.bin")), [&](DRFilePreviewDlg* d) {
            QCOMPARE(d->Tabs()->currentIndex(), 0);
            QCOMPARE(d->DataSize(), size_t {5242880});
            QCOMPARE(d->PictureView()->HasPicture(), false);
            d->Tabs()->setCurrentIndex(1);
            QVERIFY(d->HexView()->hasFocus() || !d->isActiveWindow());
            QVERIFY(d->HexView()->RowText(0).startsWith(QStringLiteral("00000000 | ")));
            Shot(d, QStringLiteral("preview-hex"));
        });
        const QString one = dest + QStringLiteral("/one/large.bin");
        QDir().mkpath(dest + QStringLiteral("/one"));
        ui::SetSaveFileChooserForTests([&](const QString&, const QString&) { return one; });
        QStringList boxes;
        QTimer menuDriver;
        connect(&menuDriver, &QTimer::timeout, this, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // "Recover file", chosen with the keyboard as a person may.
                QTimer::singleShot(0, menu, [menu] {
                    menu->setActiveAction(menu->actions().first());
                    QTest::keyClick(menu, Qt::Key_Return);
                });
            } else if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        menuDriver.start(20);
        const int row = RowNamed(browser, QStringLiteral("large.bin"));
        emit browser->FileList()->contextMenuRequested(row, browser->FileList()->mapToGlobal(QPoint(40, 40)));
        QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList {QStringLiteral("Recover completed!")}, 30000);
        menuDriver.stop();
        ui::SetSaveFileChooserForTests(nullptr);
        QCOMPARE(Sha256Of(one), manifest.value(QStringLiteral("docs/large.bin")));
    }

    // The saving dialog as it looks during a save (for the pictures): the real dialog and
    // callback, fed by a stand-in writer for three seconds.
    void ShootSavingDialog() {
        if (shots_.isEmpty()) {
            return;
        }
        CRecoveringDlg dialog(frame_, 734003200, 120);
        QTimer::singleShot(6200, &dialog, [&] { Shot(&dialog, QStringLiteral("save-progress")); });
        dialog.Run([](IFileRecoverCallback& callback) {
            for (int i = 0; i < 65; ++i) {
                callback.OnFileBegin(u"DCIM/100CANON/IMG_" + QString::number(4711 + i / 10).toStdU16String() + u".JPG");
                callback.OnBytesWritten(3 << 20);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }

private slots:
    void initTestCase() {
        // The language choice is saved in the settings: keep them out of the user's folder.
        settingsDir_.reset(new QTemporaryDir);
        qputenv("XDG_CONFIG_HOME", settingsDir_->path().toUtf8());
        const bool require = qEnvironmentVariableIntValue("REKVORA_REQUIRE_FIXTURES") == 1;
        bool skip = false;
        const QString ntfs = BuildFixture(QStringLiteral("make_ntfs_images.sh"), {QStringLiteral("small")}, skip);
        const QString fat = BuildFixture(QStringLiteral("make_fat_images.sh"), {}, skip,
                                         QStringLiteral(REKVORA_BINARY_DIR "/fixtures/fat-mainwindow"));
        const QString full = BuildFixture(QStringLiteral("make_fullscan_images.sh"), {}, skip);
        const QString carving = BuildFixture(QStringLiteral("make_carving_image.sh"), {}, skip);
        const QString fatscan = BuildFixture(QStringLiteral("make_fatscan_images.sh"), {}, skip);
        if (ntfs.isEmpty() || fat.isEmpty() || full.isEmpty() || carving.isEmpty() || fatscan.isEmpty()) {
            if (skip && !require) {
                QSKIP("fixture tools (FUSE, mkntfs, mtools, ../shared) are missing");
            }
            QFAIL("a fixture script failed");
        }
        ntfs_ = ntfs + QStringLiteral("/ntfs-small.img");
        fat32_ = fat + QStringLiteral("/fat32.img");
        lostMbr_ = full + QStringLiteral("/lost-mbr.img");
        carving_ = carving + QStringLiteral("/carving.img");
        // A large empty disk, so that a scan runs long enough to be cancelled.
        big_ = QStringLiteral(REKVORA_BINARY_DIR "/fixtures/mainwindow-big.img");
        QFile big(big_);
        QVERIFY(big.open(QIODevice::ReadWrite));
        QVERIFY(big.resize(qint64{64} << 30));
        big.close();
        // A copy of the FAT32 volume that is emptied once it is listed: every read then fails.
        gone_ = QStringLiteral(REKVORA_BINARY_DIR "/fixtures/mainwindow-gone.img");
        QFile::remove(gone_);
        QVERIFY(QFile::copy(fat32_, gone_));
        // A disk without a partition table holding a lost NTFS volume (sector 2048), a lost FAT16
        // volume (sector 126976) and a FAT12 volume written over the FAT16's unused tail (sector
        // 188416): two candidates overlap.
        mixed_ = QStringLiteral(REKVORA_BINARY_DIR "/fixtures/mainwindow-mixed.img");
        {
            QFile::remove(mixed_);
            QFile out(mixed_);
            QVERIFY(out.open(QIODevice::ReadWrite));
            QVERIFY(out.resize(qint64{196608} * 512));
            struct Piece { QString image; qint64 from, to, sectors; };
            const Piece pieces[] = {{lostMbr_, 2048, 2048, 122880},
                                    {fatscan + QStringLiteral("/lost-mbr.img"), 10240, 126976, 65536},
                                    {fatscan + QStringLiteral("/lost-mbr.img"), 2048, 188416, 8192}};
            for (const Piece& piece : pieces) {
                QFile in(piece.image);
                QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(piece.image));
                QVERIFY(in.seek(piece.from * 512));
                QVERIFY(out.seek(piece.to * 512));
                const QByteArray bytes = in.read(piece.sectors * 512);
                QCOMPARE(bytes.size(), piece.sectors * 512);
                QCOMPARE(out.write(bytes), bytes.size());
            }
        }
        qputenv("REKVORA_DISKS",
                (QStringList{ntfs_, fat32_, lostMbr_, carving_, big_, gone_, mixed_}.join(QLatin1Char(':'))).toUtf8());
        shots_ = qEnvironmentVariable("REKVORA_SCREENSHOT_DIR");

        if (!shots_.isEmpty()) {
            // Each kind of dialog is saved the first time it is seen.
            auto* grabber = new QTimer(this);
            connect(grabber, &QTimer::timeout, this, [this] {
                const char* names[] = {"loadingDrivesDialog", "buildDirectoryDialog", "fullScanDialog"};
                for (const char* name : names) {
                    if (grabbed_.contains(QLatin1String(name))) continue;
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (w->objectName() == QLatin1String(name) && w->isVisible()) {
                            grabbed_.insert(QLatin1String(name));
                            w->grab().save(shots_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
                        }
                    }
                }
            });
            grabber->start(5);
        }
        frame_ = new CDRMainFrame(MakeVolumeRegistry());
        frame_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame_));
        frame_->CreateHomePage();
        // The first start selects Full Recovery once the drives are loaded.
        QTRY_VERIFY_WITH_TIMEOUT(Home()->Model() != nullptr && Home()->Model()->GetRowCount() > 0, 30000);
        QVERIFY(Home()->ModeButton(kModeFull)->isChecked());
        QCOMPARE(frame_->Controller()->Mode(), int{kModeFull});
    }

    void cleanupTestCase() { delete frame_; }

    void homePageListsEveryMode() {
        struct Case { int mode; const char* shot; int minimumRows; };
        const Case cases[] = {{kModeDeleted, "home-deleted", 3}, {kModeFull, "home-full", 3},
                              {kModeMedia, "home-media", 9}, {kModePartition, "home-partition", 6}};
        for (const Case& c : cases) {
            ChooseMode(c.mode);
            QVERIFY2(Home()->Model()->GetRowCount() >= c.minimumRows, c.shot);
            Shot(frame_, QString::fromLatin1(c.shot));
        }
    }

    void deletedRecoveryOfNtfsAndFat32() {
        struct Case { QString image; const char* shot; };
        for (const Case& c : {Case{ntfs_, "browser-ntfs"}, Case{fat32_, "browser-fat32"}}) {
            ChooseMode(kModeDeleted);
            // Volumes of unknown file system are not listed: the NTFS volume is row 0, FAT32 row 1.
            ClickScan(c.image == ntfs_ ? 0 : 1);
            CDRFileBrowserPage* browser = WaitForBrowser(1);
            QVERIFY2(browser != nullptr, c.shot);
            CFileNode* root = browser->Root();
            QCOMPARE(QString::fromStdU16String(root->GetFoundFile()->GetName()), QStringLiteral("Root"));
            // Every listed file is deleted.
            uint64_t files = 0;
            WalkDepthFirst(root, [&](CFileNode* node) {
                IFileProperties* f = node->GetFoundFile();
                if (f != nullptr && (f->GetAttributes() & 0x10) == 0) {
                    ++files;
                    if ((f->GetFileState() & 0x01) == 0) {
                        qWarning("not deleted: %s", qPrintable(QString::fromStdU16String(NodePath(node))));
                        files = 0;
                        return false;
                    }
                }
                return true;
            });
            QVERIFY2(files > 0, c.shot);
            // Checking the first row of the list (the volume's folder) selects every file below it.
            const QString before = browser->StatusText();
            QVERIFY2(before.contains(QStringLiteral("Selected 0.000B in 0 files.")), qPrintable(before));
            CDiskListCtrl* list = browser->FileList();
            list->setFocus();
            list->selectRow(0);
            QTest::keyClick(list, Qt::Key_Space);
            QTRY_VERIFY(browser->StatusText() != before);
            QVERIFY2(browser->StatusText().contains(QStringLiteral("Selected")) &&
                         browser->StatusText().contains(QStringLiteral("in %1 files.").arg(files)),
                     qPrintable(browser->StatusText()));
            Shot(frame_, QString::fromLatin1(c.shot));
            if (c.image == ntfs_) {
                SaveAndPreviewNtfs(browser);
                ShootSavingDialog();
                browser->PathTree()->setCurrentIndex(browser->PathTree()->model()->index(0, 0));
                // The prompt's deep-scan link (7007) scans the same volume and puts a second
                // browser on top; Back returns to the first.
                QVERIFY(browser->PromptText().contains(QStringLiteral("deep scan")));
                browser->OnCommand(7007);
                auto* deep = WaitForBrowser(2);
                QVERIFY(deep != nullptr && deep != browser);
                QCOMPARE(frame_->Controller()->PageCount(), 3);
                // Its tree holds only files of the table's types, as after Digital Media Recovery.
                QCOMPARE(QString::fromStdU16String(deep->Root()->GetFoundFile()->GetName()), QStringLiteral("Root"));
                BoxAnswerer yes(QMessageBox::Yes);
                QTest::mouseClick(deep->Wizard()->Back(), Qt::LeftButton);
                QTRY_COMPARE(frame_->Controller()->PageCount(), 2);
                QCOMPARE(Top(), browser);
            }
            if (c.image == ntfs_ && !shots_.isEmpty()) {
                browser->OnCommand(163); // thumbnails
                Shot(frame_, QStringLiteral("browser-thumbnails"));
                browser->OnCommand(163);
            }
            // Back asks, Yes pops to the home page.
            BoxAnswerer yes(QMessageBox::Yes);
            QTest::mouseClick(browser->Wizard()->Back(), Qt::LeftButton);
            QTRY_COMPARE(frame_->Controller()->PageCount(), 1);
            QVERIFY(!yes.texts.isEmpty());
            QVERIFY(yes.texts.first().startsWith(QStringLiteral("Are you sure you want to leave")));
        }
    }

    void fullAndPartitionRecovery() {
        // Full Recovery of the FAT32 volume: the scan finds its partition and the browser shows
        // its files.
        ChooseMode(kModeFull);
        ClickScan(1);
        auto* page = WaitForPage<CFullScanPartitionPage>(1);
        QVERIFY(page != nullptr);
        QVERIFY(page->LayoutFrame()->Title().startsWith(QStringLiteral("Partitions layout on the partition \"")));
        CDRFileBrowserPage* browser = NextToBrowser(page);
        QVERIFY(browser != nullptr);
        QVERIFY(CountFiles(browser->Root()) > 0);
        BackToHome();
        // Partition Recovery of the disk whose partition table is gone (the third disk): the
        // lost NTFS partitions are found and their files listed.
        ChooseMode(kModePartition);
        ClickScan(2);
        page = WaitForPage<CFullScanPartitionPage>(1);
        QVERIFY(page != nullptr);
        browser = NextToBrowser(page);
        QVERIFY(browser != nullptr);
        QVERIFY(CountFiles(browser->Root()) > 0);
        Shot(frame_, QStringLiteral("browser-partition"));
        BackToHome();
    }

    // Partition Recovery of the disk without a table: the page lists the lost NTFS and FAT16
    // volumes, suggested, checked and green; the layout view follows the list both ways; "Show
    // More" adds the overlapping FAT12 candidate, which takes a second lane; Next builds the
    // checked volumes and opens the browser; Back returns to the page unchanged.
    void foundPartitionPage() {
        ChooseMode(kModePartition);
        ClickScan(6);
        auto* page = WaitForPage<CFullScanPartitionPage>(1);
        QVERIFY(page != nullptr);
        QCOMPARE(page->PromptText(), QStringLiteral("Select partitions that may contain your data."));
        QVERIFY2(page->LayoutFrame()->Title().startsWith(QStringLiteral("Partitions layout on the disk \"")),
                 qPrintable(page->LayoutFrame()->Title()));
        FullScanPartitionListModel* rows = page->Rows();
        QCOMPARE(rows->RowCount(), size_t{2});
        int ntfsRow = -1, fatRow = -1;
        for (size_t r = 0; r < rows->RowCount(); ++r) {
            const QString name = QString::fromStdString(rows->CellText(r, 0));
            if (name.endsWith(QStringLiteral("NTFS"))) ntfsRow = static_cast<int>(r);
            if (name.endsWith(QStringLiteral("FAT16"))) fatRow = static_cast<int>(r);
            QVERIFY(rows->GetCheck(r));
            // Only the "Partition" column of a suggested row is green.
            IListModel* shown = page->List()->ListModel();
            QCOMPARE(shown->GetTextColor(static_cast<int>(r), 0), QColor(0, 160, 0));
            QCOMPARE(shown->GetTextColor(static_cast<int>(r), 2), QColor(30, 30, 30));
        }
        QVERIFY(ntfsRow >= 0 && fatRow >= 0);
        QCOMPARE(QString::fromStdString(rows->CellText(static_cast<size_t>(ntfsRow), 2)), QStringLiteral("2048"));
        QCOMPARE(QString::fromStdString(rows->CellText(static_cast<size_t>(fatRow), 1)), QStringLiteral("LOSTFAT16"));
        // One item per checked row, in one lane (they do not overlap).
        ui::CPartitionLayoutView* view = page->LayoutView();
        QCOMPARE(view->Lanes().LaneCount(), 1);
        QCOMPARE(view->Lanes().Lanes()[0].size(), size_t{2});
        QCOMPARE(view->DeviceSectors(), uint64_t{196608});
        // A click on an item makes its row current and highlights it; the keyboard back to the
        // other row highlights that one.
        const int other = 1 - ntfsRow;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->ItemRect(ntfsRow).center());
        QTRY_COMPARE(page->List()->CurrentRow(), ntfsRow);
        QCOMPARE(view->HighlightedRow(), ntfsRow);
        page->List()->setFocus();
        QTest::keyClick(page->List(), other < ntfsRow ? Qt::Key_Up : Qt::Key_Down);
        QTRY_COMPARE(page->List()->CurrentRow(), other);
        QCOMPARE(view->HighlightedRow(), other);
        // Every column title fits its column (6 pixels of padding before it), and the columns
        // fit the list at the window's default width.
        QHeaderView* header = page->List()->horizontalHeader();
        int columnsWidth = 0;
        for (int c = 0; c < header->count(); ++c) {
            const QString title = page->List()->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(header->fontMetrics().horizontalAdvance(title) + 6 + 4 <= header->sectionSize(c), qPrintable(title));
            columnsWidth += header->sectionSize(c);
        }
        QVERIFY2(columnsWidth <= page->List()->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(columnsWidth).arg(page->List()->viewport()->width())));
        Shot(frame_, QStringLiteral("found-partitions"));

        // Show More: the overlapping FAT12 candidate is listed, unchecked; checking it puts it
        // in a second lane; unchecking removes that lane again.
        QTest::mouseClick(page->ShowMoreButton(), Qt::LeftButton);
        QVERIFY(page->ShowMoreButton()->isChecked());
        rows = page->Rows();
        QCOMPARE(rows->RowCount(), size_t{3});
        QCOMPARE(rows->CheckedCount(), size_t{2});
        int fat12Row = -1;
        for (size_t r = 0; r < rows->RowCount(); ++r) {
            if (QString::fromStdString(rows->CellText(r, 0)).endsWith(QStringLiteral("FAT12"))) fat12Row = static_cast<int>(r);
        }
        QVERIFY(fat12Row >= 0);
        QVERIFY(!rows->GetCheck(static_cast<size_t>(fat12Row)));
        QCOMPARE(page->List()->ListModel()->GetTextColor(fat12Row, 0), QColor(30, 30, 30));
        page->List()->selectRow(fat12Row);
        page->ToggleRow(fat12Row);
        QCOMPARE(view->Lanes().LaneCount(), 2);
        QCOMPARE(view->Lanes().LaneOf(fat12Row), 1);
        QCOMPARE(view->HighlightedRow(), fat12Row);
        QCOMPARE(page->List()->ListModel()->GetTextColor(fat12Row, 0), QColor(30, 30, 30));
        Shot(frame_, QStringLiteral("found-partitions-lanes"));
        page->ToggleRow(fat12Row);
        QCOMPARE(view->Lanes().LaneCount(), 1);
        QTest::mouseClick(page->ShowMoreButton(), Qt::LeftButton);
        QCOMPARE(page->Rows()->RowCount(), size_t{2});
        QCOMPARE(page->Rows()->CheckedCount(), size_t{2});

        // Nothing checked: the box, no build.
        {
            BoxAnswerer ok(QMessageBox::Ok);
            page->OnCommand(169);
            QCOMPARE(view->Lanes().LaneCount(), 0);
            page->OnCommand(7003);
            QTRY_VERIFY(!ok.texts.isEmpty());
            QCOMPARE(ok.texts.first(), QStringLiteral("Please check the partitions you want to recover."));
            QCOMPARE(frame_->Controller()->PageCount(), 2);
            page->OnCommand(168);
            QCOMPARE(view->Lanes().Lanes()[0].size(), size_t{2});
        }

        // Next: both volumes built, one tree each under "Root".
        CDRFileBrowserPage* browser = NextToBrowser(page);
        QVERIFY(browser != nullptr);
        int volumes = 0;
        for (CFileNode* c = browser->Root()->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            ++volumes;
        }
        QCOMPARE(volumes, 2);
        QVERIFY(CountFiles(browser->Root()) >= 20);
        // Back returns to the page as it was.
        {
            BoxAnswerer yes(QMessageBox::Yes);
            QTest::mouseClick(browser->Wizard()->Back(), Qt::LeftButton);
            QTRY_COMPARE(frame_->Controller()->PageCount(), 2);
        }
        QCOMPARE(Top(), static_cast<CPage*>(page));
        QCOMPARE(page->Rows()->CheckedCount(), size_t{2});
        QCOMPARE(view->Lanes().Lanes()[0].size(), size_t{2});
        BackToHome();
    }

private:
    // Search files over the media browser: "*.jpg" with auto select checks exactly the JPEG
    // files; Type + Size find the same set; Locate selects the file in the main list; Find Next
    // walks every match once and wraps with "No files found".
    void SearchAndFind(CDRFileBrowserPage* browser) {
        std::vector<CFileNode*> jpegs, jpegTyped;
        int files = 0;
        WalkDepthFirst(browser->Root(), [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            if (f != nullptr && !f->IsFolder()) {
                ++files;
                const QString name = QString::fromStdU16String(f->GetName()).toLower();
                if (name.endsWith(QStringLiteral(".jpg"))) jpegs.push_back(node);
                if (name.endsWith(QStringLiteral(".jpg")) || name.endsWith(QStringLiteral(".jpeg")) ||
                    name.endsWith(QStringLiteral(".jpe"))) jpegTyped.push_back(node);
            }
            return true;
        });
        QVERIFY(!jpegs.empty());
        QVERIFY(static_cast<int>(jpegs.size()) < files);
        // The dialog with every section open, for the pictures; then "*.jpg" with auto select.
        bool shot = false;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<ui::CSearchFileDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || shot || !dialog->ListsLoaded()) return;
            shot = true;
            // The location list, collected after the dialog opened: "(Anywhere)", then every
            // folder in the path tree's order (sub-folders by name), indented by depth.
            QStringList expected{QStringLiteral("(Anywhere)")};
            std::function<void(CFileNode*, int)> add = [&](CFileNode* folder, int depth) {
                std::vector<CFileNode*> subs;
                for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
                    if (c->GetFoundFile() == nullptr || c->GetFoundFile()->IsFolder()) subs.push_back(c);
                }
                std::stable_sort(subs.begin(), subs.end(), [](CFileNode* a, CFileNode* b) {
                    return ui::NodeName(a).compare(ui::NodeName(b), Qt::CaseInsensitive) < 0;
                });
                for (CFileNode* c : subs) {
                    expected.push_back(QString(depth * 3, QLatin1Char(' ')) + ui::NodeName(c));
                    add(c, depth + 1);
                }
            };
            add(browser->Root(), 0);
            QStringList shown;
            for (int i = 0; i < dialog->LocationBox()->count(); ++i) shown.push_back(dialog->LocationBox()->itemText(i));
            QVERIFY(expected.size() > 3);
            QCOMPARE(shown, expected);
            for (int section : {1, 2, 4, 8, 16}) dialog->SectionBox(section)->setChecked(true);
            QApplication::processEvents();
            Shot(dialog, QStringLiteral("search-dialog"));
            for (int section : {1, 2, 4, 8, 16}) dialog->SectionBox(section)->setChecked(false);
            dialog->NameEdit()->setText(QStringLiteral("*.jpg"));
            dialog->AutoSelectBox()->setChecked(true);
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });
        driver.start(30);
        browser->OnCommand(164);
        driver.stop();
        QVERIFY(browser->SearchTab() != nullptr);
        QCOMPARE(browser->Tabs()->currentIndex(), 1);
        QCOMPARE(browser->Tabs()->tabText(1), QStringLiteral("Search Files (*.jpg) "));
        ui::FileListModel* results = browser->CurrentListModel();
        QCOMPARE(results->GetRowCount(), static_cast<int>(jpegs.size()));
        int checked = 0;
        WalkDepthFirst(browser->Root(), [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            if (f != nullptr && !f->IsFolder() && f->GetCheckState() == kChecked) {
                ++checked;
                if (std::find(jpegs.begin(), jpegs.end(), node) == jpegs.end()) checked = -100000;
            }
            return true;
        });
        QCOMPARE(checked, static_cast<int>(jpegs.size()));
        QVERIFY2(browser->StatusText().contains(QStringLiteral("Selected")) &&
                     browser->StatusText().contains(QStringLiteral("in %1 files.").arg(jpegs.size())),
                 qPrintable(browser->StatusText()));
        Shot(frame_, QStringLiteral("search-tab"));

        // Type "JPEG image" (from the shared MIME database) and size bigger than 0 KB.
        driver.disconnect();
        bool typed = false;
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<ui::CSearchFileDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || typed || !dialog->ListsLoaded()) return;
            typed = true;
            dialog->SectionBox(1)->setChecked(true);
            const int type = dialog->TypeBox()->findData(QStringLiteral("*.jpg"), Qt::UserRole, Qt::MatchContains);
            QVERIFY(type > 0);
            dialog->TypeBox()->setCurrentIndex(type);
            dialog->SectionBox(4)->setChecked(true);
            dialog->SizeRelationBox()->setCurrentIndex(1);
            dialog->SizeBox()->setValue(0);
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });
        driver.start(30);
        browser->OnCommand(164);
        driver.stop();
        QVERIFY(typed);
        QCOMPARE(browser->CurrentListModel()->GetRowCount(), static_cast<int>(jpegTyped.size()));
        QCOMPARE(browser->Tabs()->count(), 2); // the tab is reused

        // Locate in the main list: the file's folder in the path tree, its row in the main list.
        CFileNode* target = browser->CurrentListModel()->Node(0);
        browser->CurrentList()->selectRow(0);
        bool located = false;
        QTimer menu;
        connect(&menu, &QTimer::timeout, this, [&] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (popup == nullptr || located) return;
            located = true;
            const QList<QAction*> actions = popup->actions();
            QCOMPARE(actions.size(), 3);
            QCOMPARE(actions[2]->text(), QStringLiteral("Locate in the main list"));
            popup->setActiveAction(actions[2]);
            QTest::keyClick(popup, Qt::Key_Return);
        });
        menu.start(30);
        CDiskListCtrl* searchList = browser->CurrentList();
        const QRect cell = searchList->visualRect(searchList->model()->index(0, 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), searchList->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(searchList->viewport(), &event);
        QTRY_VERIFY(located);
        menu.stop();
        QTRY_COMPARE(browser->Tabs()->currentIndex(), 0);
        QCOMPARE(browser->SelectedFolder(), target->GetParent());
        QCOMPARE(browser->CurrentListModel()->Node(browser->FileList()->CurrentRow()), target);

        // Find Next over the main tab: every JPEG once, then "No files found".
        browser->OnCommand(165);
        ui::CFindFileDlg* find = browser->FindDialog();
        QVERIFY(find != nullptr && find->isVisible());
        QStringList told;
        find->SetMessageHook([&](const QString& text) { told.push_back(text); });
        find->NameEdit()->setText(QStringLiteral("*.jpg"));
        QSet<CFileNode*> seen;
        int presses = 0;
        while (presses < 10000 && find->FindNext()) {
            ++presses;
            CFileNode* node = browser->CurrentListModel()->Node(browser->FileList()->CurrentRow());
            QVERIFY(node != nullptr);
            QVERIFY2(!seen.contains(node), "a match was visited twice before the wrap");
            seen.insert(node);
        }
        QCOMPARE(told, QStringList{QStringLiteral("No files found")});
        QCOMPARE(presses, static_cast<int>(jpegs.size()));
        QVERIFY(!find->isVisible());
        // A refused text: "No files found" at once.
        browser->OnCommand(165);
        told.clear();
        find->NameEdit()->setText(QStringLiteral("a:b"));
        QVERIFY(!find->FindNext());
        QCOMPARE(told, QStringList{QStringLiteral("No files found")});
    }

private slots:
    void digitalMediaKeepsOnlyPicturesAndMedia() {
        ChooseMode(kModeMedia);
        int row = -1;
        IListModel* model = Home()->Model();
        // The carving image's own row (a disk row: the image has no file system).
        for (int r = 0; r < model->GetRowCount(); ++r) {
            if (model->IsGroupRow(r)) {
                ++row;
                if (row == 3) {
                    row = r;
                    break;
                }
            }
        }
        QVERIFY(row >= 0);
        ClickScan(row);
        CDRFileBrowserPage* browser = WaitForBrowser(1);
        QVERIFY(browser != nullptr);
        QVERIFY(CountFiles(browser->Root()) > 0);
        // Every file listed has an extension of a selected type (pictures, audio and video).
        const std::vector<int> selected = raw::SelectedTypeCodes(frame_->Controller()->Options());
        int checked = 0;
        WalkDepthFirst(browser->Root(), [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            if (f != nullptr && (f->GetAttributes() & 0x10) == 0) {
                const int type = FileTypeOfName(f->GetName());
                if (std::find(selected.begin(), selected.end(), type) == selected.end()) {
                    qWarning("not a picture or audio/video file: %s", qPrintable(QString::fromStdU16String(f->GetName())));
                    checked = -1;
                    return false;
                }
                ++checked;
            }
            return true;
        });
        QVERIFY(checked > 0);
        Shot(frame_, QStringLiteral("browser-media"));
        // A JPEG opens on the Picture tab; the type tree lists the pictures.
        CFileNode* jpeg = nullptr;
        WalkDepthFirst(browser->Root(), [&](CFileNode* node) {
            IFileProperties* f = node->GetFoundFile();
            if (f != nullptr && !f->IsFolder() && QString::fromUtf16(f->GetName()).endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) {
                jpeg = node;
                return false;
            }
            return true;
        });
        QVERIFY(jpeg != nullptr);
        QTreeView* types = browser->TypeTree();
        types->setCurrentIndex(types->model()->index(0, 0)); // Graphics
        const int jpegRow = RowNamed(browser, QString::fromUtf16(jpeg->GetFoundFile()->GetName()));
        QVERIFY(jpegRow >= 0);
        Preview(browser, jpegRow, [this](DRFilePreviewDlg* d) {
            QCOMPARE(d->Tabs()->currentIndex(), 2);
            QVERIFY(d->PictureView()->HasPicture());
            Shot(d, QStringLiteral("preview-picture"));
        });
        SearchAndFind(browser);
        BackToHome();
    }

    void cancelDuringAScanStopsWithinASecond() {
        ChooseMode(kModePartition);
        IListModel* model = Home()->Model();
        const int row = 4; // the large empty disk
        QVERIFY(row >= 0);
        QPointer<CIntelligentSearchingDialog> dialog;
        QElapsedTimer cancelClock;
        bool answered = false;
        bool minimisedAndRestored = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (dialog == nullptr) {
                dialog = frame_->findChild<CIntelligentSearchingDialog*>();
                if (dialog != nullptr) {
                    QTimer::singleShot(1500, this, [&] {
                        if (dialog == nullptr) return;
                        Shot(dialog, QStringLiteral("scan-dialog"));
                        // Minimising the dialog hides it and minimises the window; restoring
                        // the window brings the dialog back, usable, over the pages the scan
                        // keeps disabled.
                        dialog->setWindowState(dialog->windowState() | Qt::WindowMinimized);
                        QVERIFY(!dialog->isVisible());
                        QVERIFY(frame_->isMinimized());
                        QCOMPARE(frame_->HiddenProgressWindow(), dialog.data());
                        frame_->showNormal();
                        QVERIFY(dialog->isVisible());
                        QVERIFY(!dialog->isMinimized());
                        QVERIFY(dialog->isEnabled());
                        QVERIFY(!frame_->Pages()->isEnabled());
                        minimisedAndRestored = true;
                        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
                        QVERIFY(cancel != nullptr);
                        QTimer::singleShot(0, cancel, &QPushButton::click);
                    });
                }
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box != nullptr && !answered) {
                answered = true;
                QCOMPARE(box->text(), QStringLiteral("Do you want to stop scanning?"));
                cancelClock.start();
                box->button(QMessageBox::Yes)->click();
            }
        });
        watcher.start(20);
        ClickScan(row);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog == nullptr || !dialog->isVisible(), 5000);
        const qint64 stopped = cancelClock.elapsed();
        watcher.stop();
        qInfo("scan stopped %lld ms after Cancel was answered", static_cast<long long>(stopped));
        QVERIFY2(stopped < 1000, "the scan did not stop within one second");
        QVERIFY(minimisedAndRestored);
        // The home page is usable again.
        QCOMPARE(frame_->Controller()->PageCount(), 1);
        QVERIFY(frame_->Pages()->isEnabled());
        ChooseMode(kModeDeleted);
    }

    void aVolumeThatFailsEveryReadGivesABox() {
        ChooseMode(kModeDeleted);
        QVERIFY(QFile::resize(gone_, 0)); // the listed volume's image is emptied
        BoxAnswerer ok(QMessageBox::Ok);
        ClickScan(2);
        QTRY_VERIFY_WITH_TIMEOUT(!ok.texts.isEmpty(), 30000);
        QVERIFY2(ok.texts.first().startsWith(QStringLiteral("The drive cannot be read")), qPrintable(ok.texts.first()));
        QCOMPARE(frame_->Controller()->PageCount(), 1);
        QVERIFY(frame_->Pages()->isEnabled());
    }

    // The language link's menu: a chosen language rebuilds the home page in it (and is kept
    // for the next start); English again afterwards.
    void languageMenuRebuildsTheHomePage() {
        struct TestApp : CDataRecUIApp {
            const CDRConfig& GetConfig() override { return GetDRConfig(); }
        } app;
        const QString englishName = Home()->ModeButton(kModeDeleted)->text();
        auto choose = [this](const QString& language) {
            CDRPageHome2* before = Home();
            CHeadBar* bar = before->HeadBar();
            QVERIFY(!bar->LanguageRect().isEmpty());
            bool picked = false;
            QTimer::singleShot(300, this, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                for (QAction* a : menu->actions()) {
                    if (a->text() == language) {
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                        picked = true;
                        return;
                    }
                }
            });
            // The press opens the menu; choosing replaces the page (and its head bar), so no
            // release is sent to the old bar.
            const QPoint at = bar->LanguageRect().center();
            QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(bar, &press);
            QVERIFY(picked);
            QTRY_VERIFY(Home() != before);
            QCOMPARE(frame_->Controller()->PageCount(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(Home()->Model() != nullptr && Home()->Model()->GetRowCount() > 0, 30000);
        };
        choose(QStringLiteral("Deutsch"));
        const QString germanName = Home()->ModeButton(kModeDeleted)->text();
        QVERIFY2(germanName != englishName, qPrintable(germanName));
        QCOMPARE(germanName, CDRRecModeController::GetModeName(kModeDeleted));
        QCOMPARE(Home()->HeadBar()->LanguageText(), QStringLiteral("Deutsch"));
        Shot(frame_, QStringLiteral("home-page-deutsch"));
        choose(QStringLiteral("English"));
        QCOMPARE(Home()->ModeButton(kModeDeleted)->text(), englishName);
    }

    // Last: closing the window while a scan runs asks, stops the scan and closes the window.
    void closingDuringAScanStopsItAndCloses() {
        ChooseMode(kModePartition);
        bool closed = false;
        bool answered = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (!closed && frame_->findChild<CIntelligentSearchingDialog*>() != nullptr) {
                closed = true;
                QTimer::singleShot(300, frame_, [this] { frame_->close(); });
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box != nullptr && !answered) {
                answered = true;
                box->button(QMessageBox::Yes)->click();
            }
        });
        watcher.start(20);
        ClickScan(4);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!frame_->isVisible(), 5000);
        watcher.stop();
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
