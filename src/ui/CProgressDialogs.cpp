/*
 * Progress dialogs for a scan and a directory build that a worker thread drives. The worker-side
 * calls (SetRange, SetPosition, BeginPhase, Step and the like) only store atomics or lock-guarded
 * values and post lambdas with Qt::QueuedConnection, so every widget change runs on the thread
 * that owns the dialog. A process-wide clock drops scan position reports that come less than 301
 * ms apart, and the build bar keeps at most one update pending. Cancelling goes through AskCancel,
 * which sets cancel_ to -1; the worker reads that flag back through IsCancelled.
 */
#include "ui/CProgressDialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "app/CDRConfig.h"
#include "ui/CDRMainFrame.h"
#include "ui/CStringTable.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"

namespace ui {

// Example: 5000 gives 10, since 5000/10 = 500. 1,000,001 gives 1000, since 1,000,001/1000 = 1000
// is no longer above 1000. Zero and negative ranges give 1.
int64_t ProgressScale(int64_t range) {
    if (range <= 1000) {
        return 1;
    }
    int64_t scale = 10;
    while (range / scale > 1000) {
        scale *= 10;
    }
    return scale;
}

// Example: 3725 s gives "1:2:5".
QString ScanTimeText(int64_t seconds) {
    return QString::asprintf("%d:%d:%d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                             static_cast<int>(seconds % 60));
}

// Example: 3725 s gives "01:02:05"; 360000 s gives "100:00:00".
QString BuildTimeText(int64_t seconds) {
    return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                             static_cast<int>(seconds % 60));
}

// Elapsed time is cut to whole tenths of a second before the multiply, so under 100 ms the
// estimate is 0. Example: range 1000, done 250, elapsed 30,050 ms gives 750 x 300 / 250 x 100 =
// 90,000 ms. A done above range gives a negative result.
int64_t EstimateRemainingMs(int64_t range, int64_t done, int64_t elapsedMs) {
    if (done < 1) {
        return -1;
    }
    return (range - done) * (elapsedMs / 100) / done * 100;
}

namespace {
// Shared by every scan dialog and guarded by the mutex, because reports arrive from the scan's
// thread.
std::mutex g_clockLock;
bool g_clockStarted = false;
QElapsedTimer g_clock;
} // namespace

bool AcceptProgressReport() {
    std::lock_guard<std::mutex> lock(g_clockLock);
    if (!g_clockStarted) {
        g_clockStarted = true;
        g_clock.start();
        return false;
    }
    // The clock restarts only on an accepted report, so refused calls do not push the next
    // acceptance further back.
    if (g_clock.elapsed() < 301) {
        return false;
    }
    g_clock.restart();
    return true;
}

// After this, the next call counts as the first one and is refused again.
void ResetProgressClock() {
    std::lock_guard<std::mutex> lock(g_clockLock);
    g_clockStarted = false;
}

} // namespace ui

// ---- base ----

CProgressDialogBase::CProgressDialogBase(CDRMainFrame* frame, bool borderless)
    : QDialog(frame), frame_(frame), borderless_(borderless) {
    // Non-modal, so the main window stays usable. CustomizeWindowHint limits the frame to the
    // hints listed, so the bordered dialog gets only a title and a minimise button.
    setModal(false);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    flags |= borderless ? Qt::FramelessWindowHint : (Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setWindowFlags(flags);
    // Closing never deletes the dialog, and closeEvent ignores the close in any case.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(250, 251, 252));
    setPalette(pal);
    setAutoFillBackground(true);
}

CProgressDialogBase::~CProgressDialogBase() {
    // If the main window still records this dialog as its hidden progress window, that pointer is
    // cleared so it cannot outlive the dialog, and a minimised main window is restored.
    if (frame_ != nullptr && frame_->HiddenProgressWindow() == this) {
        frame_->SetHiddenProgressWindow(nullptr);
        if (frame_->isMinimized()) {
            frame_->showNormal();
        }
    }
}

void CProgressDialogBase::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && isMinimized() && frame_ != nullptr) {
        // The dialog is never minimised itself: it hides and the main window is minimised;
        // restoring the main window shows it again.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
        frame_->SetHiddenProgressWindow(this);
        frame_->showMinimized();
    }
    QDialog::changeEvent(event);
}

