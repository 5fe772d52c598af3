#pragma once
// "Select path to save files": the size and number of the checked files, the destination
// path with a tree of the computer's folders, the destination's space, OK and Cancel. OK runs
// the destination checks; when they pass the dialog hides, the save runs under the saving
// dialog and the result dialog follows; the dialog then ends with OK. A refusal shows its box
// and ends the dialog as cancelled.

#include <QDialog>

#include "recover/SaveDestination.h"
#include "ui/save/SaveFlows.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class QFileSystemModel;

class CSelPathSaveFilesDlg : public QDialog {
    Q_OBJECT
public:
    CSelPathSaveFilesDlg(const ui::SaveTarget& target, QWidget* parent);

    // Puts `path` into the Path box (and selects it in the tree when it is there).
    void SetPath(const QString& path);
    QString Path() const;
    QLineEdit* PathEdit() const { return path_; }
    QPushButton* OkButton() const { return ok_; }
    QTreeView* FolderTree() const { return tree_; }
    QString SelectionText() const;
    QString SpaceText() const;
    // After the save: where the files went, and whether it was cancelled.
    QString SavedFolder() const { return savedFolder_; }
    bool SaveCancelled() const { return cancelled_; }

private:
    void OnOk();
    void UpdateSpace();
    void RunSave(const std::string& destination, const CheckedFilesNeed& need);

    ui::SaveTarget target_;
    CheckedFilesNeed need_;
    QLabel* selection_;
    QLineEdit* path_;
    QTreeView* tree_;
    QFileSystemModel* model_;
    QLabel* space_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QString savedFolder_;
    bool cancelled_ = false;
};
