// The real main window driven like a person uses it, over fixture images named through
// REKVORA_DISKS: Deleted Recovery of an NTFS and a FAT32 volume, Full Recovery of a volume
// whose boot sector is gone, Digital Media Recovery of the carving image, and Cancel during a
// scan. Message boxes are answered as a person would. With REKVORA_SCREENSHOT_DIR set, the
// pages and dialogs are saved as PNGs on the way (`make screenshots`).

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <functional>

#include "app/ScanSettings.h"
#include "partitions/MediaFlow.h"
#include "partitions/RegisterVolumeProbes.h"
#include "raw/RawFileTypes.h"
#include "scan/FileTree.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRPageHome2.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CProgressDialogs.h"
#include "ui/IListModel.h"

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
    QString ntfs_, fat32_, lostMbr_, carving_, big_, gone_;
    QString shots_;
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

private slots:
    void initTestCase() {
        const bool require = qEnvironmentVariableIntValue("REKVORA_REQUIRE_FIXTURES") == 1;
        bool skip = false;
        const QString ntfs = BuildFixture(QStringLiteral("make_ntfs_images.sh"), {QStringLiteral("small")}, skip);
        const QString fat = BuildFixture(QStringLiteral("make_fat_images.sh"), {}, skip,
                                         QStringLiteral(REKVORA_BINARY_DIR "/fixtures/fat-mainwindow"));
        const QString full = BuildFixture(QStringLiteral("make_fullscan_images.sh"), {}, skip);
        const QString carving = BuildFixture(QStringLiteral("make_carving_image.sh"), {}, skip);
        if (ntfs.isEmpty() || fat.isEmpty() || full.isEmpty() || carving.isEmpty()) {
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
        qputenv("REKVORA_DISKS",
                (QStringList{ntfs_, fat32_, lostMbr_, carving_, big_, gone_}.join(QLatin1Char(':'))).toUtf8());
        shots_ = qEnvironmentVariable("REKVORA_SCREENSHOT_DIR");

        RegisterFileSystemProbes();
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
        frame_ = new CDRMainFrame;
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
        CDRFileBrowserPage* browser = WaitForBrowser(1);
        QVERIFY(browser != nullptr);
        QVERIFY(CountFiles(browser->Root()) > 0);
        BackToHome();
        // Partition Recovery of the disk whose partition table is gone (the third disk): the
        // lost NTFS partitions are found and their files listed.
        ChooseMode(kModePartition);
        ClickScan(2);
        browser = WaitForBrowser(1);
        QVERIFY(browser != nullptr);
        QVERIFY(CountFiles(browser->Root()) > 0);
        Shot(frame_, QStringLiteral("browser-partition"));
        BackToHome();
    }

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
        const std::vector<int> selected = raw::SelectedTypeCodes(GetScanSettings());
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
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (dialog == nullptr) {
                dialog = frame_->findChild<CIntelligentSearchingDialog*>();
                if (dialog != nullptr) {
                    QTimer::singleShot(1500, this, [&] {
                        if (dialog == nullptr) return;
                        Shot(dialog, QStringLiteral("scan-dialog"));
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
