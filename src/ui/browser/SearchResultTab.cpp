/*
 * Shows a search's results in two stacked views, a sortable list and a thumbnail grid, both
 * reading one FileListModel that the tab owns. SetResults builds a new model from the found nodes,
 * points both views at it and frees the previous model last.
 */
#include "ui/browser/SearchResultTab.h"

#include <QApplication>

#include "ui/CDiskListCtrl.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSearch.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/ThumbThreadCache.h"

namespace ui {

SearchResultTab::SearchResultTab(IStorageDev* device, const FolderTotals* totals, FileTypeInfo* types, QWidget* parent)
    : QStackedWidget(parent), totals_(totals), types_(types) {
    setObjectName(QStringLiteral("searchTab"));
    list_ = new CDiskListCtrl(this);
    list_->setObjectName(QStringLiteral("searchList")); // control 6972
    list_->SetColumns(FileListModel::Columns());
    list_->SetSortable(true);
    list_->SetRowHeight(22);
    list_->SetEmptyText(UiText(IDS_LIST_EMPTY));
    list_->SetIconSource([](int icon) {
        // Icon kinds outside 0..kIconKindCount-1 get an empty pixmap, so a bad index never reaches
        // FileIconName.
        if (icon < 0 || icon >= kIconKindCount) {
            return QPixmap();
        }
        return Picture(FileIconName(icon), QSize(16, 16), qApp->devicePixelRatio());
    });
    thumbs_ = new ThumbThreadCache(device, this);
    thumbs_->setObjectName(QStringLiteral("searchThumbnails")); // control 6973
    addWidget(list_);
    addWidget(thumbs_);
    setCurrentWidget(list_);
}

// The thumbnail view is deleted here, while model_ still exists. Members are destroyed before the
// QObject base deletes its children, so leaving it to Qt would let its worker and repaints outlive
// the model. The list is detached for the same reason.
SearchResultTab::~SearchResultTab() {
    list_->SetListModel(nullptr);
    delete thumbs_;
    thumbs_ = nullptr;
}

void SearchResultTab::SetResults(std::vector<CFileNode*> rows) {
    auto model = std::make_unique<FileListModel>(std::move(rows), totals_, types_);
    // Both views are pointed at the new model before the assignment below frees the old one.
    list_->SetListModel(model.get());
    list_->SortBy(FileListModel::kColName, true);
    thumbs_->SetListModel(model.get());
    model_ = std::move(model);
}

void SearchResultTab::ShowThumbnails(bool on) { setCurrentWidget(on ? static_cast<QWidget*>(thumbs_) : list_); }

bool SearchResultTab::ShowsThumbnails() const { return currentWidget() == thumbs_; }

void SearchResultTab::RefreshRows() {
    list_->RefreshRows();
    thumbs_->RefreshRows();
}

QString SearchResultTab::Caption(const QString& mask) {
    QString caption = UiText(IDS_SF_TAB);
    caption.replace(QLatin1String("%s"), mask);
    // The test is on the finished caption, so the template's own length counts. The long form
    // keeps only the mask's first 26 characters.
    if (caption.size() > 30) {
        caption = UiText(IDS_SF_TAB_LONG);
        caption.replace(QLatin1String("%.26s"), mask.left(26));
    }
    return caption;
}

} // namespace ui
