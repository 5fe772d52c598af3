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

    // Puts `path` into the Path box (and selects it in the tree when it is there, keeping it in
    // view while the tree reads the folders above it).
    void SetPath(const QString& path);
    // The folder the dialog opens at: the destination of the last save that passed the checks,
    // when that folder still exists; else the user's home folder.
    static QString InitialFolder();
    QString Path() const;
    QLineEdit* PathEdit() const { return path_; }
    QPushButton* OkButton() const { return ok_; }
    QTreeView* FolderTree() const { return tree_; }
    QString SelectionText() const;
    QString SpaceText() const;
    // After the save: where the files went, and whether it was cancelled.
    QString SavedFolder() const { return savedFolder_; }
    bool SaveCancelled() const { return cancelled_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnOk();
    void ShowInTree(const QString& path);
    void ScheduleFollow();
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
    QString following_; // the folder kept in view while the tree loads; empty once the user acts
    bool followScheduled_ = false;
};
