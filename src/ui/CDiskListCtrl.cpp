/*
 * Shows an IListModel as a Qt table, with every cell drawn by a custom delegate. CListModelAdapter
 * turns model rows and each ListColumn's kind into display text, tooltips, colours and check
 * states. CListDelegate reads the control's columns, icon source and hovered row directly, as a
 * friend, to paint backgrounds, indents, check boxes, icons with overlays, option boxes, buttons
 * and coloured marks. It also turns left-button releases into buttonClicked, optionToggled and
 * checkToggled signals. CDiskListCtrl wires the adapter and delegate together and adds
 * header-click sorting, keyboard shortcuts, context menus and an empty-list message. Model changes
 * reach the view through the adapter's Reset, SetColumns and RowsChanged.
 */
#include "ui/CDiskListCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/SizeFormat.h"
#include "ui/UiPictures.h"

namespace {

// Icon side in pixels for ordinary rows; paint switches to 32 when a row is at least 40 pixels
// high.
constexpr int kIconSize = 16;
constexpr int kCheckSize = 13;
constexpr int kCellPad = 6;

// The check box and icon area at the left of column 0.
QRect CheckRect(const QRect& cell) {
    // The box is kCheckSize square, kCellPad in from the cell's left edge and vertically centred;
    // a cell with left 100 and centre y 50 gives (106, 44, 13, 13). Paint and editorEvent both
    // shift it right by the row indent.
    return QRect(cell.left() + kCellPad, cell.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
}

// Both paint and editorEvent build the same geometry from the same cell rect, text and font, so a
// click lands on the box that was drawn.
struct OptionBox {
    QRect box;   // the check box
    QRect hit;   // box and text, what a click hits
    QString text;
};

// The check boxes of an option cell, left to right.
std::vector<OptionBox> OptionBoxes(const QRect& cell, const QString& options, const QFont& font) {
    std::vector<OptionBox> boxes;
    // Text before the first tab makes no box; "\tRead\tWrite" splits into "", "Read", "Write" and
    // yields two boxes, and text without a tab yields none.
    const QStringList parts = options.split(QLatin1Char('\t'));
    const QFontMetrics fm(font);
    int x = cell.left() + kCellPad;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        OptionBox b;
        b.text = parts[i];
        b.box = QRect(x, cell.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
        const int textWidth = fm.horizontalAdvance(b.text);
        // The hit area spans the full cell height and runs from 2 px left of the box to 2 px past
        // the label, so clicking the label toggles the box too.
        b.hit = QRect(x - 2, cell.top(), kCheckSize + 4 + textWidth + 2, cell.height());
        boxes.push_back(b);
        // The next box starts after this box, a 4 px gap, the label and 10 px of spacing; a 30 px
        // label moves x by 13 + 4 + 30 + 10 = 57.
        x += kCheckSize + 4 + textWidth + 10;
    }
    return boxes;
}

QRect ButtonRect(const QRect& cell) {
    // The button is at most 86 by 24 and shrinks to leave 16 px horizontal and 8 px vertical
    // margin; a 120 by 24 cell gives an 86 by 16 button, centred 1 px below the middle.
    const int w = std::min(cell.width() - 16, 86);
    const int h = std::min(cell.height() - 8, 24);
    return QRect(cell.center().x() - w / 2, cell.center().y() - h / 2 + 1, w, h);
}

} // namespace

QString FormatFileTime(const FILETIME& time) {
    // A zero time yields an empty string, so cells with no time stay blank.
    if (time == 0) {
        return {};
    }
    // 100 ns ticks since 1601-01-01 to milliseconds since 1970-01-01.
    constexpr int64_t kEpochDiff = 116444736000000000LL;
    // Integer division drops the sub-millisecond part of the ticks.
    const int64_t ms = (static_cast<int64_t>(time) - kEpochDiff) / 10000;
    // The instant is read as UTC and converted to the local zone before formatting.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// ---- adapter ----

int CListModelAdapter::rowCount(const QModelIndex& parent) const {
    // The table is flat, so any valid parent has no children; with no model the view has zero
    // rows, and paintEvent then shows the empty text.
    return parent.isValid() || model_ == nullptr ? 0 : model_->GetRowCount();
}

int CListModelAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CListModelAdapter::data(const QModelIndex& index, int role) const {
    // Rejects indexes past the model's current row count, so a request made after the model shrank
    // returns nothing.
    if (model_ == nullptr || !index.isValid() || index.row() >= model_->GetRowCount()) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    const ListColumn& col = columns_[static_cast<size_t>(column)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (col.kind) {
        case ListColumnKind::Size:
            // A negative size on a folder row is shown blank, while a negative size on any other
            // row is clamped to 0 and formatted as such.
            if (model_->IsFolderRow(row) && model_->GetCellNumber(row, column) < 0) {
                return {};
            }
            return ui::FormatSize(static_cast<uint64_t>(std::max<int64_t>(0, model_->GetCellNumber(row, column))));
        case ListColumnKind::Count: {
            const int64_t n = model_->GetCellCount(row, column);
            // Counts of zero or below are shown blank.
            return n > 0 ? QString::number(n) : QString();
        }
        case ListColumnKind::Time:
            return FormatFileTime(model_->GetCellTime(row, column));
        case ListColumnKind::Button:
        case ListColumnKind::Text:
        case ListColumnKind::Options:
            // Button cells return their label, and Options cells return the tab-separated list
            // that OptionBoxes splits.
            return model_->GetCellText(row, column);
        }
        return {};
    case Qt::ForegroundRole:
        return model_->GetTextColor(row, column);
    case Qt::ToolTipRole: {
        const QString tip = model_->GetCellToolTip(row, column);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::CheckStateRole: {
        // Only column 0 carries a check state, so Qt's own check handling never appears in other
        // columns.
        if (column != 0) {
            return {};
        }
        const int state = model_->GetRowCheckState(row);
        if (state < 0) {
            return {};
        }
        // The model's 2 is checked, 1 partial and any other non-negative value unchecked; a
        // negative state means the row has no box.
        return state == 2 ? Qt::Checked : state == 1 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    default:
        return {};
    }
}

QVariant CListModelAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return columns_[static_cast<size_t>(section)].title;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

void CListModelAdapter::Reset(IListModel* model) {
    // Wrapping the swap in a reset makes the view drop every cached index before it asks the new
    // model for rows.
    beginResetModel();
    model_ = model;
    endResetModel();
}

void CListModelAdapter::SetColumns(std::vector<ListColumn> columns) {
    // Changing the column set is also a full reset, since column count and kinds change together.
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void CListModelAdapter::RowsChanged(int first, int last) {
    // With no columns the last column index would be -1, and first > last is an empty range, so
    // nothing is signalled in either case.
    if (columns_.empty() || first > last) {
        return;
    }
    // A single signal covers every column of the given rows, which makes the view repaint them.
    emit dataChanged(index(first, 0), index(last, static_cast<int>(columns_.size()) - 1));
}

// ---- delegate ----

class CListDelegate : public QStyledItemDelegate {
public:
    // Parented to the list, so Qt deletes the delegate with the control.
    explicit CListDelegate(CDiskListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

    // Draws every part of the cell itself in this order: background, bottom separator, column-0
    // decorations (indent, check box, icon, overlay), then kind-specific content. save and restore
    // keep pen, font and brush changes from leaking into the next cell.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        IListModel* model = list_->ListModel();
        if (model == nullptr) {
            return;
        }
        const int row = index.row();
        const int column = index.column();
        const auto& columns = list_->adapter_->Columns();
        const ListColumn& col = columns[static_cast<size_t>(column)];
        const bool selected = option.state & QStyle::State_Selected;
        const bool group = model->IsGroupRow(row);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QRect cell = option.rect;
        // The background goes by priority: group row, then selected, then hovered; other rows keep
        // the view's white.
        if (group) {
            p->fillRect(cell, QColor(226, 231, 237));
        } else if (selected) {
            p->fillRect(cell, QColor(204, 228, 247));
        } else if (option.state & QStyle::State_MouseOver) {
            p->fillRect(cell, QColor(234, 243, 251));
        }
        p->setPen(QColor(225, 228, 232));
        // A one-pixel line at each cell's bottom stands in for the grid, which the constructor
        // turns off.
        p->drawLine(cell.bottomLeft(), cell.bottomRight());

        QRect text = cell.adjusted(kCellPad, 0, -kCellPad, 0);
        if (column == 0) {
            // Each indent level moves the content 20 px right; negative indents count as zero.
            text.setLeft(text.left() + 20 * std::max(0, model->GetRowIndent(row)));
            const int check = model->GetRowCheckState(row);
            if (check >= 0) {
                // The box moves with the indent; indent 2 shifts it 40 px, the same offset
                // editorEvent applies when hit-testing.
                const QRect box = CheckRect(cell).translated(text.left() - cell.left() - kCellPad, 0);
                // The state is clamped so that the picture name is always check-0, check-1 or
                // check-2.
                const QString name = QStringLiteral("check-%1").arg(std::clamp(check, 0, 2));
                p->drawPixmap(box, ui::Picture(name, box.size(), list_->devicePixelRatioF()));
                text.setLeft(box.right() + 6);
            }
            const int icon = model->GetRowIcon(row);
            // The icon and its overlay are drawn only when the row has an icon index and the
            // control has an icon source; otherwise the text starts right after the box or indent.
            if (icon >= 0 && list_->iconSource_) {
                const int size = cell.height() >= 40 ? 32 : kIconSize;
                const QRect iconRect(text.left(), cell.center().y() - size / 2, size, size);
                const QPixmap pm = list_->iconSource_(icon);
                if (!pm.isNull()) {
                    p->drawPixmap(iconRect, pm);
                }
                const int overlay = model->GetRowOverlay(row);
                // Only overlay values 0 to 2 index kOverlays; any other value draws no overlay.
                if (overlay >= 0 && overlay <= 2) {
                    static const char* const kOverlays[] = {"state-lost", "state-deleted", "state-raw"};
                    const int os = size >= 32 ? 14 : 10;
                    // The overlay sits at the icon's bottom-right corner and is larger for 32 px
                    // icons.
                    const QRect o(iconRect.right() - os + 2, iconRect.bottom() - os + 2, os, os);
                    p->drawPixmap(o, ui::Picture(QString::fromLatin1(kOverlays[overlay]), o.size(), list_->devicePixelRatioF()));
                }
                text.setLeft(iconRect.right() + 7);
            }
        }
        if (col.kind == ListColumnKind::Options) {
            const int value = model->GetCellValue(row, column);
            p->setFont(option.font);
            // Box n is drawn checked when bit n of the cell value is set; a negative value draws
            // every box unchecked.
            const auto boxes = OptionBoxes(cell, index.data(Qt::DisplayRole).toString(), option.font);
            for (size_t n = 0; n < boxes.size(); ++n) {
                const bool on = value >= 0 && (value & (1 << n)) != 0;
                const QString name = on ? QStringLiteral("check-2") : QStringLiteral("check-0");
                p->drawPixmap(boxes[n].box, ui::Picture(name, boxes[n].box.size(), list_->devicePixelRatioF()));
                p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
                // Each label runs from 5 px past its box to the end of that box's hit area.
                p->drawText(QRect(boxes[n].box.right() + 5, cell.top(), boxes[n].hit.right() - boxes[n].box.right() - 4,
                                  cell.height()),
                            Qt::AlignVCenter | Qt::AlignLeft, boxes[n].text);
            }
        } else if (col.kind == ListColumnKind::Button) {
            const QRect b = ButtonRect(cell);
            // hotButtonRow_ is the row under the mouse, kept by the constructor's entered handler,
            // so the whole button in that row is darkened.
            const bool hot = list_->hotButtonRow_ == row;
            QPainterPath path;
            path.addRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p->fillPath(path, hot ? QColor(24, 118, 210) : QColor(38, 135, 225));
            QFont f = option.font;
            f.setBold(true);
            p->setFont(f);
            p->setPen(Qt::white);
            p->drawText(b, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        } else {
            if (column != 0) {
                // Columns other than 0 may carry an 8 px coloured dot with a darker outline; the
                // text then starts 13 px further right.
                const QColor mark = model->GetCellMark(row, column);
                if (mark.isValid()) {
                    const int d = 8;
                    const QRectF dot(text.left(), cell.center().y() - d / 2.0 + 0.5, d, d);
                    p->setPen(mark.darker(130));
                    p->setBrush(mark);
                    p->drawEllipse(dot);
                    p->setBrush(Qt::NoBrush);
                    text.setLeft(text.left() + d + 5);
                }
            }
            QFont f = option.font;
            if (group) {
                f.setBold(true);
            }
            p->setFont(f);
            p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
            const QString s = index.data(Qt::DisplayRole).toString();
            // Text that is too long is cut at the right with an ellipsis to fit.
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetrics(f).elidedText(s, Qt::ElideRight, text.width()));
        }
        p->restore();
    }

    // Handles only left-button releases, in this order: button, option boxes, row check box.
    // Returning true consumes the event, while false leaves it to the view's normal handling, such
    // as row selection.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        IListModel* model = list_->ListModel();
        if (model == nullptr || event->type() != QEvent::MouseButtonRelease) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        const int row = index.row();
        const auto& col = list_->adapter_->Columns()[static_cast<size_t>(index.column())];
        if (col.kind == ListColumnKind::Button &&
            ButtonRect(option.rect).contains(mouse->position().toPoint())) {
            emit list_->buttonClicked(row);
            return true;
        }
        if (col.kind == ListColumnKind::Options) {
            const auto boxes = OptionBoxes(option.rect, index.data(Qt::DisplayRole).toString(), option.font);
            for (size_t n = 0; n < boxes.size(); ++n) {
                if (boxes[n].hit.contains(mouse->position().toPoint())) {
                    // A negative value is treated as 0. XOR flips bit n, so box 1 on value 5 gives
                    // 7. The row is then repainted before the signal is sent.
                    const int value = std::max(0, model->GetCellValue(row, index.column()));
                    model->SetCellValue(row, index.column(), value ^ (1 << n));
                    list_->adapter_->RowsChanged(row, row);
                    emit list_->optionToggled(row, static_cast<int>(n));
                    return true;
                }
            }
            // In an Options cell, a release that hits no box is not consumed.
            return false;
        }
        // The hit target is the drawn box shifted by the same indent as paint and grown 3 px on
        // each side, which makes a 19 by 19 area.
        if (index.column() == 0 && model->GetRowCheckState(row) >= 0 &&
            CheckRect(option.rect)
                .translated(20 * std::max(0, model->GetRowIndent(row)), 0)
                .adjusted(-3, -3, 3, 3)
                .contains(mouse->position().toPoint())) {
            emit list_->checkToggled(row);
            return true;
        }
        return false;
    }

private:
    CDiskListCtrl* list_;
};

// ---- control ----

CDiskListCtrl::CDiskListCtrl(QWidget* parent) : QTableView(parent), adapter_(std::make_unique<CListModelAdapter>()) {
    // The adapter is owned through adapter_ and has no Qt parent.
    setModel(adapter_.get());
    setItemDelegate(new CListDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setWordWrap(false);
    // Mouse tracking lets the view send entered and set the hover state while no button is held.
    setMouseTracking(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->hide();
    // Fixed sections make SetRowHeight's default size apply to every row.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SetRowHeight(24);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumHeight(26);
    // A transparent selection background leaves the selection fill to the delegate.
    setStyleSheet(QStringLiteral(
        "QTableView { background: white; selection-background-color: transparent; }"
        "QHeaderView { background: #f4f6f8; border: none; border-bottom: 1px solid #d3d8de; }"
        "QHeaderView::section { background: #f4f6f8; color: #333; border: none; border-right: 1px solid #dde1e6;"
        " border-bottom: 1px solid #d3d8de; padding-left: 6px; }"));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CDiskListCtrl::OnHeaderClicked);
    // A double click on a button cell does not activate the row, because the release already
    // emitted buttonClicked.
    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && ListModel() != nullptr) {
            const auto& col = adapter_->Columns()[static_cast<size_t>(index.column())];
            if (col.kind != ListColumnKind::Button) {
                emit rowActivated(index.row());
            }
        }
    });
    // Whenever the hovered row changes, both the old and the new row are repainted so the button
    // shading follows the mouse.
    connect(this, &QTableView::entered, this, [this](const QModelIndex& index) {
        const int row = index.isValid() ? index.row() : -1;
        if (row != hotButtonRow_) {
            const int old = hotButtonRow_;
            hotButtonRow_ = row;
            if (old >= 0) adapter_->RowsChanged(old, old);
            if (row >= 0) adapter_->RowsChanged(row, row);
        }
    });
}

CDiskListCtrl::~CDiskListCtrl() {
    // Detaches the adapter before the base view's destructor runs, because adapter_ is destroyed
    // first.
    setModel(nullptr);
}

void CDiskListCtrl::SetColumns(std::vector<ListColumn> columns) {
    // The adapter gets a copy, because the loop still reads the widths and visibility. They are
    // applied after the reset, which rebuilds the header sections.
    adapter_->SetColumns(columns);
    for (size_t i = 0; i < columns.size(); ++i) {
        setColumnWidth(static_cast<int>(i), columns[i].width);
        setColumnHidden(static_cast<int>(i), !columns[i].visible);
    }
}

int CDiskListCtrl::FitColumnsToHeaders() {
    QHeaderView* header = horizontalHeader();
    const QFontMetrics fm = header->fontMetrics();
    // The gap before the section's right border, and the sort arrow of a sortable list.
    const int extra = 8 + (sortable_ ? header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) : 0);
    int total = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (isColumnHidden(i)) {
            continue;
        }
        QStyleOptionHeader option;
        option.initFrom(header);
        option.section = i;
        option.text = model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        option.fontMetrics = fm;
        const QSize needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
        // The widest of the current width, the style's section size and the text plus padding
        // wins, so columns only widen; a 100 px column with 120 px of text and no arrow becomes at
        // least 134.
        const int width = std::max({columnWidth(i), needed.width(), fm.horizontalAdvance(option.text) + 6 + extra});
        setColumnWidth(i, width);
        total += width;
    }
    return total;
}

