#pragma once
// The list control of the pages: a virtual table over an IListModel. Columns have a title, a
// width in logical pixels and a kind that says how the cell is drawn (text, size, count, time,
// a "SCAN" button, option boxes). Rows may carry an icon with a state overlay and a check box;
// group rows span the width. Rows are drawn on demand, so a model of a million rows costs
// nothing until it is scrolled to.

#include <QAbstractTableModel>
#include <QPixmap>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

#include "ui/IListModel.h"

// Options: the cell text is split at its tab characters; each tab starts a check box followed by
// its text, and box n shows and toggles bit n of the row's GetCellValue.
enum class ListColumnKind { Text, Size, Count, Time, Button, Options };

struct ListColumn {
    QString title;
    int width = 100;
    ListColumnKind kind = ListColumnKind::Text;
    bool visible = true;
};

class CListModelAdapter;

class CDiskListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CDiskListCtrl(QWidget* parent = nullptr);
    ~CDiskListCtrl() override;

    void SetColumns(std::vector<ListColumn> columns);
    // Widens every visible column whose header text (with its padding, and room for the sort
    // arrow when the list is sortable) does not fit its width; the given widths stay where the
    // title fits. Returns the sum of the visible columns' widths.
    int FitColumnsToHeaders();
    // The model is not owned; pass null to empty the list. Call again after the model's rows
    // changed as a whole.
    void SetListModel(IListModel* model);
    IListModel* ListModel() const;
    // Pictures of GetRowIcon's indexes.
    void SetIconSource(std::function<QPixmap(int icon)> source);
    // Sorting by a click on a column header (alternating ascending and descending).
    void SetSortable(bool sortable);
    // Text shown when the model has no rows.
    void SetEmptyText(const QString& text) { emptyText_ = text; viewport()->update(); }
    // Repaints every visible row (after check states changed).
    void RefreshRows();
    // Row heights in logical pixels.
    void SetRowHeight(int height);
    int CurrentRow() const;
    // Sorts the model by `column` (as a header click does) and shows the sort indicator.
    void SortBy(int column, bool ascending);

signals:
    void buttonClicked(int row);  // the "SCAN" cell
    void checkToggled(int row);   // the check box of a row (click or Space)
    void optionToggled(int row, int box); // an option check box (the value is already written)
    void rowActivated(int row);   // double click or Enter
    void contextMenuRequested(int row, QPoint globalPos);
    void backspacePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class CListDelegate;
    void OnHeaderClicked(int section);
    // The row menu of the current row, shown at its first cell (Menu key, Shift+F10).
    void RequestMenuForCurrentRow();

    std::unique_ptr<CListModelAdapter> adapter_;
    std::function<QPixmap(int)> iconSource_;
    QString emptyText_;
    bool sortable_ = false;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    int hotButtonRow_ = -1;
};

// Qt's view of an IListModel (exposed for tests).
class CListModelAdapter : public QAbstractTableModel {
    Q_OBJECT
public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Reset(IListModel* model);
    void SetColumns(std::vector<ListColumn> columns);
    void RowsChanged(int first, int last);
    IListModel* Model() const { return model_; }
    const std::vector<ListColumn>& Columns() const { return columns_; }

private:
    IListModel* model_ = nullptr;
    std::vector<ListColumn> columns_;
};

// FILETIME (100 ns since 1601, UTC) as local time text "yyyy-MM-dd HH:mm:ss"; empty for zero.
QString FormatFileTime(const FILETIME& time);
