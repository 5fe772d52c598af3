// The real `rekvora` executable in its three modes, on the offscreen platform: the supervisor
// starts the worker, whose window is captured (REKVORA_SCREENSHOT) before it closes; "-report"
// shows its dialog; any other argument is refused and logged.

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the built program as a child process, one test per mode, inside a private temporary folder
// that initTestCase prepares before any test runs.
class ProgramTest : public QObject {
    Q_OBJECT

private:
    // Holds the runtime folder, the disk image and the log that the program writes to its working
    // directory; it is removed together with the test object.
    QTemporaryDir dir_;

    // Starts from this process's own environment, so the paths and library settings carry over to
    // the child; an empty shot leaves REKVORA_SCREENSHOT unset, and the program then takes no
    // capture.
    QProcessEnvironment Environment(const QString& shot) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Qt expects the runtime folder to belong to the user with mode 0700, and initTestCase
        // creates it with exactly those rights.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        // A readable disk source, so that the rights check passes without root too.
        env.insert(QStringLiteral("REKVORA_DISKS"), dir_.filePath(QStringLiteral("disk.img")));
        if (!shot.isEmpty()) {
            env.insert(QStringLiteral("REKVORA_SCREENSHOT"), shot);
        }
        return env;
    }

    // Returns the exit code of a normal exit and -2 for a crash. It returns -1 when the program
    // has not ended within 60 s; the program is then killed and reaped first, so no child outlives
    // the test.
    int RunProgram(const QStringList& args, const QString& shot) {
        QProcess process;
        process.setProcessEnvironment(Environment(shot));
        process.setWorkingDirectory(dir_.path());
        process.start(QStringLiteral(REKVORA_PROGRAM), args);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("run")));
        QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile disk(dir_.filePath(QStringLiteral("disk.img")));
        QVERIFY(disk.open(QIODevice::WriteOnly));
        // 4096 zero bytes give the disk source a readable, non-empty size.
        disk.write(QByteArray(4096, '\0'));
    }

    void supervisorStartsTheWorkerWhoseWindowIsShown() {
        const QString shot = dir_.filePath(QStringLiteral("window.png"));
        QCOMPARE(RunProgram({}, shot), 0);
        QImage image(shot);
        QVERIFY2(!image.isNull(), "the worker's window was not captured");
        // 970 by 680 is the size expected for the worker's main window.
        QCOMPARE(image.size(), QSize(970, 680));
    }

    void reportModeShowsItsDialog() {
        const QString shot = dir_.filePath(QStringLiteral("report.png"));
        QCOMPARE(RunProgram({QStringLiteral("-report")}, shot), 0);
        QVERIFY(!QImage(shot).isNull());
    }

    void otherArgumentsAreRefusedAndLogged() {
        QCOMPARE(RunProgram({QStringLiteral("-Run")}, QString()), 2);
        // The log lands in the working directory, which RunProgram sets to the temporary folder.
        QFile log(dir_.filePath(QStringLiteral("DefaultLog.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("Invlidate command line param.\r\n"));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
