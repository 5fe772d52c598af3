#include "ui/CDRMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QStackedWidget>
#include <QTimer>

#include "ui/CBasePage.h"
#include "ui/CDriveStore.h"
#include "ui/CDRPageHome2.h"
#include "ui/CDRRecModeController.h"
#include "ui/UiPictures.h"

CDRMainFrame::CDRMainFrame(VolumeRegistry registry, QWidget* parent)
    : QMainWindow(parent), drives_(std::make_unique<CDriveStore>(std::move(registry))) {
    setObjectName(QStringLiteral("RekvoraWnd"));
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pageStack"));
    setCentralWidget(pages_);

    // White behind the pages while a page is being replaced.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(kMinWidth, kMinHeight);
    setWindowIcon(ui::PictureIcon(QStringLiteral("app-icon")));
    resize(kWidth, kHeight);
    controller_ = new CDRRecModeController(this);

    // Gives the focus back to the control that had it when the window is activated again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && isAncestorOf(now)) {
            lastFocus_ = now;
        }
    });
}

CDRMainFrame::~CDRMainFrame() {
    delete controller_;
    controller_ = nullptr;
}

void CDRMainFrame::CreateHomePage() {
    auto* home = new CDRPageHome2(controller_, pages_);
    controller_->PushPage(home);
    home->Start();
}

void CDRMainFrame::SetBusyWork(std::function<bool()> askToStop) { busyStop_ = std::move(askToStop); }

void CDRMainFrame::ClearBusyWork() { busyStop_ = nullptr; }

void CDRMainFrame::closeEvent(QCloseEvent* event) {
    if (closeRequested_ && !busyStop_) {
        // The user already agreed to stop the work and leave.
        event->accept();
        return;
    }
    if (busyStop_) {
        // Work is running under a progress dialog: ask to stop it; the flow closes the window
        // once the work has ended.
        if (busyStop_()) {
            closeRequested_ = true;
        }
        event->ignore();
        return;
    }
    CPage* top = controller_ != nullptr ? controller_->TopPage() : nullptr;
    if (top != nullptr && top->IsResultPage() && !top->ConfirmLeave()) {
        event->ignore();
        return;
    }
    event->accept();
}

void CDRMainFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !isMinimized() && hiddenProgress_ != nullptr) {
        // Restored while a progress dialog was hidden by its minimise: show it again. The
        // running work keeps the pages disabled; the window itself stays enabled, since
        // disabling it would disable the dialog (its child) and its Cancel button with it.
        hiddenProgress_->show();
        hiddenProgress_->raise();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow() && lastFocus_ != nullptr) {
        lastFocus_->setFocus();
    }
    QMainWindow::changeEvent(event);
}
