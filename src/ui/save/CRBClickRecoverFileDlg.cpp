/*
 * Shows the save of a single file. Run disables the main frame's pages and shows the dialog
 * centred over the frame. It then runs the work through RunWithEventLoop, refreshing the bar and
 * the remaining time from a 250 ms timer. The callback gets no refresh function, so that timer is
 * the only refresher. The button, Abort and any attempt to close all set the callback's cancel
 * flag.
 */
#include "ui/save/CRBClickRecoverFileDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include "ui/CDRMainFrame.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/WorkerRun.h"

CRBClickRecoverFileDlg::CRBClickRecoverFileDlg(CDRMainFrame* frame, uint64_t fileSize)
    : QDialog(frame), frame_(frame), callback_(this, {}, CFileRecoverCallback::kStopAtOnce), size_(fileSize) {
    setObjectName(QStringLiteral("recoverFileDialog"));
    setWindowTitle(ui::UiText(ui::IDS_OF_CAPTION));
    // CustomizeWindowHint with only the title hint leaves the title bar without its close buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 16, 20, 14);
    grid->setVerticalSpacing(10);
    grid->addWidget(new QLabel(ui::UiText(ui::IDS_REMAINING_TIME), this), 0, 0);
    remaining_ = new QLabel(ui::UiText(ui::IDS_CALCULATING), this);
    remaining_->setObjectName(QStringLiteral("remainingValue"));
    grid->addWidget(remaining_, 0, 1);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(18);
    bar_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #b7bdc4; border-radius: 3px; background: #eef1f4; }"
        "QProgressBar::chunk { border-radius: 2px; background: qlineargradient(x1:0,y1:0,x2:0,y2:1,"
        " stop:0 #4fa3ec, stop:1 #2a7fd4); }"));
    grid->addWidget(bar_, 1, 0, 1, 2);
    abort_ = new QPushButton(ui::UiText(ui::IDS_OF_ABORT), this);
    abort_->setObjectName(QStringLiteral("abortButton"));
    abort_->setFixedSize(100, 28);
    abort_->setAutoDefault(false);
    grid->addWidget(abort_, 2, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    connect(abort_, &QPushButton::clicked, this, &CRBClickRecoverFileDlg::Abort);
    setFixedSize(400, 130);
    callback_.BeginRecovery(1, fileSize);
}

int CRBClickRecoverFileDlg::Run(const std::function<int(IFileRecoverCallback&)>& work) {
    frame_->Pages()->setEnabled(false);
    move(frame_->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    started_.start();
    const int timer = startTimer(250);
    // The result stays 1 if the work sets nothing. Only a result of 0 fills the bar, since the
    // timer may have last run below 100.
    int result = 1;
    ui::RunWithEventLoop([&] { result = work(callback_); });
    killTimer(timer);
    if (result == 0) {
        bar_->setValue(100);
    }
    hide();
    frame_->Pages()->setEnabled(true);
    return result;
}

void CRBClickRecoverFileDlg::Abort() {
    callback_.Cancel();
    setWindowTitle(ui::UiText(ui::IDS_RC_ABORTING));
    abort_->setEnabled(false);
}

void CRBClickRecoverFileDlg::Refresh() {
    const uint64_t done = callback_.BytesSaved();
    // A percentage clamped to 100, e.g. 50 of 200 bytes gives 25. A zero size keeps the bar at 0.
    bar_->setValue(size_ == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, done * 100 / size_)));
    const int64_t elapsed = started_.elapsed();
    if (elapsed < 500) {
        remaining_->setText(ui::UiText(ui::IDS_CALCULATING));
        return;
    }
    const int64_t left = ui::SavingSecondsLeft(size_, done, elapsed, 0);
    // With no minimum wait, -1 only means nothing was saved yet, and it is shown as one second.
    remaining_->setText(ui::SavingTimeText(left < 0 ? 1 : left));
}

void CRBClickRecoverFileDlg::timerEvent(QTimerEvent*) { Refresh(); }

void CRBClickRecoverFileDlg::closeEvent(QCloseEvent* event) {
    // Closing never ends the dialog; it aborts the save instead.
    event->ignore();
    Abort();
}

int CRBClickRecoverFileDlg::BarValue() const { return bar_->value(); }
