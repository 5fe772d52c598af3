// "Create Disk Image..." on a drive row of the home page, through the real main window: the
// fixture disk is an image read with its map (so some of its sectors fail as on a failing
// disk); the row's menu opens the image dialog, Start runs the imaging under its progress
// dialog and the result box names what could not be read. Checked: the image holds every
// readable sector and zeros in the others, its map lists exactly the unreadable sectors, the
// destination refusals show their boxes and leave the dialog open, and the progress dialog
// shows what the imaging reports.

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <set>

#include "partitions/RegisterVolumeProbes.h"
#include "storage/RescueMap.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRPageHome2.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CImagingDlg.h"
#include "ui/IListModel.h"
#include "ui/SizeFormat.h"
#include "ui/UiCommands.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsImaging.h"

namespace {

constexpr int kSectors = 16384; // an 8 MiB disk
const std::set<uint64_t> kBadSectors = {0, 100, 101, 102, 103, 9000, kSectors - 1};

QByteArray DiskBytes() {
    QByteArray out(kSectors * 512, '\0');
    uint32_t seed = 12345;
    for (int i = 0; i < out.size(); ++i) {
        // Runs of zeros among the data, as on a real disk.
        if ((i / 65536) % 3 == 2) {
            continue;
        }
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// The map of the fixture: every sector finished but the bad ones.
QByteArray FixtureMap() {
    rescue::RescueMap map(uint64_t {kSectors} * 512);
    map.Mark(0, uint64_t {kSectors} * 512, '+');
    for (uint64_t s : kBadSectors) {
        map.Mark(s * 512, 512, '-');
    }
    map.currentStatus = '+';
    return QByteArray::fromStdString(map.Format());
}

// Answers the windows that come up: the row menu (its "Create Disk Image..."), the image
// dialog (through `onDialog`, once) and message boxes (their texts recorded, then OK).
class Driver : public QObject {
public:
    Driver() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(20);
    }
    std::function<void(CCreateImageDlg*)> onDialog;
    QStringList boxes;
    QStringList menus;

private:
    void Poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) {
                menus << a->text();
                if (a->objectName() == QLatin1String("createImageAction")) {
                    QTimer::singleShot(0, menu, [menu, a] {
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                    });
                }
            }
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (auto* dialog = qobject_cast<CCreateImageDlg*>(modal); dialog != nullptr && onDialog) {
            auto handler = onDialog;
            onDialog = nullptr;
            QTimer::singleShot(0, dialog, [handler, dialog] { handler(dialog); });
        }
    }
    QTimer timer_;
};

