#pragma once
// The file browser: the found-file tree of a scan, browsed by folder or by file type, with
// check boxes, statistics, a list and a thumbnail view. The page owns the tree and frees it
// when destroyed; the scanned device and its drive record stay owned by the drive lists.

#include <functional>
#include <memory>

#include "scan/FileTree.h"
#include "storage/DriveList.h"
#include "storage/IStorageDev.h"
#include "ui/CBasePage.h"

class CDiskListCtrl;
class QTabBar;
class QTreeView;
namespace ui {
class CFindFileDlg;
class FileListModel;
class SearchResultTab;
class ThumbThreadCache;
} // namespace ui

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
    int Extra() const { return extra_; }

    // Views and state, for tests and the flows.
    CDiskListCtrl* FileList() const;
    ui::ThumbThreadCache* ThumbnailView() const;
    QTreeView* PathTree() const;
    QTreeView* TypeTree() const;
    // The list of the tab shown (main list or search results).
    ui::FileListModel* CurrentListModel() const;
    CDiskListCtrl* CurrentList() const;
    // Tab 1 (null before the first search), the find dialog (null before the first Find File).
    ui::SearchResultTab* SearchTab() const;
    ui::CFindFileDlg* FindDialog() const;
    QTabBar* Tabs() const;
    // The folder selected in the path tree (null when none).
    CFileNode* SelectedFolder() const;
    // "Total ... files, Selected ... files." as shown under the tabs.
    QString StatusText() const;
    QString PromptText() const;
    bool ShowsThumbnails() const;
    // Replaces the message boxes (tests): gets the text and whether it is a Yes/No question,
    // returns the answer (true = Yes).
    using MessageHook = std::function<bool(const QString& text, bool question)>;
    void SetMessageHook(MessageHook hook);

protected:
    void LayoutContent() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    IStorageDev* device_;
    DriveRecord* item_;
    int extra_;
};
