#pragma once
// The rows of a file list: found-file tree nodes (folders and files) in display order. Folders
// come first; each group is sorted by the chosen column (stable), ascending or descending.
// A folder's Size, Files Count and Recoverability (the sum of its files' states) come from the
// page's folder totals, computed once.

#include <vector>

#include "ui/CDiskListCtrl.h"
#include "ui/IListModel.h"

class CFileNode;

namespace ui {

class FileTypeInfo;
class FolderTotals;

class FileListModel : public IListModel {
public:
    enum Column : int {
        kColName = 0,
        kColSize,
        kColType,
        kColModified,
        kColCount,
        kColCreated,
        kColAccessed,
        kColRecoverability,
        kColumnCount,
    };

    // `totals` and `types` belong to the page and outlive the model. The rows are sorted by
    // name, ascending, folders first.
    FileListModel(std::vector<CFileNode*> rows, const FolderTotals* totals, FileTypeInfo* types);

    // The columns of the file lists (titles, widths, kinds, shown at start).
    static std::vector<ListColumn> Columns();

    int GetRowCount() const override { return static_cast<int>(rows_.size()); }
    QString GetCellText(int row, int column) const override;
    int64_t GetCellNumber(int row, int column) const override;
    int64_t GetCellCount(int row, int column) const override;
    FILETIME GetCellTime(int row, int column) const override;
    bool IsFolderRow(int row) const override;
    int GetRowIcon(int row) const override;
    int GetRowOverlay(int row) const override;
    int GetRowCheckState(int row) const override;
    QColor GetTextColor(int row, int column) const override;
    QColor GetCellMark(int row, int column) const override;
    QString GetCellToolTip(int row, int column) const override;
    bool Sort(int column, bool ascending) override;

    CFileNode* Node(int row) const;
    // The row of `node`, or -1.
    int RowOf(const CFileNode* node) const;
    const std::vector<CFileNode*>& Rows() const { return rows_; }
    // A file's size or a folder's total size.
    uint64_t RowBytes(int row) const;
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }

    // Overlay picture of a file state: 0 lost, 1 deleted, 2 RAW, -1 none.
    static int OverlayOfState(uint16_t state);
    // Row colour of attributes: blue compressed, else green encrypted, else near black.
    static QColor ColourOfAttributes(uint16_t attributes);

private:
    std::vector<CFileNode*> rows_;
    const FolderTotals* totals_;
    FileTypeInfo* types_;
    int sortColumn_ = kColName;
    bool sortAscending_ = true;
    bool sorted_ = false;
};

} // namespace ui
