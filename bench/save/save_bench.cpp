// Saving and preview through the desktop program's own dialogs, over an NTFS image file whose
// tree is built by the NTFS directory builder (not measured). Run by bench/save_bench.sh under
// QT_QPA_PLATFORM=offscreen.
//
//   save_bench --save IMAGE DEST
//       Checks the folder "save" of the volume and runs Recover (7003) of the file browser in a
//       main window: the destination dialog gets DEST and OK, the saving dialog runs the
//       recovery writer on its worker thread, the result dialog ends it. Prints the time from OK
//       to the result dialog ("save: S s"), the writer's figures and the result dialog's text.
//   save_bench --preview IMAGE PATH
//       Opens the file PATH of the volume in the preview (the read on the worker thread, then
//       the dialog): time to the first painted frame of the text view (limit 1 s), then the
//       longest event-loop stall while the text view and the hex view scroll, by a fast drag and
//       by jumps across the whole file (limit 50 ms). Exits 1 when a limit is exceeded.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStackedWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <string>

#include "ntfs/CNTFSDirectoryBuilder.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "storage/CImageFileDev.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/UiCommands.h"
#include "ui/preview/DRFilePreviewDlg.h"
#include "ui/preview/DRHexViewer.h"
#include "ui/preview/DRTextViewer.h"
#include "ui/save/CRecoveringDlg.h"
#include "ui/save/CSaveCompleteDlg.h"
#include "ui/save/CSelPathSaveFilesDlg.h"

namespace {

double ThreadCpu() {
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpu() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The child of `folder` named `name`, or null.
CFileNode* Child(CFileNode* folder, const std::u16string& name) {
    for (CFileNode* c = folder != nullptr ? folder->GetFirstChild() : nullptr; c != nullptr; c = c->GetNextSibling()) {
        const char16_t* n = c->GetFoundFile() != nullptr ? c->GetFoundFile()->GetName() : nullptr;
        if (n != nullptr && name == n) {
            return c;
        }
    }
    return nullptr;
}

// The node at `path` ("/a/b") below the volume node under "Root".
CFileNode* Find(CFileNode* root, const QString& path) {
    CFileNode* node = root->GetFirstChild();
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        node = Child(node, part.toStdU16String());
    }
    return node;
}

struct Session {
    CImageFileDev device;
    CDRMainFrame* frame = nullptr;
    CDRFileBrowserPage* page = nullptr;
    CFileNode* root = nullptr;

    explicit Session(const std::string& image) : device(image) {}
    ~Session() { delete frame; }

