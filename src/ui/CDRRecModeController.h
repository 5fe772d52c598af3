#pragma once
// The wizard controller: the stack of pages (the home page at the bottom, result pages pushed
// above it) and the current recovery mode, which also decides the file types a scan keeps.

#include "base/ScanOptions.h"

#include <QObject>
#include <QString>
#include <vector>

class CDRMainFrame;
class CPage;

// The window's own mode indexes (the home page's buttons and the mode names and icons).
enum UiModeIndex : int {
    kModeDeleted = 0,
    kModeFull = 1,
    kModePartition = 2,
    kModeMedia = 3,
    kModeAndroid = 4,
};

// The engine's recovery mode of a mode index: the one place the window converts them. The
// Android index, which no page offers, scans as Full Recovery does (every file type).
RecoveryMode ToRecoveryMode(int modeIndex);

class CDRRecModeController : public QObject {
    Q_OBJECT
public:
    explicit CDRRecModeController(CDRMainFrame* frame);
    // Destroys every page still on the stack, top first.
    ~CDRRecModeController() override;

    // Picture name of the current mode's icon.
    QString GetModeIcon() const;
    static QString GetModeName(int mode);
    static QString GetModeIconName(int mode);
    // Stores the mode and makes the scan options of its scans: pictures and audio/video for
    // Digital Media Recovery, every type otherwise.
    void SetMode(int mode);
    int Mode() const { return mode_; }
    // The options the next scan of the current mode runs with (each scan takes its own copy).
    const ScanOptions& Options() const { return options_; }

    // Hides the current top page and shows `page` (sized to the window) on top.
    void PushPage(CPage* page);
    // Removes the top page and shows the one below (never the home page itself).
    void PopPage();
    // Back to the bottom page; every page above it is destroyed, top first.
    void GoHome();
    CPage* TopPage() const { return pages_.empty() ? nullptr : pages_.back(); }
    CPage* BottomPage() const { return pages_.empty() ? nullptr : pages_.front(); }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Replaces the bottom page (language change): the new home page takes the old one's place.
    void ReplaceBottomPage(CPage* page);
    CDRMainFrame* Frame() const { return frame_; }

signals:
    void topPageChanged();

private:
    void Show(CPage* page);

    CDRMainFrame* frame_;
    std::vector<CPage*> pages_;
    int mode_ = kModeFull;
    ScanOptions options_;
};
