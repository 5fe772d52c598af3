#pragma once
// The browser's search tab: the files a search found, as a list (control 6972) or as
// thumbnails (control 6973). The tab is made by the first search and reused by later ones.

#include <QStackedWidget>
#include <memory>
#include <vector>

class CDiskListCtrl;
class CFileNode;
class IStorageDev;

namespace ui {

class FileListModel;
class FileTypeInfo;
class FolderTotals;
class ThumbThreadCache;

class SearchResultTab : public QStackedWidget {
    Q_OBJECT
public:
    SearchResultTab(IStorageDev* device, const FolderTotals* totals, FileTypeInfo* types, QWidget* parent);
    ~SearchResultTab() override;

    void SetResults(std::vector<CFileNode*> rows);
    FileListModel* Model() const { return model_.get(); }
    CDiskListCtrl* List() const { return list_; }
    ThumbThreadCache* Thumbnails() const { return thumbs_; }
    void ShowThumbnails(bool on);
    bool ShowsThumbnails() const;
    void RefreshRows();

    // "Search Files (%s) " with the mask, or "Search Files (%.26s...)" when longer than 30.
    static QString Caption(const QString& mask);

private:
    const FolderTotals* totals_;
    FileTypeInfo* types_;
    CDiskListCtrl* list_;
    ThumbThreadCache* thumbs_;
    std::unique_ptr<FileListModel> model_;
};

} // namespace ui