void CProgressDialogBase::closeEvent(QCloseEvent* event) {
    // The close is always refused and turned into the cancel question.
    event->ignore();
    AskCancel();
}

void CProgressDialogBase::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (borderless_) {
        QPainter p(this);
        p.setPen(QColor(170, 176, 184));
        // The rectangle is shrunk by one pixel at the right and bottom so the one-pixel border
        // lies inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CProgressDialogBase::MarkCancelling() {
    // -1 is the value the scan's IsCancelled hands back to the worker. The button is disabled so
    // the question cannot be asked a second time.
    cancel_.store(-1);
    if (cancelButton_ != nullptr) {
        cancelButton_->setEnabled(false);
    }
    setWindowTitle(ui::UiText(ui::IDS_CANCELLING));
}

namespace {

QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    return label;
}

QProgressBar* MakeBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // The bar shows no text; its fixed 18-pixel height matches the heights that resizeEvent
    // assigns.
    bar->setTextVisible(false);
    bar->setFixedHeight(18);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #b7bdc4; border-radius: 3px; background: #eef1f4; }"
        "QProgressBar::chunk { border-radius: 2px; background: qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        " stop:0 #4fa3ec, stop:1 #2a7fd4); }"));
    return bar;
}

QPushButton* MakeCancel(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(100, 28);
    button->setObjectName(QStringLiteral("cancelButton"));
    return button;
}

} // namespace

// ---- combined-scan dialog ----

CIntelligentSearchingDialog::CIntelligentSearchingDialog(CDRMainFrame* frame, bool borderless)
    : CProgressDialogBase(frame, borderless) {
    setObjectName(QStringLiteral("fullScanDialog"));
    setWindowTitle(ui::UiText(ui::IDS_FULLSCAN_CAPTION));
    elapsedLabel_ = MakeLabel(ui::UiText(ui::IDS_ELAPSED_TIME), this);
    elapsedValue_ = MakeLabel(ui::ScanTimeText(0), this);
    remainingLabel_ = MakeLabel(ui::UiText(ui::IDS_ESTIMATED_LEFT), this);
    remainingValue_ = MakeLabel(ui::UiText(ui::IDS_CALCULATING), this);
    elapsedValue_->setObjectName(QStringLiteral("elapsedValue"));
    remainingValue_->setObjectName(QStringLiteral("remainingValue"));
    bar_ = MakeBar(this);
    cancelButton_ = MakeCancel(ui::UiText(ui::IDS_CANCEL_AMP), this);
    // The button, the close box and reject (Escape) all lead to AskCancel.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { AskCancel(); });
    // The fixed size triggers resizeEvent, which places every child widget by hand.
    setFixedSize(borderless ? 560 : 460, borderless ? 90 : 136);
    // One tick per second drives the elapsed count in timerEvent.
    startTimer(1000);
}

void CIntelligentSearchingDialog::resizeEvent(QResizeEvent* event) {
    const int w = width();
    if (borderless_) {
        elapsedLabel_->setGeometry(16, 14, 110, 20);
        elapsedValue_->setGeometry(16 + 110 + 20 - 20 + 4, 14, 100, 20);
        remainingValue_->setGeometry(w - 150, 14, 130, 20);
        // The label's right edge lands at w - 158, 8 pixels left of its value at w - 150, whatever
        // the width of the translated text. With w = 560, the bar spans 16 to 398 and the
        // 100-pixel button spans 431 to 531.
        const int lw = remainingLabel_->sizeHint().width();
        remainingLabel_->setGeometry(w - 150 - 20 - lw + 12, 14, lw, 20);
        bar_->setGeometry(16, 48, w - 178, 18);
        cancelButton_->move(w - 129, 42);
    } else {
        elapsedLabel_->setGeometry(20, 16, 150, 20);
        elapsedValue_->setGeometry(180, 16, 120, 20);
        remainingLabel_->setGeometry(20, 40, 150, 20);
        remainingValue_->setGeometry(180, 40, 160, 20);
        bar_->setGeometry(20, 70, w - 40, 18);
        cancelButton_->move(w - 120, 96);
    }
    QDialog::resizeEvent(event);
}

