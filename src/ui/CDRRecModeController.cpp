/*
 * Keeps the wizard's page stack and the current recovery mode for the main frame. `pages_` holds
 * the pages bottom to top, with the home page at index 0, and each page is added to the frame's
 * QStackedWidget the first time `Show` displays it. Push, pop, go-home and bottom replacement each
 * change `pages_` and the stack together, then emit `topPageChanged`. Pages removed from the stack
 * are deleted here, and the destructor deletes any still left. `SetMode` recomputes the scan
 * options whenever the mode changes.
 */
#include "ui/CDRRecModeController.h"

#include <QApplication>
#include <QStackedWidget>

#include "raw/RawFileTypes.h"
#include "ui/CBasePage.h"
#include "ui/CDRMainFrame.h"
#include "ui/UiStrings.h"

namespace {

// Wait cursor for the lifetime of the object.
struct WaitCursor {
    // The override cursor is restored by the destructor, so each early return or exception out of
    // the guarded scope still pairs the set with one restore.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Every index not listed maps to Full, including kModeFull itself, kModeAndroid and out-of-range
// values such as -1 or 7.
RecoveryMode ToRecoveryMode(int modeIndex) {
    switch (modeIndex) {
    case kModeDeleted: return RecoveryMode::Deleted;
    case kModePartition: return RecoveryMode::Partition;
    case kModeMedia: return RecoveryMode::DigitalMedia;
    default: return RecoveryMode::Full;
    }
}

CDRRecModeController::CDRRecModeController(CDRMainFrame* frame) : QObject(frame), frame_(frame) {}

CDRRecModeController::~CDRRecModeController() {
    while (!pages_.empty()) {
        CPage* page = pages_.back();
        pages_.pop_back();
        delete page;
    }
}

QString CDRRecModeController::GetModeName(int mode) {
    switch (mode) {
    case kModeDeleted: return ui::UiText(ui::IDS_MODE_DELETED);
    case kModeFull: return ui::UiText(ui::IDS_MODE_FULL);
    case kModePartition: return ui::UiText(ui::IDS_MODE_PARTITION);
    case kModeMedia: return ui::UiText(ui::IDS_MODE_MEDIA);
    case kModeAndroid: return ui::UiText(ui::IDS_MODE_ANDROID);
    default: return {};
    }
}

QString CDRRecModeController::GetModeIconName(int mode) {
    switch (mode) {
    case kModeDeleted: return QStringLiteral("mode-deleted");
    case kModeFull: return QStringLiteral("mode-full");
    case kModePartition: return QStringLiteral("mode-partition");
    case kModeMedia: return QStringLiteral("mode-media");
    case kModeAndroid: return QStringLiteral("mode-android");
    default: return {};
    }
}

QString CDRRecModeController::GetModeIcon() const { return GetModeIconName(mode_); }

// The options are rebuilt on every mode change, so `Options()` always matches `mode_`.
void CDRRecModeController::SetMode(int mode) {
    mode_ = mode;
    options_ = raw::ScanOptionsFor(ToRecoveryMode(mode));
}

// A page is added to the stack widget only once, so a page shown again (the one below after a pop)
// keeps its single slot. It is sized to the stack before it becomes current.
void CDRRecModeController::Show(CPage* page) {
    QStackedWidget* stack = frame_->Pages();
    if (stack->indexOf(page) < 0) {
        stack->addWidget(page);
    }
    page->resize(stack->size());
    stack->setCurrentWidget(page);
    page->show();
    page->update();
}

void CDRRecModeController::PushPage(CPage* page) {
    pages_.push_back(page);
    Show(page);
    emit topPageChanged();
}

// A stack of one page is left alone, so the home page is never popped. The page below is made
// current before the top one leaves the stack widget, so the stack never switches to some other
// page on its own.
void CDRRecModeController::PopPage() {
    if (pages_.size() <= 1) {
        return;
    }
    WaitCursor wait;
    CPage* removed = pages_.back();
    pages_.pop_back();
    Show(pages_.back());
    frame_->Pages()->removeWidget(removed);
    delete removed;
    emit topPageChanged();
}

// With only the home page present, this just shows it and emits. Otherwise the home page is shown
// first, then each page above it is removed and deleted from the top down.
void CDRRecModeController::GoHome() {
    if (pages_.empty()) {
        return;
    }
    WaitCursor wait;
    Show(pages_.front());
    while (pages_.size() > 1) {
        CPage* removed = pages_.back();
        pages_.pop_back();
        frame_->Pages()->removeWidget(removed);
        delete removed;
    }
    emit topPageChanged();
}

// With a single page, `Show` adds the new page and makes it current. With more pages, it is
// inserted at index 0 so the visible top page stays current. The old page is deleted later by the
// event loop, so it stays valid until control returns there.
void CDRRecModeController::ReplaceBottomPage(CPage* page) {
    if (pages_.empty()) {
        PushPage(page);
        return;
    }
    CPage* old = pages_.front();
    pages_.front() = page;
    if (pages_.size() == 1) {
        Show(page);
    } else {
        frame_->Pages()->insertWidget(0, page);
    }
    frame_->Pages()->removeWidget(old);
    old->deleteLater();
    emit topPageChanged();
}
