#pragma once
// Disk imaging in the window: "Create Disk Image..." on a drive row of the home page opens the
// image dialog (source, image file, its map, retry passes); Start checks the destination as a
// save does and runs the imaging (imaging/DiskImager.h) on a worker thread under its progress
// dialog: phase, bytes rescued, bad areas and their size, the current rate, the slowest area
// and the time left. A box tells the result.

#include <QDialog>
#include <QString>
#include <atomic>
#include <mutex>

#include "imaging/DiskImager.h"
#include "ui/CProgressDialogs.h"

class CDRMainFrame;
class IStorageDev;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CCreateImageDlg : public QDialog {
    Q_OBJECT
public:
    // `sourcePath` is the medium being imaged (for the destination checks), `sourceBytes` its size.
    CCreateImageDlg(QWidget* parent, const QString& sourceName, std::string sourcePath, uint64_t sourceBytes);

    QString ImagePath() const;
    QString MapPath() const;
    int Retries() const;
    QLineEdit* PathEdit() const { return path_; }
    QSpinBox* RetriesBox() const { return retries_; }
    QPushButton* StartButton() const { return start_; }

private:
    void OnStart();

    std::string sourcePath_;
    uint64_t sourceBytes_;
    QLineEdit* path_;
    QLabel* map_;
    QSpinBox* retries_;
    QPushButton* start_;
};

class CImagingProgressDlg : public CProgressDialogBase, public imaging::IImagingCallback {
    Q_OBJECT
public:
    explicit CImagingProgressDlg(CDRMainFrame* frame);

    // IImagingCallback, called from the imaging's thread.
    void OnProgress(const imaging::ImagingProgress& progress) override;
    bool IsCancelled() override { return cancel_.load() != 0; }

    bool AskCancel() override;
    // Shows the last progress at once (the timer does so every quarter second).
    void Refresh();
    // The shown value of a row: "phase", "rescued", "bad", "rate", "slowest", "left".
    QString ValueText(const QString& row) const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QLabel* AddRow(class QGridLayout* grid, int row, int textId, const char* name);

    QLabel* phase_;
    QLabel* rescued_;
    QLabel* bad_;
    QLabel* rate_;
    QLabel* slowest_;
    QLabel* left_;
    class QProgressBar* bar_;
    mutable std::mutex lock_;
    imaging::ImagingProgress progress_;
    bool haveProgress_ = false;
};

namespace ui {

// The whole action for one drive: the image dialog, the imaging under its progress dialog, the
// result box. `device` is read only.
void RunImagingFlow(CDRMainFrame* frame, IStorageDev& device, const QString& sourceName);

} // namespace ui