void CIntelligentSearchingDialog::SetRange(uint64_t first, uint64_t last) {
    // The signed difference is computed on the worker thread. A last below first gives a negative
    // d, scale 1 and an empty range. Example: 0 to 2,000,000,000 gives scale 10,000,000 and range
    // 200, small enough for the int bar.
    const int64_t d = static_cast<int64_t>(last) - static_cast<int64_t>(first);
    const int64_t scale = ui::ProgressScale(d);
    // Stored atomically before posting, because SetPosition divides positions by it on the worker
    // thread.
    scale_.store(scale);
    const int64_t range = d < 0 ? 0 : d / scale;
    QMetaObject::invokeMethod(this, [this, range] { ApplyRange(range); }, Qt::QueuedConnection);
}

void CIntelligentSearchingDialog::ApplyRange(int64_t range) {
    range_ = range;
    bar_->setRange(0, static_cast<int>(range));
    bar_->setValue(0);
    // The estimate measures time from when the range reaches the dialog, not from the start of the
    // scan.
    rangeClock_.start();
    estimateShown_ = false;
    remainingValue_->setText(ui::UiText(ui::IDS_CALCULATING));
}

void CIntelligentSearchingDialog::SetPosition(uint64_t position) {
    // The first report, and any report within 301 ms of the last accepted one, is dropped; the
    // clock is shared with every other scan dialog.
    if (!ui::AcceptProgressReport()) {
        return;
    }
    const int64_t done = static_cast<int64_t>(position) / scale_.load();
    QMetaObject::invokeMethod(this, [this, done] { ApplyPosition(done); }, Qt::QueuedConnection);
}

void CIntelligentSearchingDialog::ApplyPosition(int64_t done) {
    // A position past the range is held at the bar's maximum.
    bar_->setValue(static_cast<int>(std::min<int64_t>(done, bar_->maximum())));
    // rangeClock_ is valid only after ApplyRange has run.
    if (done >= 1 && rangeClock_.isValid()) {
        const int64_t ms = ui::EstimateRemainingMs(range_, done, rangeClock_.elapsed());
        const int64_t s = std::max<int64_t>(0, ms) / 1000;
        // "Calculating" stays until the first estimate of at least one second appears. After that,
        // even zero is shown as a time, so the text never flips back. A negative estimate counts
        // as zero.
        if (s > 0 || estimateShown_) {
            estimateShown_ = true;
            remainingValue_->setText(ui::ScanTimeText(s));
        } else {
            remainingValue_->setText(ui::UiText(ui::IDS_CALCULATING));
        }
    }
}

void CIntelligentSearchingDialog::GetStatistics(CScanStatistics& out) {
    // Statistics pass between threads as whole copies under the lock.
    std::lock_guard<std::mutex> lock(statsLock_);
    out = statistics_;
}

void CIntelligentSearchingDialog::SetStatistics(const CScanStatistics& statistics) {
    std::lock_guard<std::mutex> lock(statsLock_);
    statistics_ = statistics;
}

bool CIntelligentSearchingDialog::AskCancel() {
    // box.exec runs a nested event loop, so a click or close during the question would re-enter
    // this method. asking_ answers those calls without a second box, and an earlier cancel is
    // answered the same way.
    if (asking_ || cancel_.load() != 0) {
        return cancel_.load() != 0;
    }
    asking_ = true;
    QMessageBox box(QMessageBox::Question, ui::UiText(ui::IDS_SCANNING_CAPTION), ui::UiText(ui::IDS_STOP_SCANNING),
                    QMessageBox::Yes | QMessageBox::No, isVisible() ? static_cast<QWidget*>(this) : frame_);
    // No is the default, so pressing Enter does not stop the scan.
    box.setDefaultButton(QMessageBox::No);
    box.setObjectName(QStringLiteral("stopScanningBox"));
    const bool yes = box.exec() == QMessageBox::Yes;
    asking_ = false;
    if (yes) {
        MarkCancelling();
    }
    return yes;
}

