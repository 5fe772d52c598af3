/*
 * Shows the save of the checked files. The constructor builds time, size and file-name labels
 * above a bar. Run disables the pages, makes AskCancel the frame's busy work and runs the work
 * through RunWithEventLoop. Refresh updates every label and the bar from the callback's counters,
 * called from a 1000 ms timer and from the callback's queued refresh. A cancel goes through a
 * Yes/No box and takes effect at the next file boundary.
 */
#include "ui/save/CRecoveringDlg.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "app/CDRConfig.h"
#include "ui/CDRMainFrame.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/WorkerRun.h"

namespace {

constexpr uint64_t kGiB = uint64_t {1} << 30;

QLabel* Caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { color: #555; }"));
    return label;
}

QLabel* Value(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("QLabel { color: #1a1a1a; }"));
    return label;
}

} // namespace

CRecoveringDlg::CRecoveringDlg(CDRMainFrame* frame, uint64_t totalBytes, uint32_t files)
    : CProgressDialogBase(frame, false),
      callback_(this, [this] { Refresh(); }, CFileRecoverCallback::kStopAtFileEnd), total_(totalBytes),
      inMiB_(totalBytes >= kGiB) {
    setObjectName(QStringLiteral("recoveringDialog"));
    setWindowTitle(ui::UiText(ui::IDS_RC_CAPTION));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 16, 20, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    remainingValue_ = Value(ui::SavingTimeText(0), "remainingValue", this);
    elapsedValue_ = Value(ui::SavingTimeText(0), "elapsedValue", this);
    savedValue_ = Value(ui::SavingSizeText(0), "savedValue", this);
    totalValue_ = Value(ui::SavingSizeText(totalBytes), "totalValue", this);
    fileValue_ = Value(QString(), "fileValue", this);
    fileValue_->setMinimumWidth(100);
    // The ignored horizontal policy keeps a long name from widening the dialog. Refresh elides the
    // name to the label's width.
    fileValue_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(Caption(ui::UiText(ui::IDS_ESTIMATED_LEFT), this), 0, 0);
    grid->addWidget(remainingValue_, 0, 1);
    grid->addWidget(Caption(ui::UiText(ui::IDS_ELAPSED_TIME), this), 0, 2);
    grid->addWidget(elapsedValue_, 0, 3);
    grid->addWidget(Caption(ui::UiText(ui::IDS_RC_SAVED_SIZE), this), 1, 0);
    grid->addWidget(savedValue_, 1, 1);
    grid->addWidget(Caption(ui::UiText(ui::IDS_RC_TOTAL_SIZE), this), 1, 2);
    grid->addWidget(totalValue_, 1, 3);
    grid->addWidget(Caption(ui::UiText(ui::IDS_RC_FILE_NAME), this), 2, 0);
    grid->addWidget(fileValue_, 2, 1, 1, 3);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(18);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #b7bdc4; border-radius: 3px; background: #eef1f4; }"
        "QProgressBar::chunk { border-radius: 2px; background: qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        " stop:0 #4fa3ec, stop:1 #2a7fd4); }"));
    // E.g. 5 GiB gives a range of 5120, while 500000 bytes stays 500000. A zero total uses 1,
    // because a range of 0 to 0 makes QProgressBar show a busy indicator.
    const uint64_t range = totalBytes == 0 ? 1 : inMiB_ ? totalBytes >> 20 : totalBytes;
    bar_->setRange(0, static_cast<int>(std::min<uint64_t>(range, INT32_MAX)));
    bar_->setValue(0);
    grid->addWidget(bar_, 3, 0, 1, 4);
    cancelButton_ = new QPushButton(ui::UiText(ui::IDS_RC_CANCEL), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setFixedSize(100, 28);
    cancelButton_->setAutoDefault(false);
    grid->addWidget(cancelButton_, 4, 3, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { AskCancel(); });
    setFixedSize(500, 190);
    callback_.BeginRecovery(files, totalBytes);
    started_.start();
}

bool CRecoveringDlg::Run(const std::function<void(IFileRecoverCallback&)>& work) {
    frame_->Pages()->setEnabled(false);
    // Until ClearBusyWork below, the frame's busy work is AskCancel, whose answer tells whether
    // the save was cancelled.
    frame_->SetBusyWork([this] { return AskCancel(); });
    move(frame_->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    const int timer = startTimer(1000);
    ui::RunWithEventLoop([&] { work(callback_); });
    killTimer(timer);
    // A last refresh after the work shows the final counts. Run then returns true unless a cancel
    // was confirmed.
    Refresh();
    hide();
    frame_->ClearBusyWork();
    frame_->Pages()->setEnabled(true);
    return !callback_.Cancelled();
}

void CRecoveringDlg::Refresh() {
    const uint64_t saved = callback_.BytesSaved();
    const uint64_t position = inMiB_ ? saved >> 20 : saved;
    // The position uses the same unit as the range and is clamped to its maximum.
    bar_->setValue(static_cast<int>(std::min<uint64_t>(position, static_cast<uint64_t>(bar_->maximum()))));
    savedValue_->setText(ui::SavingSizeText(saved));
    const QString name = callback_.CurrentName();
    // Middle elision keeps both ends of a long name and uses at least 60 pixels; the full name
    // goes to the tooltip.
    fileValue_->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(60, fileValue_->width())));
    fileValue_->setToolTip(name);
    const int64_t elapsed = started_.elapsed();
    elapsedValue_->setText(ui::SavingTimeText(elapsed / 1000));
    // The estimate waits for 5000 ms and a first saved byte, and shows the calculating text until
    // then.
    const int64_t left = ui::SavingSecondsLeft(total_, saved, elapsed, 5000);
    remainingValue_->setText(left < 0 ? ui::UiText(ui::IDS_CALCULATING) : ui::SavingTimeText(left));
}

