/*
 * Backs the file browser's left pane. PathTreeModel shows a CFileNode tree as a one-column Qt
 * model of folders only. Every index, parent and rowCount call goes through Children, which builds
 * each folder's sorted child list on first use and records each child's row; both caches are kept
 * from then on. CheckTreeView draws each row through TreeItemDelegate (selection fill, check
 * picture, folder icon with state overlay, elided name) and turns clicks on the box or Space into
 * checkToggled. BuildTypeTreeModel makes group and type items whose leaves carry extensions, and
 * ExtensionsOfTypeItem gathers them from a subtree.
 */
#include "ui/browser/BrowserTrees.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "raw/RawFileTypes.h"
#include "scan/CFileNode.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsBrowser.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"

namespace ui {

namespace {

// The check box and icon sizes in pixels. CheckRect repeats the delegate's 2-pixel left margin and
// these sizes, so clicks are tested against the same box that paint draws; change both together.
constexpr int kCheckWidth = 13;
constexpr int kCheckHeight = 13;
constexpr int kIconSize = 16;

// A node without found-file properties counts as no folder, so it never appears in the path tree.
bool IsFolder(const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    return f != nullptr && f->IsFolder();
}

} // namespace

// ---- path tree model ----

PathTreeModel::PathTreeModel(CFileNode* root, QObject* parent) : QAbstractItemModel(parent), root_(root) {}

// The first call for a folder builds its list of folder children and records each child's row in
// rowOf_; later calls return the cached list. Returning a reference is valid even as other folders
// are added, because unordered_map keeps references to its elements across rehashing.
const std::vector<CFileNode*>& PathTreeModel::Children(const CFileNode* folder) const {
    auto it = children_.find(folder);
    if (it != children_.end()) {
        return it->second;
    }
    std::vector<CFileNode*> list;
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (IsFolder(c)) {
            list.push_back(c);
        }
    }
    // The stable sort keeps the sibling order for names that differ only in case, such as "Data"
    // before "data" if that is how they were linked.
    std::stable_sort(list.begin(), list.end(), [](const CFileNode* a, const CFileNode* b) {
        return NodeNameView(a).compare(NodeNameView(b), Qt::CaseInsensitive) < 0;
    });
    // Each node has one parent, so its row in rowOf_ is unique. parent() reads it from here.
    for (size_t i = 0; i < list.size(); ++i) {
        rowOf_[list[i]] = static_cast<int>(i);
    }
    return children_.emplace(folder, std::move(list)).first->second;
}

// The pointer was stored by createIndex in index() and points to the row's node.
CFileNode* PathTreeModel::NodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<CFileNode*>(index.internalPointer()) : nullptr;
}

// The root node is the single top row: index(0, 0) with no parent is the root, and any other top
// row is invalid.
QModelIndex PathTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (root_ == nullptr || column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        return row == 0 ? createIndex(0, 0, root_) : QModelIndex();
    }
    // This may build the parent's child list the first time the view descends into it.
    const auto& list = Children(NodeAt(parent));
    if (row >= static_cast<int>(list.size())) {
        return {};
    }
    return createIndex(row, 0, list[static_cast<size_t>(row)]);
}

// The root and its direct children need no lookup. For deeper nodes, the row of the parent comes
// from rowOf_, which is filled only when the grandparent's list is built, so a miss builds that
// list first. If the parent is still not found, it is not a folder and the index is invalid.
QModelIndex PathTreeModel::parent(const QModelIndex& index) const {
    const CFileNode* node = NodeAt(index);
    if (node == nullptr || node == root_) {
        return {};
    }
    CFileNode* p = node->GetParent();
    if (p == nullptr) {
        return {};
    }
    if (p == root_) {
        return createIndex(0, 0, root_);
    }
    auto it = rowOf_.find(p);
    if (it == rowOf_.end()) {
        Children(p->GetParent());
        it = rowOf_.find(p);
        if (it == rowOf_.end()) {
            return {};
        }
    }
    return createIndex(it->second, 0, p);
}

// The invisible top level always has one row, the root, unless no root was given.
int PathTreeModel::rowCount(const QModelIndex& parent) const {
    if (root_ == nullptr) {
        return 0;
    }
    if (!parent.isValid()) {
        return 1;
    }
    return static_cast<int>(Children(NodeAt(parent)).size());
}

int PathTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Going through rowCount builds the child list, so the expand arrow appears only on folders that
// have folder children, not on folders that hold only files.
bool PathTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant PathTreeModel::data(const QModelIndex& index, int role) const {
    const CFileNode* node = NodeAt(index);
    if (node == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return NodeName(node);
    case Qt::CheckStateRole: {
        // The node's check state 2, 1 or 0 maps to checked, partly checked or unchecked. A node
        // without found-file properties shows unchecked.
        const int s = node->GetFoundFile() != nullptr ? node->GetFoundFile()->GetCheckState() : 0;
        return s == 2 ? Qt::Checked : s == 1 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    default:
        return {};
    }
}

// Collects the chain from the node up to, but not including, the root, then walks down from the
// top row, finding each link's row in its parent's sorted list. For the root itself the chain is
// empty and the result is the top row. If the node is a file or lies outside the root, a lookup
// fails and the index is invalid.
QModelIndex PathTreeModel::IndexOf(const CFileNode* node) const {
    if (node == nullptr || root_ == nullptr) {
        return {};
    }
    std::vector<const CFileNode*> chain;
    for (const CFileNode* n = node; n != nullptr && n != root_; n = n->GetParent()) {
        chain.push_back(n);
    }
    QModelIndex at = index(0, 0);
    const CFileNode* parentNode = root_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto& list = Children(parentNode);
        auto pos = std::find(list.begin(), list.end(), *it);
        if (pos == list.end()) {
            return {};
        }
        at = index(static_cast<int>(pos - list.begin()), 0, at);
        parentNode = *it;
    }
    return at;
}

