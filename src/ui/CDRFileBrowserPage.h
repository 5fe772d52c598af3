#pragma once
// The file browser: the found-file tree of a scan, browsed by folder or by file type, with
// check boxes, statistics, a list and a thumbnail view. The page owns the tree and frees it
// when destroyed; the scanned device and its drive record stay owned by the drive lists.

#include <memory>

#include "scan/FileTree.h"
#include "storage/DriveList.h"
#include "storage/IStorageDev.h"
#include "ui/CBasePage.h"

class CDRFileBrowserPage : public CBasePage {
    Q_OBJECT
public:
    // `item` (may be null) is the drive-list record of the scanned volume; `extra` goes to the
    // save dialog.
    CDRFileBrowserPage(CDRRecModeController* controller, QWidget* parent, TreeHandle root, IStorageDev* device,
                       DriveRecord* item, int extra = 0);
    ~CDRFileBrowserPage() override;

    // The prompt bar's text (rich text; mode 0 adds the deep-scan link, which sends 7007).
    void SetPromptMarkup(const QString& markup);

    void OnCommand(int command) override;
    bool ConfirmLeave() override;

    CFileNode* Root() const;
    IStorageDev* Device() const { return device_; }
    DriveRecord* Item() const { return item_; }

protected:
    void LayoutContent() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    IStorageDev* device_;
    DriveRecord* item_;
    int extra_;
};