void CDiskListCtrl::SetListModel(IListModel* model) {
    // The hovered row and sort state belong to the old rows, so they are cleared and the sort
    // indicator hidden.
    hotButtonRow_ = -1;
    adapter_->Reset(model);
    sortColumn_ = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    viewport()->update();
}

IListModel* CDiskListCtrl::ListModel() const { return adapter_->Model(); }

void CDiskListCtrl::SetIconSource(std::function<QPixmap(int)> source) { iconSource_ = std::move(source); }

void CDiskListCtrl::SetSortable(bool sortable) {
    sortable_ = sortable;
    horizontalHeader()->setSectionsClickable(sortable);
}

// Repaints the visible area only; no dataChanged is sent.
void CDiskListCtrl::RefreshRows() { viewport()->update(); }

void CDiskListCtrl::SetRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

int CDiskListCtrl::CurrentRow() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

void CDiskListCtrl::SortBy(int column, bool ascending) {
    IListModel* model = ListModel();
    if (model == nullptr) {
        return;
    }
    const int current = CurrentRow();
    (void)current;
    // The layout signals bracket Sort so that the view re-reads every row after the model reorders
    // them.
    emit adapter_->layoutAboutToBeChanged();
    const bool sorted = model->Sort(column, ascending);
    emit adapter_->layoutChanged();
    // The indicator and the remembered sort change only when the model reports that it sorted;
    // otherwise the previous state stays.
    if (sorted) {
        sortColumn_ = column;
        sortAscending_ = ascending;
        horizontalHeader()->setSortIndicatorShown(true);
        horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    viewport()->update();
}

void CDiskListCtrl::OnHeaderClicked(int section) {
    if (!sortable_) {
        return;
    }
    // Clicking the sorted column flips the direction, and any other column starts ascending.
    const bool ascending = section == sortColumn_ ? !sortAscending_ : true;
    SortBy(section, ascending);
}

void CDiskListCtrl::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // The empty text is drawn over the base painting, 24 px below the viewport top and centred.
    if (ListModel() == nullptr || ListModel()->GetRowCount() == 0) {
        QPainter p(viewport());
        p.setPen(QColor(120, 120, 120));
        p.drawText(viewport()->rect().adjusted(0, 24, 0, 0), Qt::AlignHCenter | Qt::AlignTop, emptyText_);
    }
}

