// The file browser over a large synthetic found-file tree: 1,000,000 files in 10,000 folders,
// the largest folder holding 100,000 files. Measures (after the tree is built):
//   - page construction to the first painted frame of the file list;
//   - selecting the largest folder, and sorting it by each column (ascending, then descending);
//   - the longest event-loop stall while the list and then the thumbnails scroll;
//   - Search files over the whole tree (walk on a worker thread) and the UI stall meanwhile.
// The pictures of the thumbnails are real JPEG files read through a memory device.
// Run under QT_QPA_PLATFORM=offscreen (bench/browser_bench.sh).

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <ctime>
#include <vector>

#include "scan/CEngineFileProperties.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CSearchFileDlg.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include "ui/CDiskListCtrl.h"
#include "ui/browser/BrowserTrees.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FolderTotals.h"
#include "ui/browser/ThumbThreadCache.h"

namespace {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 99; // 100 + 100 * 99 = 10,000 folders
constexpr int kBigFolderFiles = 100000;
constexpr int kTotalFiles = 1000000;

uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

// A JPEG of a few tens of KiB at sector 0 of the device; every ".jpg" file points at it.
std::vector<uint8_t> MakeDisk(uint64_t& jpegBytes) {
    QImage image(1024, 768, QImage::Format_RGB32);
    QPainter p(&image);
    for (int i = 0; i < 16; ++i) {
        p.fillRect(i * 64, 0, 64, 768, QColor::fromHsv(i * 22, 180, 220));
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    jpegBytes = static_cast<uint64_t>(bytes.size());
    std::vector<uint8_t> disk((static_cast<size_t>(bytes.size()) + 511) / 512 * 512 + 4096);
    std::copy(bytes.begin(), bytes.end(), disk.begin());
    return disk;
}

CFileNode* AddFile(CFileNode* parent, int index, uint64_t jpegBytes) {
    static const char16_t* const kExtensions[] = {u".jpg", u".png", u".txt", u".doc", u".mp3",
                                                  u".zip", u".pdf", u".bin", u".jpg", u".xlsx"};
    const uint64_t h = Mix(static_cast<uint64_t>(index) + 1);
    FileSummary s;
    const char16_t* extension = kExtensions[h % 10];
    char name[32];
    std::snprintf(name, sizeof name, "file%07llu", static_cast<unsigned long long>(Mix(h) % 10000000));
    s.name.assign(name, name + std::strlen(name));
    s.name += extension;
    const bool jpeg = extension == kExtensions[0] || extension == kExtensions[8];
    s.size = jpeg ? jpegBytes : (h >> 8) % 50000000;
    s.attributes = (h >> 40) % 50 == 0 ? kFileAttrCompressed : (h >> 40) % 50 == 1 ? kFileAttrEncrypted : 0;
    s.state = (h >> 20) % 3 == 0 ? FileStateDeleted : 0;
    s.modificationTime = 130000000000000000ull + (h >> 4) % 100000000000000ull;
    s.creationTime = s.modificationTime - (h >> 12) % 1000000000ull;
    s.accessTime = s.modificationTime + (h >> 16) % 1000000000ull;
    if (jpeg) {
        auto extents = std::make_unique<CRAWDataRunList>();
        extents->AppendExtent({0, (jpegBytes + 511) / 512});
        s.extents = std::move(extents);
    }
    auto* node = new CFileNode(new CEngineFileProperties(std::move(s)));
    AddChild(parent, node);
    return node;
}

CFileNode* AddFolder(CFileNode* parent, const char* format, int n) {
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    auto* node = new CFileNode(CMyFileProperties::MakeFolder(std::u16string(name, name + std::strlen(name))));
    AddChild(parent, node);
    return node;
}

// CPU time of the calling thread, in seconds (the machine may be shared: wall-clock figures
// include time the thread waited for a core).
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The longest gap between two turns of the event loop (wall clock), and the most CPU time the
// UI thread spent between two turns (its own work that kept the loop from turning).
struct StallDetector : QObject {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    double lastCpu = 0;
    double longestCpu = 0;
    QTimer ticker;
    StallDetector() {
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = ThreadCpu();
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
    }
    void Start() {
        longest = 0;
        longestCpu = 0;
        clock.start();
        last = 0;
        lastCpu = ThreadCpu();
        ticker.start();
    }
    double StopMs() {
        ticker.stop();
        return static_cast<double>(longest) / 1e6;
    }
    double CpuMs() const { return longestCpu * 1000.0; }
};

double ScrollAndMeasure(QAbstractScrollArea* area, int durationMs, int* positions, double* cpuMs) {
    StallDetector stall;
    QTimer scroller;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    int steps = 0;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        // A fast drag: a third of a page per frame, wrapping at the end.
        int v = bar->value() + std::max(1, bar->pageStep() / 3);
        if (v > bar->maximum()) v = 0;
        bar->setValue(v);
        ++steps;
    });
    scroller.start(16);
    stall.Start();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < durationMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    scroller.stop();
    *positions = steps;
    const double wall = stall.StopMs();
    *cpuMs = stall.CpuMs();
    return wall;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // --screenshots DIR: also saves the page in list and thumbnail view as PNG files.
    QString shots;
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--screenshots")); at >= 0 && at + 1 < args.size()) {
        shots = args[at + 1];
    }
    uint64_t jpegBytes = 0;
    CMemoryDev device(MakeDisk(jpegBytes));

    // The tree: Root / dirNNN / subNN, 100,000 files in dir000/sub00, the rest spread evenly.
    QElapsedTimer buildClock;
    buildClock.start();
    TreeHandle root(MakeRootNode());
    static_cast<CFileSystemNode*>(root.get())->SetVolumeInfo(0, 1);
    std::vector<CFileNode*> folders;
    CFileNode* big = nullptr;
    for (int i = 0; i < kTopFolders; ++i) {
        CFileNode* top = AddFolder(root.get(), "dir%03d", i);
        folders.push_back(top);
        for (int j = 0; j < kSubFolders; ++j) {
            CFileNode* sub = AddFolder(top, "sub%02d", j);
            folders.push_back(sub);
            if (i == 0 && j == 0) big = sub;
        }
    }
    int index = 0;
    for (; index < kBigFolderFiles; ++index) AddFile(big, index, jpegBytes);
    for (size_t f = 0; index < kTotalFiles; ++index, ++f) {
        CFileNode* folder = folders[f % folders.size()];
        AddFile(folder == big ? folders[0] : folder, index, jpegBytes);
    }
    std::printf("tree: %d files in %zu folders, largest folder %d files (built in %.2f s, not measured)\n", kTotalFiles,
                folders.size(), kBigFolderFiles, static_cast<double>(buildClock.elapsed()) / 1000.0);

    // Construction to the first painted frame of the file list.
    struct PaintSpy : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted = true;
            return false;
        }
    } spy;
    {
        // Information only: the one bottom-up pass the page runs for folder sizes and counts.
        QElapsedTimer pass;
        pass.start();
        ui::FolderTotals totals;
        totals.Build(root.get());
        std::printf("folder totals pass alone: %.3f s (%zu folders)\n", static_cast<double>(pass.nsecsElapsed()) / 1e9,
                    totals.FolderCount());
    }
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpu();
    auto* page = new CDRFileBrowserPage(nullptr, nullptr, std::move(root), &device, nullptr);
    const double constructed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    page->FileList()->viewport()->installEventFilter(&spy);
    page->resize(970, 680);
    page->show();
    while (!spy.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double firstFrame = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("open: constructed in %.3f s, first painted frame at %.3f s, UI-thread CPU %.3f s (limit 1 s)\n",
                constructed, firstFrame, ThreadCpu() - cpuStart);

    if (!shots.isEmpty()) {
        page->grab().save(shots + QStringLiteral("/browser-list.png"));
    }
    // The largest folder: select it in the path tree, then sort it by every column.
    auto* pathModel = static_cast<ui::PathTreeModel*>(page->PathTree()->model());
    clock.restart();
    page->PathTree()->setCurrentIndex(pathModel->IndexOf(big));
    QCoreApplication::processEvents();
    std::printf("select largest folder (%d rows): %.3f s\n", page->CurrentListModel()->GetRowCount(),
                static_cast<double>(clock.nsecsElapsed()) / 1e9);
    double worstSort = 0;
    for (bool ascending : {true, false}) {
        for (int column = 0; column < ui::FileListModel::kColumnCount; ++column) {
            if (column == 0 && ascending) {
                page->FileList()->SortBy(1, true); // so that the name sort really runs
            }
            clock.restart();
            const double cpu0 = ThreadCpu();
            page->FileList()->SortBy(column, ascending);
            page->FileList()->viewport()->repaint();
            const double s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            worstSort = std::max(worstSort, s);
            std::printf("sort column %d (%s) %s: %.3f s (CPU %.3f s)\n", column,
                        qPrintable(ui::FileListModel::Columns()[static_cast<size_t>(column)].title),
                        ascending ? "ascending" : "descending", s, ThreadCpu() - cpu0);
        }
    }
    std::printf("slowest sort: %.3f s (limit 0.5 s)\n", worstSort);

    // Scrolling: the list, then the thumbnails (pictures decoded on the worker thread).
    page->FileList()->SortBy(0, true);
    int steps = 0;
    double cpuMs = 0;
    const double listStall = ScrollAndMeasure(page->FileList(), 3000, &steps, &cpuMs);
    std::printf("scroll list: %d scroll steps in 3 s, longest event-loop stall %.1f ms, most UI-thread CPU between two "
                "turns %.1f ms (limit 50 ms)\n",
                steps, listStall, cpuMs);
    page->OnCommand(163);
    QCoreApplication::processEvents();
    const double thumbStall = ScrollAndMeasure(page->ThumbnailView(), 3000, &steps, &cpuMs);
    std::printf("scroll thumbnails: %d scroll steps in 3 s, longest event-loop stall %.1f ms, most UI-thread CPU "
                "between two turns %.1f ms (limit 50 ms)\n",
                steps, thumbStall, cpuMs);
    {
        // One decode of the 1024 x 768 JPEG on this thread, for scale.
        CFileNode* jpegNode = nullptr;
        for (CFileNode* n : page->CurrentListModel()->Rows()) {
            if (n->GetFoundFile()->GetDataRunList() != nullptr) {
                jpegNode = n;
                break;
            }
        }
        QElapsedTimer decode;
        decode.start();
        const double cpu0 = ThreadCpu();
        const QImage one = ui::ThumbLoader::DecodeFile(&device, jpegNode);
        std::printf("one thumbnail read + decode (%dx%d): %.1f ms (CPU %.1f ms)\n", one.width(), one.height(),
                    static_cast<double>(decode.nsecsElapsed()) / 1e6, (ThreadCpu() - cpu0) * 1000.0);
    }
    // Slow scrolling lets the worker decode what is shown.
    page->ThumbnailView()->verticalScrollBar()->setValue(0);
    QElapsedTimer wait;
    wait.start();
    int decodedRows = 0;
    int pictureRows = 0;
    while (wait.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        decodedRows = 0;
        pictureRows = 0;
        for (int r = 0; r < 20; ++r) {
            pictureRows += page->CurrentListModel()->Node(r)->GetFoundFile()->GetDataRunList() != nullptr ? 1 : 0;
            decodedRows += page->ThumbnailView()->ShowsPicture(r) ? 1 : 0;
        }
    }
    std::printf("thumbnails: %d of the %d JPEG files among the first 20 cells show their picture\n", decodedRows,
                pictureRows);

    if (!shots.isEmpty()) {
        page->grab().save(shots + QStringLiteral("/browser-thumbnails.png"));
    }
    page->OnCommand(163); // back to the list

    // Search files over the whole tree: "*.jpg" with auto select, then Type "JPEG" + size. The
    // walk (and the checking) runs on a worker thread; the stall detector runs meanwhile.
    double worstWalk = 0;
    double worstWalkStall = 0;
    double worstOpenStall = 0;
    for (int pass = 0; pass < 2; ++pass) {
        StallDetector stall;
        // From the command until the location list holds every folder: the dialog is built and
        // shown, and the folder list is collected (off the UI thread) and taken over.
        StallDetector openStall;
        double openWall = 0;
        double openCpu = 0;
        qint64 loadedMs = 0;
        double walkStall = 0;
        double walkCpu = 0;
        qint64 walkMs = 0;
        qint64 openMs = 0;
        QElapsedTimer total;
        QTimer driver;
        bool driven = false;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<ui::CSearchFileDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || driven) return;
            if (openMs == 0) openMs = std::max<qint64>(1, total.elapsed());
            if (!dialog->ListsLoaded()) return;
            driven = true;
            loadedMs = total.elapsed();
            openWall = openStall.StopMs();
            openCpu = openStall.CpuMs();
            dialog->LocationBox()->setCurrentIndex(0); // "(Anywhere)": the whole tree
            dialog->SetWalkHooks([&] { stall.Start(); }, [&] {
                walkStall = stall.StopMs();
                walkCpu = stall.CpuMs();
            });
            if (pass == 0) {
                dialog->NameEdit()->setText(QStringLiteral("*.jpg"));
                dialog->AutoSelectBox()->setChecked(true);
            } else {
                dialog->SectionBox(1)->setChecked(true);
                dialog->TypeBox()->setCurrentIndex(
                    dialog->TypeBox()->findData(QStringLiteral("*.jpg"), Qt::UserRole, Qt::MatchContains));
                dialog->SectionBox(4)->setChecked(true);
                dialog->SizeRelationBox()->setCurrentIndex(1);
                dialog->SizeBox()->setValue(10);
            }
            QTimer::singleShot(0, dialog, [dialog, &walkMs] {
                dialog->accept();
                walkMs = dialog->WalkMilliseconds();
            });
        });
        driver.start(10);
        openStall.Start();
        total.start();
        page->OnCommand(164);
        const qint64 totalMs = total.elapsed();
        driver.stop();
        worstWalk = std::max(worstWalk, static_cast<double>(walkMs));
        worstWalkStall = std::max(worstWalkStall, walkCpu);
        worstOpenStall = std::max(worstOpenStall, openCpu);
        std::printf("search dialog: opened in %lld ms, every folder listed in %lld ms, longest event-loop stall meanwhile "
                    "%.1f ms, most UI-thread CPU between two turns %.1f ms (limit 50 ms)\n",
                    static_cast<long long>(openMs), static_cast<long long>(loadedMs), openWall, openCpu);
        std::printf("search %s: %d results; dialog opened in %lld ms, walk%s %lld ms (limit 2000 ms), longest "
                    "event-loop stall during the walk %.1f ms, most UI-thread CPU between two turns %.1f ms (limit 50 ms), "
                    "whole command %lld ms\n",
                    pass == 0 ? "\"*.jpg\" with auto select" : "Type JPEG + bigger than 10 KB",
                    page->CurrentListModel() != nullptr ? page->CurrentListModel()->GetRowCount() : -1,
                    static_cast<long long>(openMs), pass == 0 ? " and check" : "", static_cast<long long>(walkMs),
                    walkStall, walkCpu, static_cast<long long>(totalMs));
    }
    clock.restart();
    delete page;
    std::printf("page destroyed (tree freed) in %.3f s\n", static_cast<double>(clock.nsecsElapsed()) / 1e9);
    const bool ok = firstFrame < 1.0 && worstSort < 0.5 && listStall < 50 && thumbStall < 50 && worstWalk < 2000 &&
                    worstWalkStall < 50 && worstOpenStall < 50;
    std::printf("%s\n", ok ? "browser_bench: all within limits" : "browser_bench: LIMIT EXCEEDED");
    return 0;
}