// ---- check tree view ----

namespace {

// Paints the whole row itself instead of using the style's item drawing, so the check box, icon
// and text positions here must stay in step with sizeHint and CheckRect.
class TreeItemDelegate : public QStyledItemDelegate {
public:
    TreeItemDelegate(CheckTreeView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            p->fillRect(r, view_->hasFocus() ? QColor(204, 228, 247) : QColor(221, 229, 237));
        } else if (option.state & QStyle::State_MouseOver) {
            p->fillRect(r, QColor(234, 243, 251));
        }
        // The layout runs left to right. For a row starting at 0, the box covers 2 to 14, the icon
        // 19 to 34 and the text starts at 40.
        int x = r.left() + 2;
        const qreal dpr = view_->devicePixelRatioF();
        if (view_->HasCheckBoxes()) {
            const QRect box(x, r.center().y() - kCheckHeight / 2, kCheckWidth, kCheckHeight);
            const int s = index.data(Qt::CheckStateRole).toInt();
            // The hover picture is used only when the cursor is over the box itself, not just
            // anywhere on the row. The cursor is mapped into viewport coordinates to compare with
            // the row rectangle.
            const bool hot = (option.state & QStyle::State_MouseOver) &&
                             box.contains(view_->viewport()->mapFromGlobal(QCursor::pos()));
            QString name = QStringLiteral("check-%1").arg(s == Qt::Checked ? 2 : s == Qt::PartiallyChecked ? 1 : 0);
            if (hot) {
                name += QStringLiteral("-hover");
            }
            p->drawPixmap(box, Picture(name, box.size(), dpr));
            x = box.right() + 5;
        }
        const QRect iconRect(x, r.center().y() - kIconSize / 2, kIconSize, kIconSize);
        // Only the path model has nodes. For other models, such as the type tree, the item's own
        // decoration icon is drawn instead.
        auto* model = qobject_cast<const PathTreeModel*>(index.model());
        if (model != nullptr) {
            const CFileNode* node = model->NodeAt(index);
            const bool open = view_->isExpanded(index);
            p->drawPixmap(iconRect, Picture(open ? QStringLiteral("folder-open") : QStringLiteral("folder"),
                                            iconRect.size(), dpr));
            // OverlayOfState gives -1 for no overlay. Any other value picks one of the three
            // overlay pictures, drawn over the icon's lower-right corner.
            const int overlay = node != nullptr && node->GetFoundFile() != nullptr
                                    ? FileListModel::OverlayOfState(node->GetFoundFile()->GetFileState())
                                    : -1;
            if (overlay >= 0) {
                static const char* const kOverlays[] = {"state-lost", "state-deleted", "state-raw"};
                const QRect o(iconRect.right() - 8, iconRect.bottom() - 8, 10, 10);
                p->drawPixmap(o, Picture(QString::fromLatin1(kOverlays[overlay]), o.size(), dpr));
            }
        } else {
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            if (!icon.isNull()) {
                icon.paint(p, iconRect);
            }
        }
        x = iconRect.right() + 6;
        p->setPen(QColor(30, 30, 30));
        p->setFont(option.font);
        // The name is cut with an ellipsis to the width left after the icon, so long names never
        // run past the row.
        const QRect text(x, r.top(), r.right() - x, r.height());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        p->restore();
    }

    // The width is the text width plus the space for box, icon and gaps: 46 pixels with check
    // boxes and 28 without. The height is a fixed 22 pixels.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int extra = (view_->HasCheckBoxes() ? kCheckWidth + 5 : 0) + kIconSize + 12;
        return {option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + extra, 22};
    }

private:
    CheckTreeView* view_;
};

} // namespace

// Mouse tracking is needed so hovered rows get State_MouseOver and the hover check picture follows
// the cursor without a button held.
CheckTreeView::CheckTreeView(bool checkBoxes, QWidget* parent) : QTreeView(parent), checkBoxes_(checkBoxes) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setMouseTracking(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setIndentation(16);
    setItemDelegate(new TreeItemDelegate(this));
    setStyleSheet(QStringLiteral("QTreeView { background: white; selection-background-color: #cce4f7; }"));
}

QRect CheckTreeView::CheckRect(const QModelIndex& index) const {
    const QRect r = visualRect(index);
    return QRect(r.left() + 2, r.center().y() - kCheckHeight / 2, kCheckWidth, kCheckHeight);
}

