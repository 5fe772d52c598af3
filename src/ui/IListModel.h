#pragma once
// The model behind every list of the user interface (drive lists, file lists, found
// partitions). The list control (CDiskListCtrl) asks its model for everything it draws; the
// base answers "nothing" so that a model overrides only what its list shows.

#include <QColor>
#include <QString>
#include <cstdint>

#include "scan/IFileProperties.h" // FILETIME

class IListModel {
public:
    virtual ~IListModel() = default;

    virtual int GetRowCount() const = 0;
    // Group rows span the whole width (disk rows of the media list).
    virtual bool IsGroupRow(int /*row*/) const { return false; }
    virtual QString GetCellText(int /*row*/, int /*column*/) const { return {}; }
    virtual int64_t GetCellNumber(int /*row*/, int /*column*/) const { return 0; }
    virtual int64_t GetCellCount(int /*row*/, int /*column*/) const { return 0; }
    // -1: none.
    virtual int GetCellValue(int /*row*/, int /*column*/) const { return -1; }
    virtual FILETIME GetCellTime(int /*row*/, int /*column*/) const { return FILETIME{}; }
    virtual void SetCellValue(int /*row*/, int /*column*/, int /*value*/) {}
    virtual bool IsFolderRow(int /*row*/) const { return false; }
    // Index into the list control's icon source; -1: no icon.
    virtual int GetRowIcon(int /*row*/) const { return -1; }
    // State overlay drawn over the icon's bottom-right corner: -1 none, 0 lost, 1 deleted, 2 raw.
    virtual int GetRowOverlay(int /*row*/) const { return -1; }
    // Levels the row is indented by in column 0 (a volume under its disk).
    virtual int GetRowIndent(int /*row*/) const { return 0; }
    // -1: the row has no check box; 0 unchecked, 1 partly checked, 2 checked.
    virtual int GetRowCheckState(int /*row*/) const { return -1; }
    virtual void SetRowCheckState(int /*row*/, int /*state*/) {}
    virtual QColor GetTextColor(int /*row*/, int /*column*/) const { return QColor(30, 30, 30); }
    // A small round mark drawn before the text of a cell (not column 0); invalid: none.
    virtual QColor GetCellMark(int /*row*/, int /*column*/) const { return {}; }
    // Tooltip of a cell; empty: none.
    virtual QString GetCellToolTip(int /*row*/, int /*column*/) const { return {}; }
    // Reorders the rows by `column`; false when the model cannot sort.
    virtual bool Sort(int /*column*/, bool /*ascending*/) { return false; }
};