// Works the same windows with the keyboard alone: in the row menu Down until "Create Disk
// Image..." is active, then Return; in the image dialog the path typed into the field that has
// the focus, then Return (Start is the default button); message boxes Return.
class KeyboardDriver : public QObject {
public:
    explicit KeyboardDriver(QString path, QString shots) : path_(std::move(path)), shots_(std::move(shots)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(20);
    }
    QStringList boxes;
    bool typedIntoPathField = false;
    int menusToDismiss = 0; // the first menus that come are closed with Escape
    int menusDismissed = 0;

private:
    void Poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (menusDismissed < menusToDismiss) {
                if (!closing_) {
                    closing_ = true;
                    QTimer::singleShot(0, menu, [this, menu] {
                        QTest::keyClick(menu, Qt::Key_Escape);
                        ++menusDismissed;
                        closing_ = false;
                    });
                }
                return;
            }
            QAction* active = menu->activeAction();
            if (active != nullptr && active->objectName() == QLatin1String("createImageAction")) {
                QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
            } else if (++menuSteps_ <= 10) {
                QTest::keyClick(menu, Qt::Key_Down);
            }
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Return); });
            return;
        }
        auto* dialog = qobject_cast<CCreateImageDlg*>(modal);
        if (dialog == nullptr || typed_ || QApplication::focusWidget() == nullptr) {
            return;
        }
        typed_ = true;
        QTimer::singleShot(0, dialog, [this, dialog] {
            QWidget* focus = QApplication::focusWidget();
            typedIntoPathField = focus == dialog->PathEdit();
            QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focus, path_);
            if (!shots_.isEmpty()) {
                dialog->grab().save(shots_ + QStringLiteral("/createImageDialog.png"));
            }
            QTest::keyClick(focus, Qt::Key_Return);
        });
    }
    QTimer timer_;
    QString path_;
    QString shots_;
    int menuSteps_ = 0;
    bool typed_ = false;
    bool closing_ = false;
};

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ImagingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings_;
    QString work_;
    QString disk_;
    QByteArray bytes_;
    CDRMainFrame* frame_ = nullptr;

    CDRPageHome2* Home() const { return static_cast<CDRPageHome2*>(frame_->Controller()->BottomPage()); }

    // Opens the row menu of the fixture disk in Partition Recovery's disk list.
    void OpenRowMenu() {
        Home()->OnCommand(ui::kCmdModePartition);
        QTRY_VERIFY(Home()->Model() != nullptr && Home()->Model()->GetRowCount() == 1);
        emit Home()->List()->contextMenuRequested(0, Home()->List()->mapToGlobal(QPoint(40, 40)));
    }

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", settings_.path().toUtf8());
        work_ = QStringLiteral(REKVORA_BINARY_DIR "/tests-tmp/imaging");
        QDir(work_).removeRecursively();
        QVERIFY(QDir().mkpath(work_));
        bytes_ = DiskBytes();
        disk_ = work_ + QStringLiteral("/failing.img");
        QFile disk(disk_);
        QVERIFY(disk.open(QIODevice::WriteOnly));
        QCOMPARE(disk.write(bytes_), bytes_.size());
        disk.close();
        QFile map(work_ + QStringLiteral("/failing.map"));
        QVERIFY(map.open(QIODevice::WriteOnly));
        map.write(FixtureMap());
        map.close();
        qputenv("REKVORA_DISKS", disk_.toUtf8());
        frame_ = new CDRMainFrame(MakeVolumeRegistry());
        frame_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame_));
        frame_->CreateHomePage();
        // The first start loads the drives and selects Full Recovery.
        QTRY_VERIFY_WITH_TIMEOUT(Home() != nullptr && Home()->ModeButton(kModeFull)->isChecked(), 30000);
    }

    void cleanupTestCase() { delete frame_; }

    void refusedDestinationsKeepTheDialogOpen_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("text");
        QTest::newRow("missing folder") << QStringLiteral("/missing-folder/x.img") << int {ui::IDS_IM_DEST_NO_FOLDER};
        QTest::newRow("the source itself") << QStringLiteral("failing.img") << int {ui::IDS_IM_DEST_IS_SOURCE};
    }
    void refusedDestinationsKeepTheDialogOpen() {
        QFETCH(QString, path);
        QFETCH(int, text);
        const QString full = path.startsWith(QLatin1Char('/')) ? path : work_ + QLatin1Char('/') + path;
        Driver driver;
        bool stillOpen = false;
        driver.onDialog = [&](CCreateImageDlg* dialog) {
            dialog->PathEdit()->setText(full);
            dialog->StartButton()->click(); // the refusal box comes and goes inside this click
            stillOpen = dialog->isVisible();
            dialog->reject();
        };
        OpenRowMenu();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes, QStringList {ui::UiText(text)}, 20000);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(stillOpen);
        QVERIFY(driver.menus.contains(ui::UiText(ui::IDS_IM_MENU_CREATE)));
        QVERIFY(!QFile::exists(work_ + QStringLiteral("/x.map")));
    }

    void imagesTheDiskThroughTheDialog() {
        const QString image = work_ + QStringLiteral("/copy.img");
        Driver driver;
        QString shownMap;
        driver.onDialog = [&](CCreateImageDlg* dialog) {
            dialog->PathEdit()->setText(image);
            dialog->RetriesBox()->setValue(1);
            shownMap = dialog->findChild<QLabel*>(QStringLiteral("mapPath"))->text();
            dialog->StartButton()->click();
        };
        OpenRowMenu();
        const QString expected = ui::UiText(ui::IDS_IM_DONE_BAD).arg(ui::FormatSize(kBadSectors.size() * 512));
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes, QStringList {expected}, 60000);
        QCOMPARE(shownMap, work_ + QStringLiteral("/copy.map"));

        QByteArray want = bytes_;
        for (uint64_t s : kBadSectors) {
            want.replace(static_cast<qsizetype>(s * 512), 512, QByteArray(512, '\0'));
        }
        QVERIFY(ReadFile(image) == want);
        rescue::RescueMap map;
        std::string error;
        QVERIFY2(map.Load((work_ + QStringLiteral("/copy.map")).toStdString(), &error), error.c_str());
        std::set<uint64_t> bad;
        for (const auto& b : map.Blocks()) {
            QVERIFY(b.status == '+' || b.status == '-');
            for (uint64_t p = b.position; b.status == '-' && p < b.position + b.size; p += 512) {
                bad.insert(p / 512);
            }
        }
        QVERIFY(bad == kBadSectors);
        QCOMPARE(map.currentStatus, '+');
    }

    // The Menu key and Shift+F10 open the row menu of the current row; the whole imaging is
    // then driven with the keyboard alone.
    void imagesTheDiskWithTheKeyboardAlone() {
        Home()->OnCommand(ui::kCmdModePartition);
        QTRY_VERIFY(Home()->Model() != nullptr && Home()->Model()->GetRowCount() == 1);
        CDiskListCtrl* list = Home()->List();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE(list->CurrentRow(), 0);

        const QString image = work_ + QStringLiteral("/keyboard.img");
        KeyboardDriver driver(image, qEnvironmentVariable("REKVORA_SCREENSHOT_DIR"));
        // The Menu key: its context event may point anywhere, even below the last row. The menu
        // that comes is closed with Escape.
        driver.menusToDismiss = 1;
        QTimer::singleShot(0, list, [list] {
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, list->viewport()->height() - 2));
            QApplication::sendEvent(list->viewport(), &menuKey);
        });
        QTRY_COMPARE_WITH_TIMEOUT(driver.menusDismissed, 1, 20000);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

        // Shift+F10, then the whole imaging from the keyboard.
        QTimer::singleShot(0, list, [list] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); });
        const QString expected = ui::UiText(ui::IDS_IM_DONE_BAD).arg(ui::FormatSize(kBadSectors.size() * 512));
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes, QStringList {expected}, 60000);
        QVERIFY(driver.typedIntoPathField);
        QByteArray want = bytes_;
        for (uint64_t s : kBadSectors) {
            want.replace(static_cast<qsizetype>(s * 512), 512, QByteArray(512, '\0'));
        }
        QVERIFY(ReadFile(image) == want);
    }

    void progressDialogShowsWhatTheImagingReports() {
        CImagingProgressDlg dialog(frame_);
        QCOMPARE(dialog.ValueText(QStringLiteral("rate")), ui::UiText(ui::IDS_CALCULATING));
        imaging::ImagingProgress p;
        p.phase = imaging::ImagingPhase::kScraping;
        p.total = 8u << 20;
        p.rescued = 6u << 20;
        p.nonTried = 1u << 20;
        p.nonScraped = 1024;
        p.badBytes = 1536;
        p.badAreas = 3;
        p.currentRate = 2u << 20;
        p.haveSlowest = true;
        p.slowestRate = 1u << 10;
        p.slowestPosition = 5u << 20;
        p.secondsLeft = 3725;
        dialog.OnProgress(p);
        dialog.Refresh();
        QCOMPARE(dialog.ValueText(QStringLiteral("phase")), ui::UiText(ui::IDS_IM_PHASE_SCRAPING));
        QCOMPARE(dialog.ValueText(QStringLiteral("rescued")), ui::FormatSize(6u << 20) + QStringLiteral(" / ") + ui::FormatSize(8u << 20));
        QCOMPARE(dialog.ValueText(QStringLiteral("bad")), ui::UiText(ui::IDS_IM_BAD_AREAS_VALUE).arg(3).arg(ui::FormatSize(2560)));
        QCOMPARE(dialog.ValueText(QStringLiteral("rate")), ui::FormatSize(2u << 20) + QStringLiteral("/s"));
        QCOMPARE(dialog.ValueText(QStringLiteral("slowest")),
                 ui::UiText(ui::IDS_IM_SLOWEST_VALUE).arg(ui::FormatSize(1024), ui::FormatSize(5u << 20)));
        QCOMPARE(dialog.ValueText(QStringLiteral("left")), QStringLiteral("01:02:05"));
        if (const QString shots = qEnvironmentVariable("REKVORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.grab().save(shots + QStringLiteral("/imagingProgressDialog.png"));
        }
    }
};

QTEST_MAIN(ImagingTest)
#include "tst_imaging.moc"