void CIntelligentSearchingDialog::timerEvent(QTimerEvent*) {
    // Elapsed time counts timer ticks carried into minutes and hours; it does not read a wall
    // clock.
    if (++seconds_ == 60) {
        seconds_ = 0;
        if (++minutes_ == 60) {
            minutes_ = 0;
            ++hours_;
        }
    }
    // hours_ is widened to 64 bits before the multiply.
    elapsedValue_->setText(ui::ScanTimeText(int64_t{hours_} * 3600 + minutes_ * 60 + seconds_));
}

QString CIntelligentSearchingDialog::ElapsedText() const { return elapsedValue_->text(); }
QString CIntelligentSearchingDialog::RemainingText() const { return remainingValue_->text(); }
int CIntelligentSearchingDialog::BarValue() const { return bar_->value(); }
int CIntelligentSearchingDialog::BarMaximum() const { return bar_->maximum(); }

// ---- directory-build dialog ----

CBuildDirectoryDlg::CBuildDirectoryDlg(CDRMainFrame* frame, bool borderless) : CProgressDialogBase(frame, borderless) {
    setObjectName(QStringLiteral("buildDirectoryDialog"));
    setWindowTitle(ui::UiText(ui::IDS_BUILD_CAPTION));
    status_ = MakeLabel(ui::UiText(ui::IDS_BUILD_STATUS), this);
    status_->setObjectName(QStringLiteral("buildStatus"));
    bar_ = MakeBar(this);
    elapsedLabel_ = MakeLabel(ui::UiText(ui::IDS_ELAPSED_TIME), this);
    elapsedValue_ = MakeLabel(ui::BuildTimeText(0), this);
    elapsedValue_->setObjectName(QStringLiteral("elapsedValue"));
    cancelButton_ = MakeCancel(ui::UiText(ui::IDS_CANCEL), this);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { AskCancel(); });
    setFixedSize(borderless ? 560 : 460, borderless ? 90 : 136);
    // started_ times the current phase; lastRefresh_ measures the gap since the last label update,
    // which timerEvent checks.
    started_.start();
    lastRefresh_.start();
    pendingStatus_ = status_->text();
    // The bar starts at 0..100; the first PostBar switches it to 0..1000.
    bar_->setRange(0, 100);
    startTimer(1000);
}

void CBuildDirectoryDlg::resizeEvent(QResizeEvent* event) {
    const int w = width();
    if (borderless_) {
        status_->setGeometry(16, 14, w - 200, 20);
        elapsedValue_->setGeometry(w - 150, 14, 130, 20);
        const int lw = elapsedLabel_->sizeHint().width();
        // Same right-aligned placement as in the scan dialog: the label's right edge ends at w -
        // 158.
        elapsedLabel_->setGeometry(w - 150 - 20 - lw + 12, 14, lw, 20);
        bar_->setGeometry(16, 48, w - 178, 18);
        cancelButton_->move(w - 129, 42);
    } else {
        status_->setGeometry(20, 16, w - 40, 20);
        bar_->setGeometry(20, 44, w - 40, 18);
        elapsedLabel_->setGeometry(20, 72, 110, 20);
        elapsedValue_->setGeometry(140, 72, 120, 20);
        cancelButton_->move(w - 120, 96);
    }
    QDialog::resizeEvent(event);
}

int CBuildDirectoryDlg::BeginPhase(const QString& text, uint64_t range) {
    {
        // The text is handed over under the lock because Refresh reads it on the user-interface
        // thread.
        std::lock_guard<std::mutex> lock(textLock_);
        pendingStatus_ = text;
    }
    // The bar is not posted here; the next Step or SetPosition shows the new range.
    range_.store(range);
    counter_.store(0);
    QMetaObject::invokeMethod(this, [this] {
        // Each phase restarts the elapsed clock from zero.
        started_.restart();
        elapsedValue_->setText(ui::BuildTimeText(0));
        Refresh();
    }, Qt::QueuedConnection);
    // Returns 0 to go on, or -1 once cancelled.
    return IsCancelled();
}