    bool Open() {
        if (!device.IsOpen()) {
            std::fprintf(stderr, "save_bench: cannot open the image\n");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        CNullDIRBuildCallback callback;
        VolumeTree volume = BuildKnownNTFSVolume(0, device, callback);
        if (volume == nullptr) {
            std::fprintf(stderr, "save_bench: the NTFS builder gives no tree\n");
            return false;
        }
        TreeHandle tree(MakeRootAbove(volume.release()));
        root = tree.get();
        std::printf("tree built in %.2f s (not measured)\n", static_cast<double>(clock.elapsed()) / 1000.0);
        frame = new CDRMainFrame(VolumeRegistry {});
        frame->resize(1000, 720);
        frame->show();
        page = new CDRFileBrowserPage(frame->Controller(), static_cast<QWidget*>(frame->Pages()), std::move(tree), &device,
                                      nullptr);
        frame->Controller()->PushPage(page);
        QApplication::processEvents();
        return true;
    }
};

// Answers the modal windows of the save: the destination dialog gets `dest` and OK (the clock
// starts), the result dialog stops the clock and is closed; a message box is a failure.
int RunSave(const std::string& image, const QString& dest) {
    Session s(image);
    if (!s.Open()) {
        return 1;
    }
    CFileNode* save = Find(s.root, QStringLiteral("/save"));
    if (save == nullptr) {
        std::fprintf(stderr, "save_bench: the volume has no folder \"save\"\n");
        return 1;
    }
    CollectStatistics(s.root, kUnchecked);
    const FileStatistics checked = CollectStatistics(save, kChecked);
    UpdateFolderCheckStates(s.root);
    static_cast<CFileSystemNode*>(s.root)->UpdateStatistics();
    std::printf("checked: %llu files, %llu bytes\n", static_cast<unsigned long long>(checked.files),
                static_cast<unsigned long long>(checked.bytes));

    QElapsedTimer clock;
    double cpu0 = 0;
    double seconds = -1;
    double cpu = 0;
    QString title, body, box;
    bool selected = false;
    int savingSeen = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* m = qobject_cast<QMessageBox*>(modal)) {
            box = m->text();
            m->buttons().first()->click();
            return;
        }
        if (auto* select = qobject_cast<CSelPathSaveFilesDlg*>(modal); select != nullptr && !selected &&
                                                                         select->isVisible()) {
            selected = true;
            // Outside this slot: the save's nested event loops must let this timer fire again.
            QTimer::singleShot(0, select, [&, select] {
                select->SetPath(dest);
                clock.start();
                cpu0 = ProcessCpu();
                select->OkButton()->click();
            });
            return;
        }
        if (auto* result = qobject_cast<CSaveCompleteDlg*>(modal)) {
            if (seconds < 0) {
                seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                cpu = ProcessCpu() - cpu0;
                title = result->TitleText();
                body = result->BodyText();
            }
            result->OkButton()->click();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* saving = qobject_cast<CRecoveringDlg*>(w); saving != nullptr && saving->isVisible()) {
                ++savingSeen;
            }
        }
    });
    driver.start(5);
    s.page->OnCommand(ui::kCmdNext);
    driver.stop();
    if (!box.isEmpty()) {
        std::printf("message box: %s\n", qPrintable(box));
    }
    if (seconds < 0) {
        std::printf("save_bench: the save did not reach the result dialog\n");
        return 1;
    }
    std::printf("save: %.3f s from OK to the result dialog (process CPU %.2f s, the saving dialog seen on %d polls)\n",
                seconds, cpu, savingSeen);
    std::printf("saved: %s / %s\n", qPrintable(title), qPrintable(QString(body).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return title == QStringLiteral("Saving is completed.") && box.isEmpty() ? 0 : 1;
}

// Minor page faults of the calling thread so far.
long ThreadFaults() {
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct ScrollResult {
    int steps = 0;
    double stallMs = 0;    // the longest gap between two turns of the event loop (wall clock)
    double cpuMs = 0;      // the most UI-thread CPU between two turns
    long cpuGapFaults = 0; // page faults of the UI thread during that gap
    int over50 = 0;        // gaps longer than 50 ms (wall clock)
};

// Turns of the event loop while `move` runs every 16 ms for `durationMs`.
ScrollResult Scroll(QAbstractScrollArea* area, int durationMs, const std::function<void(QScrollBar*)>& move) {
    ScrollResult r;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    double lastCpu = ThreadCpu();
    long lastFaults = ThreadFaults();
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double c = ThreadCpu();
        const long faults = ThreadFaults();
        longest = std::max(longest, now - last);
        r.over50 += now - last > 50000000 ? 1 : 0;
        if ((c - lastCpu) * 1000.0 > r.cpuMs) {
            r.cpuMs = (c - lastCpu) * 1000.0;
            r.cpuGapFaults = faults - lastFaults;
        }
        last = now;
        lastCpu = c;
        lastFaults = faults;
    });
    QTimer scroller;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        move(bar);
        ++r.steps;
    });
    scroller.start(16);
    clock.start();
    ticker.start();
    while (clock.elapsed() < durationMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    scroller.stop();
    ticker.stop();
    r.stallMs = static_cast<double>(longest) / 1e6;
    return r;
}

