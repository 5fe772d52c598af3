/*
 * Previews one found file. PreviewRefusal and PreviewFile check the node first. PreviewFile then
 * reads at most kMaxPreviewBytes through ReadFileToMemory inside RunWithEventLoop, with the main
 * frame's pages disabled, and decodes the bytes as a picture. Finally it runs DRFilePreviewDlg
 * modally. The dialog owns the buffer and gives the text and hex views spans over it. A hook set
 * by SetPreviewShownHook, empty by default, receives each dialog from the loop that exec starts.
 */
#include "ui/preview/DRFilePreviewDlg.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "app/LanguageTable.h"
#include "base/Log.h"
#include "recover/RecoveryReader.h"
#include "scan/IFileProperties.h"
#include "ui/CDRMainFrame.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/WorkerRun.h"
#include "ui/preview/CImageWindow.h"
#include "ui/preview/DRHexViewer.h"
#include "ui/preview/DRTextViewer.h"

namespace {

// A function-local static, so the hook exists on first use; SetPreviewShownHook replaces it, and
// PreviewFile calls it only when it is non-empty.
std::function<void(DRFilePreviewDlg*)>& ShownHook() {
    static std::function<void(DRFilePreviewDlg*)> hook;
    return hook;
}

} // namespace

DRFilePreviewDlg::DRFilePreviewDlg(std::vector<uint8_t> data, QImage picture, const QString& fileName, QWidget* parent)
    : QDialog(parent), data_(std::move(data)) {
    setObjectName(QStringLiteral("filePreviewDialog"));
    setWindowTitle(ui::UiText(ui::IDS_PV_CAPTION) + fileName);
    setSizeGripEnabled(true);
    setModal(true);
    const int codePage = app::CurrentAnsiCodePage();
    // The span points into the member data_, which the initialiser list has already filled. Both
    // viewers keep this span, so data_ must never grow or be reassigned afterwards.
    const std::span<const uint8_t> bytes(data_.data(), data_.size());
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(false);
    text_ = new DRTextViewer(bytes, codePage, tabs_);
    hex_ = new DRHexViewer(bytes, codePage, tabs_);
    picture_ = new CImageWindow(std::move(picture), tabs_);
    tabs_->addTab(text_, ui::UiText(ui::IDS_PV_TAB_TEXT));
    tabs_->addTab(hex_, ui::UiText(ui::IDS_PV_TAB_HEX));
    tabs_->addTab(picture_, ui::UiText(ui::IDS_PV_TAB_PICTURE));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(tabs_);
    // Moving focus to the page on each tab switch lets the arrow and page keys scroll it without a
    // click first.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget* view = tabs_->widget(index)) {
            view->setFocus(Qt::TabFocusReason);
        }
    });
    // A null picture, including the one decoded from an empty buffer, opens the dialog on the Text
    // tab.
    tabs_->setCurrentWidget(picture_->HasPicture() ? static_cast<QWidget*>(picture_) : text_);
    tabs_->currentWidget()->setFocus();
    resize(760, 540);
}

namespace ui {

int PreviewRefusal(CFileNode* node) {
    IFileProperties* f = node != nullptr ? node->GetFoundFile() : nullptr;
    // A missing node, a node without a found file, or a zero size all give the generic refusal.
    if (f == nullptr || f->GetFileSize() == 0) {
        return IDS_PV_CANNOT;
    }
    const uint32_t valid = f->GetValidProperties();
    // Attributes are read only when bit 0x04 of the valid properties is set. A directory that is
    // also encrypted reports the directory box.
    if ((valid & 0x04) != 0) {
        if ((f->GetAttributes() & kFileAttrDirectory) != 0) {
            return IDS_PV_DIRECTORY;
        }
        if ((f->GetAttributes() & kFileAttrEncrypted) != 0) {
            return IDS_PV_ENCRYPTED;
        }
    }
    if ((valid & 0x02) != 0 && f->GetFileSize() > DRFilePreviewDlg::kMaxPreviewBytes) {
        return IDS_PV_TOO_BIG;
    }
    return 0;
}

void PreviewFile(QWidget* owner, CFileNode* node, IStorageDev* device) {
    if (const int refusal = PreviewRefusal(node); refusal != 0) {
        ShowMessageBoxById(owner, refusal);
        return;
    }
    // A zero refusal guarantees that node and its found file are non-null here.
    IFileProperties* f = node->GetFoundFile();
    // A file whose size is not known can still not be larger than the preview allows.
    if (f->GetFileSize() > DRFilePreviewDlg::kMaxPreviewBytes || device == nullptr) {
        ShowMessageBoxById(owner, device == nullptr ? IDS_PV_CANNOT : IDS_PV_TOO_BIG);
        return;
    }
    std::vector<uint8_t> data;
    QImage picture;
    // The pages take no input while the worker reads the tree's file.
    auto* frame = qobject_cast<CDRMainFrame*>(owner != nullptr ? owner->window() : nullptr);
    QWidget* pages = frame != nullptr ? static_cast<QWidget*>(frame->Pages()) : nullptr;
    if (pages != nullptr) {
        pages->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The lambda fills data and picture by reference; both are used only after RunWithEventLoop
    // returns.
    RunWithEventLoop([&] {
        if (!ReadFileToMemory(*device, *node, data, DRFilePreviewDlg::kMaxPreviewBytes)) {
            // Unreadable data opens the dialog over an empty buffer.
            LogA2("preview: the data of a file of %llu bytes could not be read",
                  static_cast<unsigned long long>(f->GetFileSize()));
            data.clear();
        }
        picture = DecodePicture(data);
    });
    QApplication::restoreOverrideCursor();
    if (pages != nullptr) {
        pages->setEnabled(true);
    }
    try {
        DRFilePreviewDlg dialog(std::move(data), std::move(picture), QString::fromUtf16(f->GetName()), owner);
        if (ShownHook()) {
            // A zero-delay timer with the dialog as context: it fires from the loop that exec
            // starts, and it is dropped if the dialog is destroyed first.
            QTimer::singleShot(0, &dialog, [&dialog] { ShownHook()(&dialog); });
        }
        dialog.exec();
    } catch (const std::exception& e) {
        LogA2("preview: %s", e.what());
        ShowMessageBox(owner, UiText(IDS_PV_FAIL), QMessageBox::NoIcon);
    }
}

void SetPreviewShownHook(std::function<void(DRFilePreviewDlg*)> hook) { ShownHook() = std::move(hook); }

} // namespace ui
