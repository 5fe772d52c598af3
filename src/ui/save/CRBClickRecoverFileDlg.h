#pragma once
// "Recovering...": the progress of saving one file (the browser's "Recover file"): the
// remaining time, a bar of 0 to 100 and "Abort", which stops the writer at once.

#include <QDialog>
#include <QElapsedTimer>
#include <functional>

#include "ui/save/CFileRecoverCallback.h"

class CDRMainFrame;
class QLabel;
class QProgressBar;
class QPushButton;

class CRBClickRecoverFileDlg : public QDialog {
    Q_OBJECT
public:
    CRBClickRecoverFileDlg(CDRMainFrame* frame, uint64_t fileSize);

    // Runs `work` on a worker thread while the dialog shows; returns its result (0 written,
    // 1 failed, 2 stopped).
    int Run(const std::function<int(IFileRecoverCallback&)>& work);
    void Abort();
    CFileRecoverCallback& Callback() { return callback_; }
    QPushButton* AbortButton() const { return abort_; }
    int BarValue() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}
    void timerEvent(QTimerEvent* event) override;

private:
    void Refresh();

    CDRMainFrame* frame_;
    CFileRecoverCallback callback_;
    uint64_t size_;
    QElapsedTimer started_;
    QLabel* remaining_;
    QProgressBar* bar_;
    QPushButton* abort_;
};
