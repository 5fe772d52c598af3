/*
 * Runs each desktop recovery flow as a blocking call that drives a progress dialog while the
 * engine works. BusyScope disables the page stack, routes the window's close button to the
 * dialog's cancel question and centres the dialog. RunWithEventLoop then runs the work while
 * events keep being handled. RunBuild wraps any tree build this way. The deleted, full, media and
 * deep-scan flows run the combined scan when they need one and then a build, and turn each way the
 * engine can end into a tree, a pushed page, or a message box with a null result.
 */
#include "ui/CScanFlows.h"

#include <QStackedWidget>
#include <QTimer>

#include "base/Log.h"
#include "partitions/FoundPartitions.h"
#include "partitions/MediaTargets.h"
#include "partitions/RecoveryFlow.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/CProgressDialogs.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/WorkerRun.h"

namespace ui {

namespace {

// While work runs the pages take no input; the window's close button asks to stop the work.
class BusyScope {
public:
    // The pages stay disabled and the busy-work callback stays set until the destructor runs, so a
    // scope must enclose the whole run of the work; the dialog is centred on the frame's current
    // geometry before it is shown.
    BusyScope(CDRMainFrame* frame, CProgressDialogBase* dialog) : frame_(frame) {
        frame_->Pages()->setEnabled(false);
        frame_->SetBusyWork([dialog] { return dialog->AskCancel(); });
        const QRect area = frame_->geometry();
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        dialog->show();
        dialog->raise();
    }
    ~BusyScope() {
        frame_->ClearBusyWork();
        frame_->Pages()->setEnabled(true);
        // A close asked for during the work is carried out through a zero-delay timer, so it
        // happens from the event loop after the flow that owned this scope has returned.
        if (frame_->CloseRequested()) {
            QTimer::singleShot(0, frame_, [f = frame_] { f->close(); });
        }
    }

private:
    CDRMainFrame* frame_;
};

// Runs `build` with a directory-build dialog; true when it was not cancelled.
bool RunBuild(CDRMainFrame* frame, bool borderless, const std::function<void(IDIRBuildCallback&)>& build) {
    // The callback is bound to the dialog and both live on this frame, so the build must finish
    // inside RunWithEventLoop before they go out of scope.
    CBuildDirectoryDlg dialog(frame, borderless);
    CDIRBuildCallback callback(&dialog);
    {
        BusyScope busy(frame, &dialog);
        RunWithEventLoop([&] { build(callback); });
    }
    return !dialog.CancelRequested();
}

// A tree counts as empty when the handle is null or its root has no first child.
bool HasChildren(const TreeHandle& root) { return root && root->GetFirstChild() != nullptr; }

} // namespace

// Exposes the internal RunBuild so other code can wrap its own tree builds the same way.
bool RunBuildDialog(CDRMainFrame* frame, bool borderless, const std::function<void(IDIRBuildCallback&)>& build) {
    return RunBuild(frame, borderless, build);
}

TreeHandle RunDeletedFlow(CDRMainFrame* frame, DriveRecord& volume) {
    // A BitLocker volume, a kind with no deleted-recovery builder and a record without an open
    // device are all refused before any dialog opens.
    if (volume.type == FileSystemKind::BitLocker) {
        ShowMessageBoxById(frame, IDS_BITLOCKER_UNLOCK);
        return nullptr;
    }
    if (DeletedRecoveryBuilderFor(volume.type) == nullptr) {
        ShowMessageBoxById(frame, IDS_FS_UNRECOGNISED);
        return nullptr;
    }
    if (!volume.device) {
        ShowMessageBoxById(frame, IDS_VOLUME_UNREADABLE, QMessageBox::Warning);
        return nullptr;
    }
    DeletedRecoveryResult result;
    IStorageDev& device = *volume.device;
    const ScanOptions options = frame->Controller()->Options();
    // The deleted-recovery run writes its outcome into result from inside the build, under the
    // borderless dialog.
    const bool finished = RunBuild(frame, true, [&](IDIRBuildCallback& callback) {
        result = RunDeletedRecovery(device, volume.type, callback, options);
    });
    // A cancel from the dialog or from the engine ends quietly, with no message.
    if (!finished || result.status == kDeletedCancelled) {
        return nullptr;
    }
    // The engine can still report BitLocker or an unknown file system after reading the volume;
    // any other status not handled above is shown as unreadable.
    switch (result.status) {
    case kDeletedDone:
        return std::move(result.root);
    case kDeletedBitLocker:
        ShowMessageBoxById(frame, IDS_BITLOCKER_UNLOCK);
        return nullptr;
    case kDeletedUnrecognised:
        ShowMessageBoxById(frame, IDS_FS_UNRECOGNISED);
        return nullptr;
    default:
        ShowMessageBoxById(frame, IDS_VOLUME_UNREADABLE, QMessageBox::Warning);
        return nullptr;
    }
}

bool RunCombinedScanDialog(CDRMainFrame* frame, IStorageDev& device, FullScanSession& session, bool borderless) {
    CIntelligentSearchingDialog dialog(frame, borderless);
    bool started = false;
    {
        BusyScope busy(frame, &dialog);
        RunWithEventLoop([&] { started = RunFullScan(device, session, &dialog); });
    }
    if (!started) {
        ShowMessageBoxById(frame, IDS_VOLUME_UNREADABLE, QMessageBox::Warning);
        return false;
    }
    return !session.cancelled && !dialog.CancelRequested();
}

TreeHandle RunFullFlow(CDRMainFrame* frame, IStorageDev& device, bool wholeDisk, const PartitionPageTarget& target) {
    // The session is heap-owned so the found-partition page can take it over; when no page takes
    // it, it is freed on return.
    auto owned = std::make_unique<FullScanSession>();
    FullScanSession& session = *owned;
    session.options = frame->Controller()->Options();
    if (!RunCombinedScanDialog(frame, device, session, true)) {
        return nullptr;
    }
    TreeHandle root;
    if (!session.found.empty()) {
        // The found-partition page takes the session; its Next opens the checked partitions.
        if (!frame->CloseRequested()) {
            CDRRecModeController* controller = frame->Controller();
            PartitionPageTarget t = target;
            t.device = &device;
            controller->PushPage(new CFullScanPartitionPage(controller, frame->Pages(), std::move(owned), t));
        }
        return nullptr;
    }
    // Without found partitions, the carved files, when the scan has any, are built into one tree;
    // otherwise root stays null and the check below reports no files.
    if (session.carved) {
        RunBuild(frame, true, [&](IDIRBuildCallback& callback) {
            root = BuildRawFilesRoot(*session.carved, device, &callback, session.options);
        });
    }
    if (!HasChildren(root)) {
        // The message speaks of the device for a whole-disk scan and of files for a volume.
        ShowMessageBoxById(frame, wholeDisk ? IDS_NO_FILES_ON_DEVICE : IDS_NO_FILES_FOUND);
        return nullptr;
    }
    return root;
}

namespace {

TreeHandle MediaResultTree(CDRMainFrame* frame, IStorageDev& device, FullScanSession& session,
                           const MediaTarget& target) {
    MediaResult media;
    const bool finished = RunBuild(frame, true, [&](IDIRBuildCallback& callback) {
        media = BuildMediaTree(session, device, target, callback);
    });
    // A cancelled build or a media result marked cancelled gives null; any other status hands back
    // whatever root the build produced.
    if (!finished || media.status == kMediaCancelled) {
        return nullptr;
    }
    return std::move(media.root);
}

} // namespace

TreeHandle RunMediaFlow(CDRMainFrame* frame, IStorageDev& device, const MediaTarget& target) {
    // The session lives on this frame because no page takes it over here.
    FullScanSession session;
    session.options = frame->Controller()->Options();
    if (!RunCombinedScanDialog(frame, device, session, true)) {
        return nullptr;
    }
    return MediaResultTree(frame, device, session, target);
}

void RunDeepScan(CDRFileBrowserPage* page) {
    CDRRecModeController* controller = page->Controller();
    CDRMainFrame* frame = controller->Frame();
    IStorageDev* device = page->Device();
    // Without a device the command does nothing.
    if (device == nullptr) {
        return;
    }
    MediaTarget target;
    // The target is the browsed item's volume, or, with no item, the whole device as one volume of
    // unknown kind from sector 0 to its sector count.
    if (page->Item() != nullptr) {
        target = MediaTargetOfVolume(*page->Item());
    } else {
        target.volumes.push_back({FileSystemKind::Unknown, 0, device->GetSectorCount()});
    }
    FullScanSession session;
    session.options = controller->Options();
    // Unlike the other flows, the deep scan uses the bordered dialog (borderless is false).
    if (!RunCombinedScanDialog(frame, *device, session, false)) {
        return;
    }
    TreeHandle root = MediaResultTree(frame, *device, session, target);
    // A null result leaves the current browser in place with no message.
    if (!root) {
        return;
    }
    // The new browser shares the current page's device and item and is pushed over it.
    auto* next = new CDRFileBrowserPage(controller, frame->Pages(), std::move(root), device, page->Item());
    controller->PushPage(next);
}

} // namespace ui