void CBuildDirectoryDlg::PostBar() {
    // At most one bar update waits in the event queue, however fast the build steps.
    if (!barPosted_.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] {
            // The flag is cleared before the values are read, so a step that lands during this
            // update posts another one and no change is lost.
            barPosted_.store(false);
            const uint64_t range = range_.load();
            const uint64_t pos = std::min(counter_.load(), range);
            // The bar works in 1/1000 of the range so that 64-bit ranges fit.
            bar_->setRange(0, 1000);
            // Example: range 5,000,000,000 and counter 1,250,000,000 give 250. A zero range, as
            // after ResetProgress, shows an empty bar.
            bar_->setValue(range == 0 ? 0 : static_cast<int>(pos * 1000 / range));
        }, Qt::QueuedConnection);
    }
}

int CBuildDirectoryDlg::Step(uint64_t n) {
    // Relative steps add to the counter; SetPosition below sets it outright.
    counter_.fetch_add(n);
    PostBar();
    return IsCancelled();
}

int CBuildDirectoryDlg::SetPosition(uint64_t position) {
    counter_.store(position);
    PostBar();
    return IsCancelled();
}

int CBuildDirectoryDlg::ResetProgress() {
    range_.store(0);
    counter_.store(0);
    PostBar();
    return IsCancelled();
}

// Unlike the scan dialog, which returns cancel_ as it is, this maps any nonzero flag to -1.
int CBuildDirectoryDlg::IsCancelled() { return cancel_.load() != 0 ? -1 : 0; }

void CBuildDirectoryDlg::Refresh() {
    QString text;
    {
        std::lock_guard<std::mutex> lock(textLock_);
        // The text is copied under the lock, then set on the label outside it.
        text = pendingStatus_;
    }
    status_->setText(text);
    elapsedValue_->setText(ui::BuildTimeText(started_.elapsed() / 1000));
    lastRefresh_.restart();
}

void CBuildDirectoryDlg::timerEvent(QTimerEvent*) {
    // The one-second tick refreshes only when no refresh came in the last 500 ms, so a refresh
    // from BeginPhase is not followed at once by another.
    if (lastRefresh_.elapsed() >= 500) {
        Refresh();
    }
}

bool CBuildDirectoryDlg::AskCancel() {
    if (asking_ || cancel_.load() != 0) {
        return cancel_.load() != 0;
    }
    asking_ = true;
    // Uses the same re-entrancy and already-cancelled guard as the scan dialog's question; the box
    // title is the program's title.
    QMessageBox box(QMessageBox::Question, QString::fromStdString(GetDRConfig().GetTitle()), ui::UiText(ui::IDS_ABORT_BUILDING),
                    QMessageBox::Yes | QMessageBox::No, isVisible() ? static_cast<QWidget*>(this) : frame_);
    box.setObjectName(QStringLiteral("abortBuildingBox"));
    const bool yes = box.exec() == QMessageBox::Yes;
    asking_ = false;
    if (yes) {
        MarkCancelling();
    }
    return yes;
}

QString CBuildDirectoryDlg::StatusText() const { return status_->text(); }
QString CBuildDirectoryDlg::ElapsedText() const { return elapsedValue_->text(); }

int CDIRBuildCallback::BeginPhase(const std::u16string& text, uint64_t range) {
    return dialog_->BeginPhase(QString::fromStdU16String(text), range);
}

std::u16string CDIRBuildCallback::GetString(int id) {
    // Returns the translated text when a translation is loaded and has the id, else the engine's
    // default string for it.
    const auto translation = CStringTable::Instance().Translation();
    if (translation && translation->HasString(id)) {
        return translation->String(id).toStdU16String();
    }
    return DefaultEngineString(id);
}
