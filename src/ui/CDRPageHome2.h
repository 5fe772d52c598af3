#pragma once
// The home page: the recovery modes on the left, what the chosen mode can scan on the right
// (volumes, disks, or disks with their volumes), each row with a "SCAN" button that starts the
// mode's flow.

#include <QAbstractButton>
#include <memory>

#include "scan/FileTree.h"
#include "ui/CBasePage.h"

class CDiskListCtrl;
class IListModel;
class QLabel;
struct DriveRecord;
class IStorageDev;

// A mode button of the left panel: icon, mode name, checked look.
class CModeButton : public QAbstractButton {
    Q_OBJECT
public:
    CModeButton(int command, int mode, QWidget* parent);
    int Command() const { return command_; }
    int Mode() const { return mode_; }
    QString Description() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { hover_ = true; update(); }
    void leaveEvent(QEvent*) override { hover_ = false; update(); }

private:
    int command_;
    int mode_;
    bool hover_ = false;
};

class CDRPageHome2 : public CPage {
    Q_OBJECT
public:
    CDRPageHome2(CDRRecModeController* controller, QWidget* parent);
    ~CDRPageHome2() override;

    // First start: selects Full Recovery after the drives were loaded (posted, so the window
    // shows first).
    void Start();
    void OnCommand(int command) override;

    // Builds the list model of a kind (0 volumes, with `flag` = deleted only; 1 disks; 2 the
    // media list) over freshly enumerated drives.
    IListModel* LoadDrives(int kind, bool flag);

    // The flows' end: a browser page over `root` (nothing and "No files found" when null).
    void GotoFileBrowserPage(TreeHandle root, IStorageDev* device, DriveRecord* item);

    CDiskListCtrl* List() const { return list_; }
    IListModel* Model() const { return model_.get(); }
    CModeButton* ModeButton(int mode) const;
    // Starts the current mode's scan of list row `row` (the "SCAN" button).
    void ScanRow(int row);
    // "Create Disk Image..." of list row `row`: images the row's disk or volume.
    void ImageRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnModeButton(int command);
    // The device a row stands for (its disk or its volume) and its name; false for none.
    bool RowSource(int row, IStorageDev*& device, QString& name) const;
    void RowMenu(int row, QPoint at);
    void RefreshDrives();
    void ChangeLanguage();

    std::vector<CModeButton*> modeButtons_;
    CDiskListCtrl* list_ = nullptr;
    std::unique_ptr<IListModel> model_;
    bool busy_ = false;
};