int RunPreview(const std::string& image, const QString& path) {
    Session s(image);
    if (!s.Open()) {
        return 1;
    }
    CFileNode* node = Find(s.root, path);
    if (node == nullptr) {
        std::fprintf(stderr, "save_bench: the volume has no file %s\n", qPrintable(path));
        return 1;
    }
    // The first painted frame: the first paint of the text view, then the next turn of the loop.
    // Nothing polls meanwhile: the UI thread stays idle while the worker reads.
    bool ok = true;
    bool cpuOk = true; // the UI thread's own work between two turns stayed under 50 ms
    QElapsedTimer clock;
    double firstFrame = -1;
    double shown = -1;
    const double cpu0 = ProcessCpu();
    double cpuFirst = 0;
    const bool scroll = !qEnvironmentVariableIsSet("SAVE_BENCH_NO_SCROLL");
    ui::SetPreviewShownHook([&](DRFilePreviewDlg*) { shown = static_cast<double>(clock.nsecsElapsed()) / 1e9; });
    const auto measure = [&](DRFilePreviewDlg* dialog) {
        std::printf("preview of %s (%zu bytes, %d lines, %d hex rows): first painted frame %.3f s after the "
                    "command (process CPU %.3f s; limit 1 s)\n",
                    qPrintable(path), dialog->DataSize(), dialog->TextView()->LineCount(), dialog->HexView()->RowCount(),
                    firstFrame, cpuFirst);
        ok = ok && firstFrame < 1.0 && dialog->Tabs()->currentWidget() == dialog->TextView();
        struct Pattern {
            const char* name;
            std::function<void(QScrollBar*)> move;
        };
        const Pattern patterns[] = {
            {"fast drag (a third of a page per frame)",
             [](QScrollBar* bar) {
                 int v = bar->value() + std::max(1, bar->pageStep() / 3);
                 bar->setValue(v > bar->maximum() ? 0 : v);
             }},
            {"jumps across the whole file (1/150 of it per frame)",
             [](QScrollBar* bar) {
                 const int step = std::max(1, bar->maximum() / 150);
                 bar->setValue(bar->value() >= bar->maximum() ? 0 : std::min(bar->maximum(), bar->value() + step));
             }},
        };
        for (QAbstractScrollArea* view : {static_cast<QAbstractScrollArea*>(dialog->TextView()),
                                          static_cast<QAbstractScrollArea*>(dialog->HexView())}) {
            if (!scroll) {
                break;
            }
            dialog->Tabs()->setCurrentWidget(view);
            QApplication::processEvents();
            for (const Pattern& p : patterns) {
                const ScrollResult r = Scroll(view, 3000, p.move);
                std::printf("scroll %s view, %s: %d steps in 3 s, longest event-loop stall %.1f ms (%d over 50 ms), "
                            "most UI-thread CPU between two turns %.1f ms (%ld page faults in it) (limit 50 ms)\n",
                            view == dialog->TextView() ? "text" : "hex", p.name, r.steps, r.stallMs, r.over50, r.cpuMs,
                            r.cpuGapFaults);
                ok = ok && r.stallMs < 50;
                cpuOk = cpuOk && r.cpuMs < 50;
            }
        }
        dialog->accept();
    };
    struct PaintSpy : QObject {
        std::function<void(DRFilePreviewDlg*)> onFirstPaint;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (onFirstPaint && e->type() == QEvent::Paint && o->parent() != nullptr &&
                qobject_cast<DRTextViewer*>(o->parent()) != nullptr) {
                auto* dialog = qobject_cast<DRFilePreviewDlg*>(static_cast<QWidget*>(o->parent())->window());
                if (dialog != nullptr) {
                    auto run = std::move(onFirstPaint);
                    onFirstPaint = nullptr;
                    QTimer::singleShot(0, dialog, [run, d = dialog] { run(d); });
                }
            }
            return false;
        }
    } spy;
    spy.onFirstPaint = [&](DRFilePreviewDlg* dialog) {
        firstFrame = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        cpuFirst = ProcessCpu() - cpu0;
        qApp->removeEventFilter(&spy);
        std::printf("preview dialog shown at %.3f s\n", shown);
        measure(dialog);
    };
    qApp->installEventFilter(&spy);
    clock.start();
    ui::PreviewFile(s.frame, node, &s.device);
    if (firstFrame < 0) {
        std::printf("save_bench: the preview never painted its text view\n");
        ok = false;
    }
    std::printf("%s\n", ok      ? "preview: within limits"
                        : cpuOk ? "preview: LIMIT EXCEEDED on the wall clock (the UI thread's own work between two turns "
                                  "stayed under 50 ms: the rest is time spent waiting for a core)"
                                : "preview: LIMIT EXCEEDED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--save")) {
        return RunSave(QFile::encodeName(args[2]).toStdString(), args[3]);
    }
    if (args.size() == 4 && args[1] == QStringLiteral("--preview")) {
        return RunPreview(QFile::encodeName(args[2]).toStdString(), args[3]);
    }
    std::fprintf(stderr, "usage: save_bench --save IMAGE DEST | --preview IMAGE PATH\n");
    return 2;
}