// A left press within the box, grown by 2 pixels on each side, only emits checkToggled and is
// consumed, so selection and current item stay as they were. Any other press goes to the tree as
// usual.
void CheckTreeView::mousePressEvent(QMouseEvent* event) {
    if (checkBoxes_ && event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && CheckRect(index).adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
            emit checkToggled(index);
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

// Without this, the second click of a fast double click would reach the tree's default
// double-click handling. Here each click on the box toggles once.
void CheckTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (checkBoxes_) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && CheckRect(index).adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
            emit checkToggled(index);
            event->accept();
            return;
        }
    }
    QTreeView::mouseDoubleClickEvent(event);
}

// Space toggles the current item only when the view has check boxes; otherwise it falls through to
// the tree. Backspace always emits backspacePressed and never reaches the tree's own key handling.
void CheckTreeView::keyPressEvent(QKeyEvent* event) {
    if (checkBoxes_ && event->key() == Qt::Key_Space && currentIndex().isValid()) {
        emit checkToggled(currentIndex());
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        emit backspacePressed();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// ---- type tree ----

namespace {

// A group of the carving table, the string id of its caption, and the icon index used for the
// group and all its types.
struct GroupSpec {
    raw::RawFileGroup group;
    int caption;
    int icon;
};

// The order here is the order of the groups in the type tree.
constexpr GroupSpec kGroups[] = {
    {raw::kGroupGraphics, IDS_BR_GROUP_GRAPHICS, kIconPicture},
    {raw::kGroupDocuments, IDS_BR_GROUP_DOCUMENTS, kIconDocument},
    {raw::kGroupArchives, IDS_BR_GROUP_ARCHIVES, kIconArchive},
    {raw::kGroupMultimedia, IDS_BR_GROUP_MULTIMEDIA, kIconMedia},
    {raw::kGroupEmail, IDS_BR_GROUP_EMAIL, kIconEmail},
    {raw::kGroupDatabases, IDS_BR_GROUP_DATABASES, kIconDatabase},
};

// Group items get an empty extension list, so ExtensionsOfTypeItem gathers their children's lists
// instead.
QStandardItem* TypeItem(const QString& text, const QStringList& extensions, int icon) {
    auto* item = new QStandardItem(PictureIcon(FileIconName(icon)), text);
    item->setEditable(false);
    item->setData(extensions, kTypeExtensionsRole);
    return item;
}

} // namespace

// The model belongs to the given Qt parent. For each group, the types of the carving table with
// that group become its children in table order, followed by the extra types that are not in the
// table. In Digital Media mode, only Graphics and Multimedia are built.
QStandardItemModel* BuildTypeTreeModel(RecoveryMode mode, QObject* parent) {
    auto* model = new QStandardItemModel(parent);
    for (const GroupSpec& g : kGroups) {
        if (mode == RecoveryMode::DigitalMedia && g.group != raw::kGroupGraphics && g.group != raw::kGroupMultimedia) {
            continue;
        }
        auto* groupItem = TypeItem(UiText(g.caption), {}, g.icon);
        for (const raw::RawFileType& t : raw::FileTypeTable()) {
            if (t.group != g.group) {
                continue;
            }
            // Extensions are stored in lower case. The JPG and HTM types also get a second
            // spelling, so "jpeg" and "html" files match them too.
            QStringList extensions{QString::fromLatin1(t.extension).toLower()};
            if (t.code == raw::kTypeJPG) {
                extensions << QStringLiteral("jpeg");
            } else if (t.code == raw::kTypeHTM) {
                extensions << QStringLiteral("html");
            }
            groupItem->appendRow(TypeItem(QString::fromUtf16(t.description), extensions, g.icon));
        }
        if (g.group == raw::kGroupDocuments && mode != RecoveryMode::DigitalMedia) {
            groupItem->appendRow(TypeItem(UiText(IDS_BR_TYPE_XLSX), {QStringLiteral("xlsx")}, g.icon));
            groupItem->appendRow(TypeItem(UiText(IDS_BR_TYPE_DOCX), {QStringLiteral("docx")}, g.icon));
        }
        // WMV is added to Multimedia in every mode.
        if (g.group == raw::kGroupMultimedia) {
            groupItem->appendRow(TypeItem(UiText(IDS_BR_TYPE_WMV), {QStringLiteral("wmv")}, g.icon));
        }
        model->appendRow(groupItem);
    }
    return model;
}

// A leaf returns its own list, and an item with children returns its children's lists joined in
// row order, recursing through any depth. Duplicates are kept, and a group with no types gives an
// empty list.
QStringList ExtensionsOfTypeItem(const QModelIndex& index) {
    if (!index.isValid()) {
        return {};
    }
    const QAbstractItemModel* model = index.model();
    const int children = model->rowCount(index);
    if (children == 0) {
        return index.data(kTypeExtensionsRole).toStringList();
    }
    QStringList all;
    for (int i = 0; i < children; ++i) {
        all << ExtensionsOfTypeItem(model->index(i, 0, index));
    }
    return all;
}

} // namespace ui
