// The progress dialogs' arithmetic and behaviour: the progress scale of a range, the 301 ms
// report clock, the time texts and estimate, the build dialog driven from a worker thread,
// and the size format shown in every list.

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>
#include <thread>

#include "ui/CDRMainFrame.h"
#include "ui/CProgressDialogs.h"
#include "ui/SizeFormat.h"
#include "ui/WorkerRun.h"

// Calls the dialog helpers directly. It drives the dialogs from a background thread through
// RunWithEventLoop, and their updates reach the widgets only through the event loop, which is why
// the checks use QTRY.
class ProgressTest : public QObject {
    Q_OBJECT

private slots:
    void scaleOfARange_data() {
        QTest::addColumn<qint64>("range");
        QTest::addColumn<qint64>("scale");
        // The rows mark the steps of the scale. Up to 1000 the scale is 1, from 1001 to 10009 it
        // is 10, and 10010 already needs 100; a negative range falls back to 1.
        QTest::newRow("negative") << qint64{-5} << qint64{1};
        QTest::newRow("1000") << qint64{1000} << qint64{1};
        QTest::newRow("1001") << qint64{1001} << qint64{10};
        QTest::newRow("10009") << qint64{10009} << qint64{10};
        QTest::newRow("10010") << qint64{10010} << qint64{100};
        // About 11.2 million units, the chunk count of 64 GiB, need a scale of 100000.
        QTest::newRow("64 GiB of chunks") << qint64{11184811} << qint64{100000};
    }
    void scaleOfARange() {
        QFETCH(qint64, range);
        QFETCH(qint64, scale);
        QCOMPARE(ui::ProgressScale(range), scale);
    }

    void timeTextsAndEstimate() {
        QCOMPARE(ui::ScanTimeText(0), QStringLiteral("0:0:0"));
        QCOMPARE(ui::ScanTimeText(3 * 3600 + 7 * 60 + 5), QStringLiteral("3:7:5"));
        QCOMPARE(ui::BuildTimeText(0), QStringLiteral("00:00:00"));
        // The build text pads to two digits and does not wrap hours at 24: 27 h 1 min 1 s gives
        // 27:01:01. The scan text pads nothing.
        QCOMPARE(ui::BuildTimeText(27 * 3600 + 61), QStringLiteral("27:01:01"));
        // 250 of 1000 done in 10 s: 30 s left, computed in whole numbers.
        QCOMPARE(ui::EstimateRemainingMs(1000, 250, 10000), qint64{30000});
        // 997 items remain. The expected value uses 10 for 1050 ms, so the partial 50 ms is
        // dropped: 997*10 = 9970, divided by 3 gives 3323, and times 100 gives 332300 ms.
        QCOMPARE(ui::EstimateRemainingMs(1000, 3, 1050), qint64{(997 * 10) / 3 * 100});
        // With nothing done there is no rate, and -1 means no estimate.
        QCOMPARE(ui::EstimateRemainingMs(1000, 0, 1000), qint64{-1});
    }

    void reportsCloserThan301MsAreDropped() {
        // The clock is shared by the progress dialogs, so each test resets it before counting.
        ui::ResetProgressClock();
        QVERIFY(!ui::AcceptProgressReport()); // the first report starts the clock
        QTest::qWait(100);
        QVERIFY(!ui::AcceptProgressReport());
        QTest::qWait(260);
        // About 360 ms after the first report, the 301 ms gap has passed. The report right after
        // it is refused, so an accepted report restarts the interval.
        QVERIFY(ui::AcceptProgressReport());
        QVERIFY(!ui::AcceptProgressReport());
    }

    void scanDialogFollowsTheWorkerAndCancels() {
        CDRMainFrame frame {VolumeRegistry {}};
        CIntelligentSearchingDialog dialog(&frame, true);
        dialog.show();
        ui::ResetProgressClock();
        // The lambda runs on another thread, as a scan does. The 320 ms sleep lets the second
        // position clear the 301 ms gap, so it is not dropped.
        ui::RunWithEventLoop([&] {
            dialog.SetRange(0, 20000); // scale 100: the bar runs to 200
            dialog.SetPosition(1);     // starts the clock, ignored
            std::this_thread::sleep_for(std::chrono::milliseconds(320));
            dialog.SetPosition(10000);
        });
        QTRY_COMPARE(dialog.BarMaximum(), 200);
        // 10000 out of a range scaled by 100 puts the bar at 100 of 200.
        QTRY_COMPARE(dialog.BarValue(), 100);
        QVERIFY(dialog.IsCancelled() == 0);
        // No answered with No leaves the scan running; Yes sets the flag.
        QTimer::singleShot(50, [] {
            // AskCancel shows a modal box and blocks; this timer fires inside that box's event
            // loop and answers it.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::No)->click();
        });
        QVERIFY(!dialog.AskCancel());
        QCOMPARE(dialog.IsCancelled(), 0);
        QTimer::singleShot(50, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(dialog.AskCancel());
        QVERIFY(dialog.IsCancelled() != 0);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Cancelling..."));
    }

    void buildDialogFromAWorkerThread() {
        CDRMainFrame frame {VolumeRegistry {}};
        CBuildDirectoryDlg dialog(&frame, false);
        dialog.show();
        // The callback turns the worker thread's calls into updates of the dialog.
        CDIRBuildCallback callback(&dialog);
        int answer = 1;
        ui::RunWithEventLoop([&] {
            answer = callback.BeginPhase(u"Reading the volume", 1000);
            for (int i = 0; i < 1000; ++i) {
                callback.Step(1);
            }
        });
        // A 0 from BeginPhase lets the build go on.
        QCOMPARE(answer, 0);
        QTRY_COMPARE(dialog.StatusText(), QStringLiteral("Reading the volume"));
        // A build shorter than 500 ms keeps "00:00:00".
        QCOMPARE(dialog.ElapsedText(), QStringLiteral("00:00:00"));
        QCOMPARE(callback.GetString(209), std::u16string(u"Root"));
    }

    void sizeFormat_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        // Sizes show four significant digits. 1536 is 1.5 KB and shows as 1.500KB, 51200 shows as
        // 50.00KB, and 500107862016 bytes are 465.76 GiB and show as 465.8GB. Zero keeps three
        // decimals, while 1023 B and 2048 TB already have four digits and show no decimals.
        QTest::newRow("0") << quint64{0} << QStringLiteral("0.000B");
        QTest::newRow("1023") << quint64{1023} << QStringLiteral("1023B");
        QTest::newRow("1.5K") << quint64{1536} << QStringLiteral("1.500KB");
        QTest::newRow("50K") << quint64{51200} << QStringLiteral("50.00KB");
        QTest::newRow("500G") << quint64{500107862016} << QStringLiteral("465.8GB");
        QTest::newRow("3T") << quint64{3298534883328} << QStringLiteral("3.000TB");
        QTest::newRow("2048T") << (quint64{2048} << 40) << QStringLiteral("2048TB");
    }
    void sizeFormat() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ui::FormatSize(bytes), text);
    }
};

QTEST_MAIN(ProgressTest)
#include "tst_progress.moc"
