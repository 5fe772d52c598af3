#pragma once
// The two trees of the file browser's left pane: the path tree (the folders of the found-file
// tree, a virtual model over the nodes, with three-state check boxes and state overlays) and
// the type tree (file-type groups and types).

#include "base/ScanOptions.h"

#include <QAbstractItemModel>
#include <QStandardItemModel>
#include <QStringList>
#include <QTreeView>
#include <unordered_map>
#include <vector>

class CFileNode;

namespace ui {

// Folders only; the root node is the single top item. Each folder's folder children are
// collected (sorted by name) the first time the view asks for them.
class PathTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit PathTreeModel(CFileNode* root, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    CFileNode* Root() const { return root_; }
    CFileNode* NodeAt(const QModelIndex& index) const;
    // The index of folder `node` (invalid when it is not a folder of the tree).
    QModelIndex IndexOf(const CFileNode* node) const;

private:
    const std::vector<CFileNode*>& Children(const CFileNode* folder) const;

    CFileNode* root_;
    mutable std::unordered_map<const CFileNode*, std::vector<CFileNode*>> children_;
    mutable std::unordered_map<const CFileNode*, int> rowOf_;
};

// A tree view whose items may carry a check box drawn with the check pictures (the path tree);
// a click on the box or Space toggles it without changing the selection.
class CheckTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit CheckTreeView(bool checkBoxes, QWidget* parent = nullptr);
    // The check box of `index`'s row in viewport coordinates.
    QRect CheckRect(const QModelIndex& index) const;
    bool HasCheckBoxes() const { return checkBoxes_; }

signals:
    void checkToggled(const QModelIndex& index);
    void backspacePressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool checkBoxes_;
};

// Roles of the type tree's items.
constexpr int kTypeExtensionsRole = Qt::UserRole + 1; // QStringList of lower-case extensions

// The six groups (only Graphics and Multimedia in Digital Media Recovery), one item per file type of the
// carving table, and the extra types outside it.
QStandardItemModel* BuildTypeTreeModel(RecoveryMode mode, QObject* parent);
// The extensions of an item's leaves (a group: all its types; a type: its own).
QStringList ExtensionsOfTypeItem(const QModelIndex& index);

} // namespace ui
