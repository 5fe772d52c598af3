#pragma once
// "Saving files": the progress of the recovery writer while it saves the checked files on a
// worker thread: estimated time left, elapsed time, saved and total size, the file being
// saved and a progress bar, refreshed at most once a second. "C&ancel" asks "Quit Saving?";
// Yes stops the save after the file being written and the caption reads "Aborting...".

#include <QElapsedTimer>
#include <functional>

#include "ui/CProgressDialogs.h"
#include "ui/save/CFileRecoverCallback.h"

class QLabel;
class QProgressBar;

class CRecoveringDlg : public CProgressDialogBase {
    Q_OBJECT
public:
    CRecoveringDlg(CDRMainFrame* frame, uint64_t totalBytes, uint32_t files);

    // Shows the dialog over the disabled pages and runs `work` with the callback on a worker
    // thread; returns when it has ended. True when it ran to its end (not cancelled).
    bool Run(const std::function<void(IFileRecoverCallback&)>& work);

    bool AskCancel() override;
    CFileRecoverCallback& Callback() { return callback_; }

    // Shown texts (tests, screenshots).
    QString SavedText() const;
    QString TotalText() const;
    QString FileNameText() const;
    QString RemainingText() const;
    QString ElapsedText() const;
    int BarValue() const;
    int BarMaximum() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void Refresh();

    CFileRecoverCallback callback_;
    uint64_t total_;
    bool inMiB_;
    QElapsedTimer started_;
    QLabel* remainingValue_;
    QLabel* elapsedValue_;
    QLabel* savedValue_;
    QLabel* totalValue_;
    QLabel* fileValue_;
    QProgressBar* bar_;
};
