#pragma once
// The found-partition page: after a full scan found partitions, the list of them (the list
// control over the found-partition rows) above a picture of where the checked ones lie on the
// scanned device. Next builds the checked partitions' trees, one "Building directory tree"
// dialog each, and opens the browser over them; the page stays below the browser, unchanged.
// The page owns the scan session (found partitions, scanners, carved files).

#include <QString>
#include <memory>

#include "partitions/FullScanFlow.h"
#include "storage/DriveList.h"
#include "ui/CBasePage.h"

class CDiskListCtrl;
class HeadBarBtn;
class QLabel;
class QSplitter;

namespace ui {
class CPartitionLayoutFrame;
class CPartitionLayoutView;
class FullScanPartitionListAdapter;
} // namespace ui

// What was scanned, for the layout frame's title and device box.
struct PartitionPageTarget {
    IStorageDev* device = nullptr; // not owned
    DriveRecord* item = nullptr;   // the volume row scanned; null for a whole disk
    QString diskName;              // the disk's display name (whole disk)
    int diskNumber = -1;
};

class CFullScanPartitionPage : public CBasePage {
    Q_OBJECT
public:
    static constexpr int kCmdShowMore = 102;
    static constexpr int kCmdUncheckAll = 169;

    CFullScanPartitionPage(CDRRecModeController* controller, QWidget* parent, std::unique_ptr<FullScanSession> session,
                           const PartitionPageTarget& target);
    ~CFullScanPartitionPage() override;

    void OnCommand(int command) override;
    bool ConfirmLeave() override;

    // For tests and screenshots.
    CDiskListCtrl* List() const { return list_; }
    FullScanPartitionListModel* Rows() const { return rows_.get(); }
    ui::CPartitionLayoutView* LayoutView() const;
    ui::CPartitionLayoutFrame* LayoutFrame() const { return frame_; }
    HeadBarBtn* ShowMoreButton() const { return showMore_; }
    QString PromptText() const;
    const FullScanSession& Session() const { return *session_; }
    // The check box of a row, as a click on it does.
    void ToggleRow(int row);

    // The layout frame's title for a target.
    static QString LayoutTitle(const PartitionPageTarget& target);

protected:
    void LayoutContent() override;

private:
    void SetRows(std::unique_ptr<FullScanPartitionListModel> rows);
    void OnCurrentRow(int row);
    void OnItemClicked(int row);
    void ToggleShowMoreRows();
    void OpenChecked();

    std::unique_ptr<FullScanSession> session_;
    PartitionPageTarget target_;
    std::unique_ptr<FullScanPartitionListModel> rows_;
    std::unique_ptr<ui::FullScanPartitionListAdapter> adapter_;
    QLabel* prompt_ = nullptr;
    QSplitter* splitter_ = nullptr;
    CDiskListCtrl* list_ = nullptr;
    ui::CPartitionLayoutFrame* frame_ = nullptr;
    HeadBarBtn* showMore_ = nullptr;
    bool showingMore_ = false;
};
