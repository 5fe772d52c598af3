#pragma once
// The file preview: one found file read whole into memory (at most 80 MiB) through the
// recovery reader on a worker thread, shown in a modal, resizable dialog with three tabs:
// " Text ", " Hex " and " Picture ". The Picture tab is chosen at opening when the data decodes
// as a picture, else the Text tab.

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <vector>

#include "scan/CFileNode.h"
#include "storage/IStorageDev.h"

class QTabWidget;
class DRTextViewer;
class DRHexViewer;
class CImageWindow;

class DRFilePreviewDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint64_t kMaxPreviewBytes = 83886080; // 80 MiB

    // Takes the buffer; `picture` is its decoded picture (null when none).
    DRFilePreviewDlg(std::vector<uint8_t> data, QImage picture, const QString& fileName, QWidget* parent = nullptr);

    QTabWidget* Tabs() const { return tabs_; }
    DRTextViewer* TextView() const { return text_; }
    DRHexViewer* HexView() const { return hex_; }
    CImageWindow* PictureView() const { return picture_; }
    size_t DataSize() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
    QTabWidget* tabs_;
    DRTextViewer* text_;
    DRHexViewer* hex_;
    CImageWindow* picture_;
};

namespace ui {

// The checks of a preview: 0 when `node` may be previewed, else the string id of the box.
int PreviewRefusal(CFileNode* node);

// The browser's preview of `node`: the checks (each refusal shows its box), the read with the
// wait cursor while the window keeps repainting, then the dialog, modal over `owner`.
void PreviewFile(QWidget* owner, CFileNode* node, IStorageDev* device);

// Tests: called with each preview dialog once it is shown (before it runs modally).
void SetPreviewShownHook(std::function<void(DRFilePreviewDlg*)> hook);

} // namespace ui
