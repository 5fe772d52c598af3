#pragma once
// The two progress dialogs of long work: the combined-scan dialog ("Full Scan") and the
// directory-build dialog ("Building directory tree"), each bordered or borderless. The work
// runs on a worker thread and calls the dialogs' callback operations from there; those only
// touch atomics and post the display changes to the user-interface thread.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <mutex>

#include "scan/IDIRBuildCallback.h"
#include "scan/IFileSystemSearchController.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CDRMainFrame;

namespace ui {

// Progress scale of a range: 1 up to 1000 steps, else the smallest power of ten that brings
// the range to at most 1000.
int64_t ProgressScale(int64_t range);
// "h:m:s" without padding (the scan dialog's times).
QString ScanTimeText(int64_t seconds);
// "hh:mm:ss", hours not wrapped (the build dialog's elapsed time).
QString BuildTimeText(int64_t seconds);
// The remaining time of the scan: (range - done) x (elapsed / 100) / done x 100 ms, in whole
// numbers; -1 when done is below 1.
int64_t EstimateRemainingMs(int64_t range, int64_t done, int64_t elapsedMs);

// The process-wide clock of progress reports: true when at least 301 ms passed since the last
// accepted report. The first call starts the clock and is refused.
bool AcceptProgressReport();
// For tests: forgets the clock.
void ResetProgressClock();

} // namespace ui

class CProgressDialogBase : public QDialog {
    Q_OBJECT
public:
    CProgressDialogBase(CDRMainFrame* frame, bool borderless);
    ~CProgressDialogBase() override;
    bool Borderless() const { return borderless_; }
    bool CancelRequested() const { return cancel_.load() != 0; }
    // Asks the question and sets the cancel flag on Yes; true when the work was told to stop.
    virtual bool AskCancel() = 0;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { AskCancel(); }
    void paintEvent(QPaintEvent* event) override;
    void MarkCancelling();

    CDRMainFrame* frame_;
    bool borderless_;
    std::atomic<int> cancel_{0};
    QPushButton* cancelButton_ = nullptr;
    bool asking_ = false;
};

class CIntelligentSearchingDialog : public CProgressDialogBase, public IIntelligentSearchCallback {
    Q_OBJECT
public:
    CIntelligentSearchingDialog(CDRMainFrame* frame, bool borderless = false);

    // IIntelligentSearchCallback, called from the scan's thread.
    void SetPosition(uint64_t position) override;
    void SetRange(uint64_t first, uint64_t last) override;
    int IsCancelled() override { return cancel_.load(); }
    void GetStatistics(CScanStatistics& out) override;
    void SetStatistics(const CScanStatistics& statistics) override;

    bool AskCancel() override;

    // Shown texts and bar (for tests).
    QString ElapsedText() const;
    QString RemainingText() const;
    int BarValue() const;
    int BarMaximum() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyRange(int64_t range);
    void ApplyPosition(int64_t done);

    QLabel* elapsedLabel_;
    QLabel* elapsedValue_;
    QLabel* remainingLabel_;
    QLabel* remainingValue_;
    QProgressBar* bar_;
    std::atomic<int64_t> scale_{1};
    int64_t range_ = 0;
    QElapsedTimer rangeClock_;
    bool estimateShown_ = false;
    int hours_ = 0, minutes_ = 0, seconds_ = 0;
    std::mutex statsLock_;
    CScanStatistics statistics_{};
};

class CBuildDirectoryDlg : public CProgressDialogBase {
    Q_OBJECT
public:
    CBuildDirectoryDlg(CDRMainFrame* frame, bool borderless = false);

    // Driven through CDIRBuildCallback from the build's thread.
    int BeginPhase(const QString& text, uint64_t range);
    int Step(uint64_t n);
    int SetPosition(uint64_t position);
    int ResetProgress();
    int IsCancelled();

    bool AskCancel() override;

    QString StatusText() const;
    QString ElapsedText() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PostBar();
    void Refresh();

    QLabel* status_;
    QProgressBar* bar_;
    QLabel* elapsedLabel_;
    QLabel* elapsedValue_;
    std::atomic<uint64_t> range_{100};
    std::atomic<uint64_t> counter_{0};
    std::atomic<bool> barPosted_{false};
    std::mutex textLock_;
    QString pendingStatus_;
    QElapsedTimer started_;
    QElapsedTimer lastRefresh_;
};

// The build callback of the directory builds: forwards to the dialog; localised strings come
// from the loaded translation, else the engine's English.
class CDIRBuildCallback : public IDIRBuildCallback {
public:
    explicit CDIRBuildCallback(CBuildDirectoryDlg* dialog) : dialog_(dialog) {}
    int BeginPhase(const std::u16string& text, uint64_t range) override;
    int Step(uint64_t n) override { return dialog_->Step(n); }
    int SetPosition(uint64_t n) override { return dialog_->SetPosition(n); }
    int ResetProgress() override { return dialog_->ResetProgress(); }
    int IsCancelled() override { return dialog_->IsCancelled(); }
    std::u16string GetString(int id) override;

private:
    CBuildDirectoryDlg* dialog_;
};