void CRecoveringDlg::timerEvent(QTimerEvent*) { Refresh(); }

void CRecoveringDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape do not end the save.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    CProgressDialogBase::keyPressEvent(event);
}

// Rejecting does nothing, so the dialog hides only when Run ends.
void CRecoveringDlg::reject() {}

bool CRecoveringDlg::AskCancel() {
    // asking_ prevents a second box while one is open. That case and an earlier cancel both return
    // the current cancel state without asking.
    if (asking_ || callback_.Cancelled()) {
        return callback_.Cancelled();
    }
    asking_ = true;
    QMessageBox box(QMessageBox::Question, QString::fromStdString(GetDRConfig().GetTitle()), ui::UiText(ui::IDS_RC_QUIT),
                    QMessageBox::Yes | QMessageBox::No, isVisible() ? static_cast<QWidget*>(this) : frame_);
    box.setObjectName(QStringLiteral("quitSavingBox"));
    const bool yes = box.exec() == QMessageBox::Yes;
    asking_ = false;
    if (yes) {
        callback_.Cancel();
        // After Yes, the callback answers -1 at the next file boundary, and the title shows that
        // the save is stopping.
        MarkCancelling();
        setWindowTitle(ui::UiText(ui::IDS_RC_ABORTING));
    }
    return yes;
}

QString CRecoveringDlg::SavedText() const { return savedValue_->text(); }
QString CRecoveringDlg::TotalText() const { return totalValue_->text(); }
// The tooltip holds the full name; the label holds only its elided form.
QString CRecoveringDlg::FileNameText() const { return fileValue_->toolTip(); }
QString CRecoveringDlg::RemainingText() const { return remainingValue_->text(); }
QString CRecoveringDlg::ElapsedText() const { return elapsedValue_->text(); }
int CRecoveringDlg::BarValue() const { return bar_->value(); }
int CRecoveringDlg::BarMaximum() const { return bar_->maximum(); }
