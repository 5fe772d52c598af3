#pragma once
// The main window: a page stack driven by the wizard controller, with the home page at the
// bottom. Closing asks the top result page first; while long work runs, closing asks to stop
// it, cancels it and closes once it ended.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "storage/VolumeRegistry.h"

class QStackedWidget;
class CDRRecModeController;
class CDriveStore;

class CDRMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 970;
    static constexpr int kHeight = 680;
    static constexpr int kMinWidth = 610;
    static constexpr int kMinHeight = 480;

    // `registry`: the file systems and volume managers the drive lists recognise.
    explicit CDRMainFrame(VolumeRegistry registry, QWidget* parent = nullptr);
    ~CDRMainFrame() override;

    // The page stack (owned by the window).
    QStackedWidget* Pages() const { return pages_; }
    CDRRecModeController* Controller() const { return controller_; }
    // The disk and volume lists (outlive every page).
    CDriveStore& Drives() const { return *drives_; }
    // Creates the home page and pushes it (start-up).
    void CreateHomePage();

    // Long work (a scan, a tree build) registers its cancel question here, so that closing the
    // window can stop it; the function returns true when the work was told to stop.
    void SetBusyWork(std::function<bool()> askToStop);
    void ClearBusyWork();
    bool CloseRequested() const { return closeRequested_; }
    // The progress dialog hidden while the window is minimised.
    void SetHiddenProgressWindow(QWidget* window) { hiddenProgress_ = window; }
    QWidget* HiddenProgressWindow() const { return hiddenProgress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStackedWidget* pages_ = nullptr;
    std::unique_ptr<CDriveStore> drives_;
    CDRRecModeController* controller_ = nullptr;
    std::function<bool()> busyStop_;
    bool closeRequested_ = false;
    QPointer<QWidget> hiddenProgress_;
    QPointer<QWidget> lastFocus_;
};
