#pragma once
// "Find file by its name": Find Next moves the selection of the browser's current list to the
// next file whose name matches. On the main tab, when the list has no further match, the path
// tree is walked in display order (wrapping at the end) to the next folder with a matching file.
// Coming back to the first match of the same text and options means the search went round:
// "No files found", and the dialog closes.

#include <QDialog>
#include <functional>

#include "search/NameMatcher.h"

class CDiskListCtrl;
class CFileNode;
class QCheckBox;
class QLineEdit;
class QTreeView;

namespace ui {

class FileListModel;
class PathTreeModel;

// What the dialog works on: the browser's current list and, on the main tab, its path tree.
struct FindFileTarget {
    std::function<CDiskListCtrl*()> list;
    std::function<FileListModel*()> model;
    std::function<bool()> mainTab;
    QTreeView* pathTree = nullptr;
    PathTreeModel* pathModel = nullptr;
};

class CFindFileDlg : public QDialog {
    Q_OBJECT
public:
    CFindFileDlg(QWidget* parent, FindFileTarget target);

    QLineEdit* NameEdit() const { return name_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QCheckBox* WholeWordBox() const { return wholeWord_; }
    // Replaces the message box (tests).
    void SetMessageHook(std::function<void(const QString&)> hook) { messageHook_ = std::move(hook); }

    // One press of Find Next; false when it ended with "No files found" (the dialog closes).
    bool FindNext();

private:
    int NextMatchInList(int from) const;
    bool FolderHasMatch(const CFileNode* folder) const;
    bool Found(int row);
    void Fail();

    FindFileTarget target_;
    QLineEdit* name_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    search::NameMatcher matcher_;
    const CFileNode* first_ = nullptr; // the first match of this text and options
    std::function<void(const QString&)> messageHook_;
};

} // namespace ui
