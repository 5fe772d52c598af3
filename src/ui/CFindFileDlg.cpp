/*
 * Finds the next file whose name matches a pattern, first in a file list and then, on the main
 * tab, folder by folder through a path tree. FindNext builds a NameMatcher from the text and
 * options and searches the list after the current row. It then walks the tree in display order
 * from the current folder and selects the first folder holding a match, along with that match.
 * first_ holds the first node found in a round; meeting it again, or finding nothing, calls Fail,
 * which reports that no files were found and closes the dialog. Changing the text or an option
 * clears first_ and starts a new round.
 */
#include "ui/CFindFileDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "scan/CFileNode.h"
#include "ui/CDiskListCtrl.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSearch.h"
#include "ui/browser/BrowserTrees.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"

namespace ui {

namespace {

bool IsFileNode(const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    // Only nodes with a found file that is not a folder count; nodes without one are skipped.
    return f != nullptr && !f->IsFolder();
}

// The path tree's next item in display order: the first child, else the next sibling, else the
// next sibling of the nearest ancestor that has one; after the last item, the first top item.
QModelIndex NextInDisplayOrder(const QAbstractItemModel* model, const QModelIndex& index) {
    // With an invalid index the loop below does not run, so the walk begins at the first top item.
    if (index.isValid() && model->rowCount(index) > 0) {
        return model->index(0, 0, index);
    }
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
        const QModelIndex next = model->index(i.row() + 1, 0, i.parent());
        if (next.isValid()) {
            return next;
        }
    }
    // Wraps to the first top item; for an empty model this index is invalid, which ends FindNext's
    // walk.
    return model->index(0, 0, {});
}

} // namespace

CFindFileDlg::CFindFileDlg(QWidget* parent, FindFileTarget target) : QDialog(parent), target_(std::move(target)) {
    setObjectName(QStringLiteral("findFileDialog"));
    setWindowTitle(UiText(IDS_FF_CAPTION));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->addWidget(new QLabel(UiText(IDS_FF_NAME), this), 0, 0);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("findName"));
    name_->setMaxLength(256);
    name_->setMinimumWidth(220);
    grid->addWidget(name_, 0, 1);
    matchCase_ = new QCheckBox(UiText(IDS_FF_MATCH_CASE), this);
    wholeWord_ = new QCheckBox(UiText(IDS_FF_WHOLE_WORD), this);
    grid->addWidget(matchCase_, 1, 1);
    grid->addWidget(wholeWord_, 2, 1);
    auto* next = new QPushButton(UiText(IDS_FF_FIND_NEXT), this);
    next->setObjectName(QStringLiteral("findNext"));
    next->setDefault(true);
    auto* close = new QPushButton(UiText(IDS_FF_CLOSE), this);
    close->setObjectName(QStringLiteral("findClose"));
    grid->addWidget(next, 0, 2);
    grid->addWidget(close, 1, 2);
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // A new text or option starts a new round.
    connect(name_, &QLineEdit::textChanged, this, [this] { first_ = nullptr; });
    connect(matchCase_, &QCheckBox::toggled, this, [this] { first_ = nullptr; });
    connect(wholeWord_, &QCheckBox::toggled, this, [this] { first_ = nullptr; });
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CFindFileDlg::Fail() {
    first_ = nullptr;
    // When messageHook_ is set it receives the text instead of a message box.
    if (messageHook_) {
        messageHook_(UiText(IDS_NO_FILES_FOUND));
    } else {
        ShowMessageBoxById(parentWidget() != nullptr ? parentWidget() : this, IDS_NO_FILES_FOUND);
    }
    reject();
}

int CFindFileDlg::NextMatchInList(int from) const {
    FileListModel* model = target_.model ? target_.model() : nullptr;
    if (model == nullptr) {
        return -1;
    }
    // from is clamped to 0; with no current row, CurrentRow() + 1 is already 0.
    for (int row = std::max(0, from); row < model->GetRowCount(); ++row) {
        const CFileNode* node = model->Node(row);
        if (node != nullptr && IsFileNode(node) && matcher_.Matches(*node->GetFoundFile())) {
            return row;
        }
    }
    return -1;
}

bool CFindFileDlg::FolderHasMatch(const CFileNode* folder) const {
    for (const CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (IsFileNode(c) && matcher_.Matches(*c->GetFoundFile())) {
            return true;
        }
    }
    return false;
}

// Selects `row`; false when it is the remembered first match (the search went round).
bool CFindFileDlg::Found(int row) {
    FileListModel* model = target_.model();
    const CFileNode* node = model->Node(row);
    // Returning to the round's first match means every match has been visited, which is reported
    // as a failure.
    if (first_ != nullptr && node == first_) {
        Fail();
        return false;
    }
    if (first_ == nullptr) {
        first_ = node;
    }
    CDiskListCtrl* list = target_.list();
    const QModelIndex index = list->model()->index(row, 0);
    // The found row becomes current, so the next FindNext starts searching just after it.
    list->setCurrentIndex(index);
    list->selectRow(row);
    list->scrollTo(index);
    return true;
}

bool CFindFileDlg::FindNext() {
    QString text = name_->text();
    if (text.isEmpty()) {
        // Empty text searches with "*".
        text = QStringLiteral("*");
    }
    if (!search::IsValidSearchText(text.toStdU16String())) {
        Fail();
        return false;
    }
    // The matcher is rebuilt on every press from the current options.
    matcher_ = search::NameMatcher(text.toStdU16String(), matchCase_->isChecked(), wholeWord_->isChecked(),
                                   search::NameMatcher::kModeFind);
    CDiskListCtrl* list = target_.list ? target_.list() : nullptr;
    if (list == nullptr) {
        Fail();
        return false;
    }
    const int row = NextMatchInList(list->CurrentRow() + 1);
    if (row >= 0) {
        return Found(row);
    }
    const bool mainTab = target_.mainTab && target_.mainTab();
    // The tree walk runs only on the main tab and only with both a tree and its model.
    if (mainTab && target_.pathTree != nullptr && target_.pathModel != nullptr) {
        const QAbstractItemModel* model = target_.pathModel;
        QModelIndex start = target_.pathTree->currentIndex();
        if (!start.isValid()) {
            start = model->index(0, 0, {});
        }
        QModelIndex index = start;
        // Every folder once, the starting folder last.
        for (int guard = 0; guard < (1 << 26); ++guard) {
            index = NextInDisplayOrder(model, index);
            if (!index.isValid()) {
                break;
            }
            CFileNode* folder = target_.pathModel->NodeAt(index);
            if (folder != nullptr && FolderHasMatch(folder)) {
                target_.pathTree->setCurrentIndex(index);
                target_.pathTree->scrollTo(index);
                // After the folder is made current, the list is searched from row 0; if it holds
                // no match, the walk goes on to the next folder.
                const int first = NextMatchInList(0);
                if (first >= 0) {
                    return Found(first);
                }
            }
            // The start folder is checked last and then the walk stops, so each folder is visited
            // once.
            if (index == start) {
                break;
            }
        }
    }
    Fail();
    return false;
}

} // namespace ui