void CDiskListCtrl::keyPressEvent(QKeyEvent* event) {
    const int row = CurrentRow();
    // Space toggles only rows that have a check box; on other rows the key goes on to the later
    // checks and the base view.
    if (event->key() == Qt::Key_Space && row >= 0 && ListModel() != nullptr && ListModel()->GetRowCheckState(row) >= 0) {
        emit checkToggled(row);
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && row >= 0) {
        emit rowActivated(row);
        return;
    }
    // Backspace is always consumed, even with no current row.
    if (event->key() == Qt::Key_Backspace) {
        emit backspacePressed();
        return;
    }
    // Shift+F10 counts only with exactly the Shift modifier.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        RequestMenuForCurrentRow();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CDiskListCtrl::RequestMenuForCurrentRow() {
    const int row = CurrentRow();
    if (row < 0 || model() == nullptr) {
        return;
    }
    // Scrolls first so that visualRect gives an on-screen cell; the menu point is that cell's
    // centre.
    scrollTo(model()->index(row, 0));
    const QRect cell = visualRect(model()->index(row, 0));
    emit contextMenuRequested(row, viewport()->mapToGlobal(cell.center()));
}

void CDiskListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the Menu key) the menu belongs to the current row, wherever the
    // event's position falls.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        RequestMenuForCurrentRow();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    // A right click selects the row under it before the signal; clicks below the last row are
    // ignored.
    if (index.isValid()) {
        selectRow(index.row());
        emit contextMenuRequested(index.row(), event->globalPos());
    }
}
