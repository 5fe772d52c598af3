/*
 * Shows the tree of found files for browsing and recovery. The page owns the tree root, and a
 * private Impl holds every view. The path tree or the type tree picks the rows, and ShowRows wraps
 * them in a fresh list model shared by the list and the thumbnail view. Every check change goes
 * through SetCheck and then AfterCheckChange, which repaints each view and the status strip. A
 * second tab, made by the first accepted search, holds search results. Preview, save and deep scan
 * suspend the thumbnail loader around their device reads, and the destructor detaches every view
 * before the tree is freed on a pool thread.
 */
#include "ui/CDRFileBrowserPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QThreadPool>
#include <QVBoxLayout>
#include <vector>

#include "scan/CFileSystemNode.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDriveStore.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CHeadBar.h"
#include "ui/CScanFlows.h"
#include "ui/SizeFormat.h"
#include "ui/UiCommands.h"
#include "ui/UiMessages.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsBrowser.h"
#include "ui/browser/BrowserTrees.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/FolderTotals.h"
#include "ui/browser/ThumbThreadCache.h"
#include "ui/browser/SearchResultTab.h"
#include "ui/CFindFileDlg.h"
#include "ui/CSearchFileDlg.h"
#include <QPointer>
#include <QShortcut>
#include "ui/preview/DRFilePreviewDlg.h"
#include "ui/save/SaveFlows.h"
#include "ui/UiStringsSave.h"

namespace {

// Pixel sizes of the fixed strips; LayoutContent stacks the tab bar, the status strip and the tab
// pages from them.
constexpr int kLeftPaneWidth = 240;
constexpr int kPromptHeight = 34;
constexpr int kStatusHeight = 25;
constexpr int kTabHeight = 26;
constexpr int kSearchBoxWidth = 182;
constexpr int kCaptionHeight = 24;

// The dark rounded search box of the head bar with its magnifier.
class SearchBox : public QWidget {
public:
    // Not a button: the click is taken in mouseReleaseEvent and handed to the callback.
    SearchBox(const QString& tooltip, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        // WA_Hover repaints the widget as the mouse enters and leaves, so the underMouse colour in
        // paintEvent follows the pointer.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the antialiased edge inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, underMouse() ? QColor(96, 96, 96) : QColor(82, 82, 82));
        // The 20-pixel magnifier sits 8 pixels from the right edge, centred vertically: in a box
        // 28 high its top is at (28 - 20) / 2 = 4.
        const QRect icon(width() - 8 - 20, (height() - 20) / 2, 20, 20);
        p.drawPixmap(icon, ui::Picture(QStringLiteral("search-magnifier"), icon.size(), devicePixelRatioF()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a left release inside the box counts, so pressing and then dragging out cancels the
        // click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) {
            onClick_();
        }
    }

private:
    std::function<void()> onClick_;
};

// The strip under the tabs with the totals and the checked totals.
class StatusStrip : public QWidget {
public:
    explicit StatusStrip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void SetText(const QString& text) {
        text_ = text;
        update();
    }
    const QString& Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(244, 246, 248));
        p.setPen(QColor(214, 219, 225));
        p.drawLine(rect().bottomLeft(), rect().bottomRight());
        p.setPen(QColor(60, 60, 60));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
};

// A tree with its caption bar above it.
QWidget* Captioned(const QString& caption, QWidget* content, QWidget* parent) {
    // With no margins or spacing the caption sits flush on its tree; the caption label keeps
    // kCaptionHeight and the tree takes the remaining height.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(caption, box);
    label->setFixedHeight(kCaptionHeight);
    label->setIndent(8);
    label->setStyleSheet(QStringLiteral("QLabel { background: #e9edf1; color: #333; border-bottom: 1px solid #d3d8de; }"));
    layout->addWidget(label);
    layout->addWidget(content);
    return box;
}

// Only the first %s and the first %d are replaced, and a missing one is skipped. Example: "Total
// %s in %d files" with "3 MB" and 12 gives "Total 3 MB in 12 files".
QString FormatPrintf(QString format, const QString& text, qint64 number) {
    // The string table's printf-style texts: "%s" takes the size, "%d" the count.
    const qsizetype s = format.indexOf(QLatin1String("%s"));
    if (s >= 0) {
        format.replace(s, 2, text);
    }
    const qsizetype d = format.indexOf(QLatin1String("%d"));
    if (d >= 0) {
        format.replace(d, 2, QString::number(number));
    }
    return format;
}

// A node without found-file properties counts as a folder, so it is never previewed, offered a
// menu or listed by type.
bool IsFolderNode(const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    return f == nullptr || f->IsFolder();
}

} // namespace

// Holds everything the page shows; page points back to the page for its device, drive record and
// controller.
struct CDRFileBrowserPage::Impl {
    enum ActiveView { kPathView, kTypeView };

    CDRFileBrowserPage* page = nullptr;
    // Owns the found tree; the models and the list rows hold raw node pointers into it.
    TreeHandle root;
    // Folder sizes and counts, built once in the constructor and rebuilt by SelectAll; the list
    // models read them.
    ui::FolderTotals totals;
    ui::FileTypeInfo types;

    QTabBar* tabs = nullptr;
    StatusStrip* status = nullptr;
    QStackedWidget* tabPages = nullptr;
    QWidget* mainView = nullptr;
    ui::CheckTreeView* pathTree = nullptr;
    ui::PathTreeModel* pathModel = nullptr;
    ui::CheckTreeView* typeTree = nullptr;
    QStandardItemModel* typeModel = nullptr;
    QLabel* prompt = nullptr;
    QStackedWidget* listStack = nullptr;
    CDiskListCtrl* list = nullptr;
    ui::ThumbThreadCache* thumbs = nullptr;
    HeadBarBtn* thumbButton = nullptr;
    HeadBarBtn* selectAllButton = nullptr;
    std::unique_ptr<ui::FileListModel> listModel;
    ActiveView active = kPathView;
    ui::SearchResultTab* searchTab = nullptr; // tab 1, made by the first search
    QPointer<ui::CFindFileDlg> findDialog;
    // Thumbnail or list choice per tab, indexed by the tab number clamped to 0 or 1.
    bool thumbMode[2] = {false, false};
    // When set, messages go to the hook instead of a message box: the text, plus true for a
    // question.
    MessageHook hook;

    // ---- messages ----
    bool Ask(int textId) {
        // A question: the hook's answer, or the Yes button, gives true.
        const QString text = ui::UiText(textId);
        if (hook) {
            return hook(text, true);
        }
        return ShowMessageBox(page, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    // Information only: the hook gets false, and its return value is ignored.
    void Tell(int textId) {
        const QString text = ui::UiText(textId);
        if (hook) {
            hook(text, false);
            return;
        }
        ShowMessageBox(page, text, QMessageBox::Information, QMessageBox::Ok);
    }

    // The list of the tab shown: the main list (tab 0) or the search results (tab 1).
    bool SearchTabShown() const { return searchTab != nullptr && tabs->currentIndex() == 1; }
    ui::FileListModel* CurrentModel() const { return SearchTabShown() ? searchTab->Model() : listModel.get(); }
    CDiskListCtrl* CurrentList() const { return SearchTabShown() ? searchTab->List() : list; }

    // ---- checks and statistics ----
    // The tree's check operation: `state` 0, 2, or 3 (toggle); recursive sets the subtree and
    // settles the ancestors' states and the volume statistics.
    void SetCheck(CFileNode* node, bool recursive, int state) {
        if (node == nullptr || root == nullptr) {
            return;
        }
        // Only a file-system root keeps volume statistics, so only then does the root itself apply
        // the check.
        if (root->IsFileSystemNode()) {
            static_cast<CFileSystemNode*>(root.get())->SetCheck(node, recursive, state);
            return;
        }
        // A plain root: the same rule without statistics at the root.
        CFileSystemNode helper;
        helper.SetCheck(node, recursive, state);
    }

    // Otherwise the statistics are computed from the root on each call; a null root gives a
    // default FileStatistics.
    FileStatistics Statistics() const {
        FileStatistics s;
        if (root != nullptr && root->IsFileSystemNode()) {
            static_cast<const CFileSystemNode*>(root.get())->GetStatistics(s);
        } else if (root != nullptr) {
            s = CollectStatistics(root.get());
        }
        return s;
    }

    void UpdateStatus() {
        // The total comes first, then the checked part; in each text, %s gets the formatted size
        // and %d the file count.
        const FileStatistics s = Statistics();
        status->SetText(FormatPrintf(ui::UiText(ui::IDS_BR_TOTAL), ui::FormatSize(s.bytes), s.files) +
                        FormatPrintf(ui::UiText(ui::IDS_BR_SELECTED), ui::FormatSize(s.checkedBytes), s.checkedFiles));
        if (selectAllButton != nullptr) {
            ui::FileListModel* current = CurrentModel();
            // Select all shows as checked when the first row of the shown list is checked, the
            // same test SelectAll uses to pick the direction.
            selectAllButton->setChecked(current != nullptr && current->GetRowCount() > 0 &&
                                        current->GetRowCheckState(0) == kChecked);
        }
    }

    void AfterCheckChange() {
        // Check states live in the nodes, so each view that shows rows of the tree only needs
        // repainting: the path tree, the main list, the thumbnails and the search results.
        pathTree->viewport()->update();
        list->RefreshRows();
        thumbs->RefreshRows();
        if (searchTab != nullptr) {
            searchTab->RefreshRows();
        }
        UpdateStatus();
    }

    // Every check toggle from the trees, the lists and the thumbnails ends here; a null node is
    // ignored.
    void ToggleNode(CFileNode* node) {
        if (node == nullptr) {
            return;
        }
        SetCheck(node, true, 3);
        AfterCheckChange();
    }

    void SelectAll() {
        ui::FileListModel* current = CurrentModel();
        if (current == nullptr || current->GetRowCount() == 0) {
            return;
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The first row decides: if it is checked every row is unchecked, otherwise every row is
        // checked, so a mixed list ends uniform.
        const int state = current->GetRowCheckState(0) == kChecked ? kUnchecked : kChecked;
        // In the main tab's folder view the rows are the children of one folder, so one recursive
        // check of that folder sets them all and settles the ancestors. Type and search lists hold
        // files from many folders, so each row is set alone, and then the folder states and totals
        // are rebuilt once.
        if (tabs->currentIndex() == 0 && active == kPathView) {
            SetCheck(current->Node(0)->GetParent(), true, state);
        } else {
            for (CFileNode* node : current->Rows()) {
                SetCheck(node, false, state);
            }
            UpdateFolderCheckStates(root.get());
            totals.Build(root.get()); // also recomputes every volume node's statistics
        }
        QApplication::restoreOverrideCursor();
        AfterCheckChange();
    }

    // ---- lists ----
    void ShowRows(std::vector<CFileNode*> rows) {
        // The new model is attached to both views before the move into listModel drops the old
        // one, so neither view holds a freed model.
        auto model = std::make_unique<ui::FileListModel>(std::move(rows), &totals, &types);
        list->SetListModel(model.get());
        // Every new listing starts sorted by name.
        list->SortBy(ui::FileListModel::kColName, true);
        thumbs->SetListModel(model.get());
        listModel = std::move(model);
        UpdateStatus();
    }

    void ShowFolder(CFileNode* folder) {
        std::vector<CFileNode*> rows;
        if (folder != nullptr) {
            // Only direct children are listed, folders included; a null folder gives an empty
            // list.
            for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
                rows.push_back(c);
            }
        }
        active = kPathView;
        ShowRows(std::move(rows));
    }

    void ShowTypes(const QStringList& extensions) {
        // Extensions are compared in lower case on both sides.
        QSet<QString> wanted;
        for (const QString& e : extensions) {
            wanted.insert(e.toLower());
        }
        std::vector<CFileNode*> rows;
        if (!wanted.isEmpty() && root != nullptr) {
            // A depth-first walk with an explicit stack. Any node with children is pushed, so a
            // non-folder with children is both matched and descended into.
            std::vector<CFileNode*> stack{root.get()};
            QString extension;
            while (!stack.empty()) {
                CFileNode* n = stack.back();
                stack.pop_back();
                for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
                    if (c->GetFirstChild() != nullptr) {
                        stack.push_back(c);
                    }
                    if (IsFolderNode(c)) {
                        continue;
                    }
                    const QStringView name = ui::NodeNameView(c);
                    const qsizetype dot = name.lastIndexOf(u'.');
                    // Names without a dot, or with more than 8 characters after the last dot, are
                    // skipped. For "photo.jpeg" the dot is at 5, so 10 - 5 - 1 = 4 characters
                    // follow and "jpeg" is compared.
                    if (dot < 0 || name.size() - dot - 1 > 8) {
                        continue;
                    }
                    extension = name.mid(dot + 1).toString().toLower();
                    if (wanted.contains(extension)) {
                        rows.push_back(c);
                    }
                }
            }
        }
        active = kTypeView;
        ShowRows(std::move(rows));
    }

    void SelectFolderInTree(CFileNode* folder) {
        // A folder that the path model does not know is ignored. The current-index change lists
        // the folder through currentChanged; in the type view the folder may already be current,
        // so it is listed here as well.
        const QModelIndex index = pathModel->IndexOf(folder);
        if (!index.isValid()) {
            return;
        }
        pathTree->setCurrentIndex(index);
        pathTree->scrollTo(index);
        if (active != kPathView) {
            ShowFolder(folder);
        }
    }

    void Up() {
        // Only the main tab: the parent becomes current and is listed through currentChanged; at
        // the top nothing happens.
        if (tabs->currentIndex() != 0) {
            return;
        }
        const QModelIndex current = pathTree->currentIndex();
        const QModelIndex parent = current.isValid() ? current.parent() : QModelIndex();
        if (parent.isValid()) {
            pathTree->setCurrentIndex(parent);
            pathTree->scrollTo(parent);
        }
    }

    void ActivateRow(int row) {
        // Rows of the main list only: a folder opens in the path tree and a file is previewed.
        CFileNode* node = listModel != nullptr ? listModel->Node(row) : nullptr;
        if (node == nullptr) {
            return;
        }
        if (IsFolderNode(node)) {
            SelectFolderInTree(node);
            return;
        }
        Preview(node);
    }

    // The thumbnail worker leaves the device alone while a preview or a save reads it.
    void Preview(CFileNode* node) {
        // PreviewRefusal gives a message id for a file that cannot be previewed, or 0; without a
        // device the general message is shown.
        if (const int refusal = ui::PreviewRefusal(node); refusal != 0 || page->device_ == nullptr) {
            Tell(refusal != 0 ? refusal : ui::IDS_PV_CANNOT);
            return;
        }
        thumbs->Loader().Suspend(true);
        ui::PreviewFile(page, node, page->device_);
        thumbs->Loader().Suspend(false);
    }

    ui::SaveTarget SaveTargetOf() const {
        ui::SaveTarget target;
        target.frame = qobject_cast<CDRMainFrame*>(page->window());
        target.root = root.get();
        target.device = page->device_;
        // Without a controller the mode falls back to Deleted, as the type tree does in the
        // constructor; volumes stay null outside a CDRMainFrame window.
        target.source.mode = page->Controller() != nullptr ? page->Controller()->Options().Mode : RecoveryMode::Deleted;
        target.source.volume = page->item_;
        target.source.device = page->device_;
        target.source.volumes = target.frame != nullptr ? &target.frame->Drives().volumes : nullptr;
        return target;
    }

    // Folders get no menu. Locate is offered only for search results, where it jumps to the file
    // in the main tab.
    void RowMenu(int row, QPoint where, bool searchList = false) {
        ui::FileListModel* model = searchList ? searchTab->Model() : listModel.get();
        CFileNode* node = model != nullptr ? model->Node(row) : nullptr;
        if (node == nullptr || IsFolderNode(node)) {
            return;
        }
        QMenu menu(page);
        QAction* recover = menu.addAction(ui::UiText(ui::IDS_BR_MENU_RECOVER));
        QAction* preview = menu.addAction(ui::UiText(ui::IDS_BR_MENU_PREVIEW));
        QAction* locate = searchList ? menu.addAction(ui::UiText(ui::IDS_BR_MENU_LOCATE)) : nullptr;
        QAction* chosen = menu.exec(where);
        // locate is null outside the search list and a dismissed menu returns null, so chosen must
        // be non-null first; a null choice matches none of the branches.
        if (chosen != nullptr && chosen == locate) {
            Locate(node);
        } else if (chosen == recover) {
            // The save reads the device, so the thumbnail loader is suspended around it, as for a
            // preview.
            thumbs->Loader().Suspend(true);
            ui::SaveOneFile(SaveTargetOf(), node);
            thumbs->Loader().Suspend(false);
        } else if (chosen == preview) {
            Preview(node);
        }
    }

    void ShowListOrThumbnails() {
        // The clamp keeps the index within the two-entry array, even for the -1 that QTabBar gives
        // when it has no tabs.
        const bool thumbnails = thumbMode[std::clamp(tabs->currentIndex(), 0, 1)];
        if (SearchTabShown()) {
            searchTab->ShowThumbnails(thumbnails);
        } else {
            listStack->setCurrentWidget(thumbnails ? static_cast<QWidget*>(thumbs) : list);
        }
        // The button's image shows the view that a click will switch to.
        thumbButton->setCheckable(true);
        thumbButton->setChecked(thumbnails);
        thumbButton->SetPicture(thumbnails ? QStringLiteral("head-list") : QStringLiteral("head-thumbnail"));
    }

    void ToggleThumbnails() {
        bool& mode = thumbMode[std::clamp(tabs->currentIndex(), 0, 1)];
        mode = !mode;
        ShowListOrThumbnails();
    }

    // Locate in the main list: the file's folder in the path tree, its row in the list, tab 0.
    void Locate(CFileNode* node) {
        CFileNode* folder = node != nullptr ? node->GetParent() : nullptr;
        if (folder == nullptr) {
            return;
        }
        tabs->setCurrentIndex(0);
        const QModelIndex index = pathModel->IndexOf(folder);
        if (index.isValid()) {
            pathTree->setCurrentIndex(index);
            pathTree->scrollTo(index);
        }
        // The list is rebuilt unless it is already a folder listing that contains the node; a
        // rebuild starts sorted by name again.
        if (active != kPathView || listModel == nullptr || listModel->RowOf(node) < 0) {
            ShowFolder(folder);
        }
        // RowOf is asked again because ShowFolder may have replaced listModel.
        const int row = listModel->RowOf(node);
        if (row >= 0) {
            // The row is made current in both the list and the thumbnails, so whichever is shown
            // agrees.
            const QModelIndex cell = list->model()->index(row, 0);
            list->setCurrentIndex(cell);
            list->selectRow(row);
            list->scrollTo(cell);
            thumbs->SetCurrentRow(row);
        }
    }

    // Search files (164): the dialog walks the tree; its results fill tab 1.
    void Search() {
        // The dialog starts from the folder that is current in the path tree; the walk hooks turn
        // the page's painting off and back on around its tree walk.
        ui::CSearchFileDlg dialog(page, root.get(), pathModel->NodeAt(pathTree->currentIndex()));
        dialog.SetWalkHooks([this] { page->setUpdatesEnabled(false); }, [this] { page->setUpdatesEnabled(true); });
        if (dialog.exec() != QDialog::Accepted) {
            AfterCheckChange(); // auto select may have checked files before nothing was kept
            return;
        }
        // The result tab is made once and reused. Its signals go to the same handlers as the main
        // list, with rows taken from the search model and RowMenu told it is the search list.
        if (searchTab == nullptr) {
            searchTab = new ui::SearchResultTab(page->Device(), &totals, &types, tabPages);
            tabPages->addWidget(searchTab);
            // The tab's text stays empty until it is set after each search below.
            tabs->addTab(QString());
            QObject::connect(searchTab->List(), &CDiskListCtrl::checkToggled, page,
                             [this](int r) { ToggleNode(searchTab->Model() ? searchTab->Model()->Node(r) : nullptr); });
            QObject::connect(searchTab->List(), &CDiskListCtrl::contextMenuRequested, page,
                             [this](int r, QPoint at) { RowMenu(r, at, true); });
            QObject::connect(searchTab->Thumbnails(), &ui::ThumbThreadCache::checkToggled, page,
                             [this](int r) { ToggleNode(searchTab->Model() ? searchTab->Model()->Node(r) : nullptr); });
            QObject::connect(searchTab->Thumbnails(), &ui::ThumbThreadCache::contextMenuRequested, page,
                             [this](int r, QPoint at) { RowMenu(r, at, true); });
            QObject::connect(searchTab->List(), &CDiskListCtrl::rowActivated, page, [this](int r) {
                CFileNode* node = searchTab->Model() ? searchTab->Model()->Node(r) : nullptr;
                // Activating a search result previews files only; folders are not opened from this
                // list.
                if (node != nullptr && !IsFolderNode(node)) {
                    Preview(node);
                }
            });
        }
        searchTab->SetResults(dialog.Results());
        tabs->setTabText(1, ui::SearchResultTab::Caption(dialog.NameText()));
        tabs->setCurrentIndex(1);
        AfterCheckChange();
    }

    // Find file (165): the find dialog over the list of the tab shown.
    void Find() {
        // findDialog is a QPointer, so it reads null again once the dialog has been deleted, and a
        // new dialog is made.
        if (findDialog == nullptr) {
            ui::FindFileTarget target;
            // Callbacks rather than pointers: the dialog asks for the shown tab's list and model
            // each time, so it follows tab switches and model replacements.
            target.list = [this] { return CurrentList(); };
            target.model = [this] { return CurrentModel(); };
            target.mainTab = [this] { return !SearchTabShown(); };
            target.pathTree = pathTree;
            target.pathModel = pathModel;
            findDialog = new ui::CFindFileDlg(page, std::move(target));
        }
        findDialog->show();
        findDialog->raise();
        findDialog->activateWindow();
    }

    void Save() {
        // With nothing checked a message is shown; without a main frame window the save is
        // skipped.
        if (Statistics().checkedFiles == 0) {
            Tell(ui::IDS_NO_CHECKED_FILES);
            return;
        }
        const ui::SaveTarget target = SaveTargetOf();
        if (target.frame == nullptr) {
            return;
        }
        thumbs->Loader().Suspend(true);
        ui::SaveCheckedFiles(target);
        thumbs->Loader().Suspend(false);
    }
};

CDRFileBrowserPage::CDRFileBrowserPage(CDRRecModeController* controller, QWidget* parent, TreeHandle root,
                                       IStorageDev* device, DriveRecord* item, int extra)
    : CBasePage(controller, parent), impl_(std::make_unique<Impl>()), device_(device), item_(item), extra_(extra) {
    setObjectName(QStringLiteral("fileBrowserPage"));
    SetBackground(QColor(231, 235, 239));
    Impl& d = *impl_;
    d.page = this;
    d.root = std::move(root);
    // Folder sizes, file counts and the volume statistics, once for the page's life.
    d.totals.Build(d.root.get());

    // Head bar: the standard buttons, then the search box, Thumbnail and Select all at the right.
    HeadBar()->AddStandardButtons();
    // The search box triggers the same command as other search triggers, through OnCommand.
    HeadBar()->AddWidget(new SearchBox(ui::UiText(ui::IDS_BR_SEARCH_TIP), [this] { OnCommand(ui::kCmdSearch); }, this),
                         kSearchBoxWidth);
    d.thumbButton = HeadBar()->AddButton(ui::kCmdThumbnail, QStringLiteral("head-thumbnail"),
                                         ui::UiText(ui::IDS_BR_THUMBNAIL_TIP));
    d.selectAllButton = HeadBar()->AddButton(ui::kCmdSelectAll, QStringLiteral("head-selectall"),
                                             ui::UiText(ui::IDS_BR_SELECT_ALL_TIP));
    // Checkable so that UpdateStatus can show whether the shown list's first row is checked.
    d.selectAllButton->setCheckable(true);

    // Tab strip and the status strip under it.
    d.tabs = new QTabBar(this);
    d.tabs->setDrawBase(false);
    d.tabs->setExpanding(false);
    d.tabs->addTab(ui::UiText(ui::IDS_BR_TAB_FILES));
    d.status = new StatusStrip(this);
    d.tabPages = new QStackedWidget(this);

    // Tab 0: the trees on the left, the prompt and the list (or thumbnails) on the right.
    d.mainView = new QWidget(d.tabPages);
    auto* row = new QHBoxLayout(d.mainView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The left pane is a vertical splitter of fixed width, with the captioned path tree above the
    // type tree; neither pane can collapse.
    auto* left = new QSplitter(Qt::Vertical, d.mainView);
    left->setFixedWidth(kLeftPaneWidth);
    left->setChildrenCollapsible(false);
    d.pathTree = new ui::CheckTreeView(true);
    d.pathTree->setObjectName(QStringLiteral("pathTree")); // control 1001
    d.pathModel = new ui::PathTreeModel(d.root.get(), d.pathTree);
    d.pathTree->setModel(d.pathModel);
    d.typeTree = new ui::CheckTreeView(false);
    d.typeTree->setObjectName(QStringLiteral("typeTree")); // control 2002
    // The type tree's content depends on the recovery mode, with Deleted when there is no
    // controller.
    d.typeModel = ui::BuildTypeTreeModel(controller != nullptr ? controller->Options().Mode : RecoveryMode::Deleted,
                                         d.typeTree);
    d.typeTree->setModel(d.typeModel);
    left->addWidget(Captioned(ui::UiText(ui::IDS_BR_PATH_TREE), d.pathTree, left));
    left->addWidget(Captioned(ui::UiText(ui::IDS_BR_TYPE_TREE), d.typeTree, left));
    row->addWidget(left);

    auto* right = new QWidget(d.mainView);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    d.prompt = new QLabel(ui::UiText(ui::IDS_BR_PROMPT), right);
    d.prompt->setObjectName(QStringLiteral("browserPrompt"));
    d.prompt->setFixedHeight(kPromptHeight);
    d.prompt->setIndent(10);
    d.prompt->setStyleSheet(QStringLiteral("QLabel { background: #f7f9fb; color: #333; border-bottom: 1px solid #dde1e6; }"));
    // Any link in the prompt starts a deep scan, whatever its target; SetPromptMarkup turns
    // Hyperlink tags into such links.
    d.prompt->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(d.prompt, &QLabel::linkActivated, this, [this] { OnCommand(ui::kCmdDeepScan); });
    column->addWidget(d.prompt);
    d.listStack = new QStackedWidget(right);
    d.list = new CDiskListCtrl(d.listStack);
    d.list->setObjectName(QStringLiteral("fileList")); // control 6873
    d.list->SetColumns(ui::FileListModel::Columns());
    d.list->SetSortable(true);
    d.list->SetRowHeight(22);
    d.list->SetEmptyText(ui::UiText(ui::IDS_LIST_EMPTY));
    // Each icon kind is rendered once, at first use, and kept in a static vector shared by every
    // page; an out-of-range kind gets a null pixmap.
    d.list->SetIconSource([](int icon) {
        static std::vector<QPixmap> cache(ui::kIconKindCount);
        if (icon < 0 || icon >= ui::kIconKindCount) {
            return QPixmap();
        }
        if (cache[static_cast<size_t>(icon)].isNull()) {
            cache[static_cast<size_t>(icon)] = ui::Picture(ui::FileIconName(icon), QSize(16, 16), qApp->devicePixelRatio());
        }
        return cache[static_cast<size_t>(icon)];
    });
    // The thumbnail view gets the device for its background loader, which the page suspends around
    // its own device reads.
    d.thumbs = new ui::ThumbThreadCache(device, d.listStack);
    d.thumbs->setObjectName(QStringLiteral("fileThumbnails")); // control 6874
    d.listStack->addWidget(d.list);
    d.listStack->addWidget(d.thumbs);
    d.listStack->setCurrentWidget(d.list);
    column->addWidget(d.listStack);
    row->addWidget(right, 1);
    d.tabPages->addWidget(d.mainView);

    // Wizard: Next reads "Recover".
    Wizard()->Next()->setText(ui::UiText(ui::IDS_BR_RECOVER));
    Wizard()->Next()->setToolTip(ui::UiText(ui::IDS_BR_RECOVER_TIP));

    // Events.
    connect(d.pathTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { impl_->ShowFolder(impl_->pathModel->NodeAt(current)); });
    // A click on the folder that is already current fires no currentChanged, so in the type view
    // the click relists it here; in the path view the currentChanged handler does the listing.
    connect(d.pathTree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (impl_->active != Impl::kPathView) {
            impl_->ShowFolder(impl_->pathModel->NodeAt(index));
        }
    });
    connect(d.pathTree, &ui::CheckTreeView::checkToggled, this,
            [this](const QModelIndex& index) { impl_->ToggleNode(impl_->pathModel->NodeAt(index)); });
    connect(d.pathTree, &ui::CheckTreeView::backspacePressed, this, [this] { OnCommand(ui::kCmdUp); });
    // The type tree works the same way: the current item's extensions become the list, and a click
    // relists only while the path view is shown.
    connect(d.typeTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { impl_->ShowTypes(ui::ExtensionsOfTypeItem(current)); });
    connect(d.typeTree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (impl_->active != Impl::kTypeView) {
            impl_->ShowTypes(ui::ExtensionsOfTypeItem(index));
        }
    });
    // The list and the thumbnails index the same listModel rows, so their signals share handlers.
    connect(d.list, &CDiskListCtrl::checkToggled, this,
            [this](int r) { impl_->ToggleNode(impl_->listModel ? impl_->listModel->Node(r) : nullptr); });
    connect(d.list, &CDiskListCtrl::rowActivated, this, [this](int r) { impl_->ActivateRow(r); });
    connect(d.list, &CDiskListCtrl::contextMenuRequested, this, [this](int r, QPoint at) { impl_->RowMenu(r, at); });
    connect(d.list, &CDiskListCtrl::backspacePressed, this, [this] { OnCommand(ui::kCmdUp); });
    connect(d.thumbs, &ui::ThumbThreadCache::checkToggled, this,
            [this](int r) { impl_->ToggleNode(impl_->listModel ? impl_->listModel->Node(r) : nullptr); });
    connect(d.thumbs, &ui::ThumbThreadCache::rowActivated, this, [this](int r) { impl_->ActivateRow(r); });
    connect(d.thumbs, &ui::ThumbThreadCache::contextMenuRequested, this,
            [this](int r, QPoint at) { impl_->RowMenu(r, at); });
    connect(d.thumbs, &ui::ThumbThreadCache::backspacePressed, this, [this] { OnCommand(ui::kCmdUp); });
    // Sorting reorders the rows the thumbnails show.
    connect(d.list->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] { impl_->thumbs->RefreshRows(); });
    // The clamp keeps the index within the stacked pages; each tab switch restores that tab's list
    // or thumbnail choice.
    connect(d.tabs, &QTabBar::currentChanged, this, [this](int index) {
        impl_->tabPages->setCurrentIndex(std::clamp(index, 0, impl_->tabPages->count() - 1));
        impl_->ShowListOrThumbnails();
    });

    // Start: the root's first level expanded, the root selected (which lists its children).
    const QModelIndex top = d.pathModel->index(0, 0);
    // An empty model fires no currentChanged, so the empty listing is made directly.
    if (top.isValid()) {
        d.pathTree->expand(top);
        d.pathTree->setCurrentIndex(top);
    } else {
        d.ShowFolder(nullptr);
    }
    // This sets the thumbnail button's checkable state and image for the first time.
    d.ShowListOrThumbnails();
    d.UpdateStatus();
    // Find file has no button: Ctrl+F.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { OnCommand(ui::kCmdFindFile); });
    // The search dialog's list of file types is read from the MIME database in the background.
    ui::PrefetchSearchFileTypes();
}

CDRFileBrowserPage::~CDRFileBrowserPage() {
    // The views and the thumbnail worker go before the tree they show is freed.
    impl_->list->SetListModel(nullptr);
    // The thumbnail view is deleted here rather than left to Qt's child cleanup, so its worker is
    // gone before the tree can be freed.
    delete impl_->thumbs;
    impl_->thumbs = nullptr;
    impl_->pathTree->setModel(nullptr);
    delete impl_->searchTab;
    impl_->searchTab = nullptr;
    // listModel goes only after every view that showed it has let it go.
    impl_->listModel.reset();
    // Freeing a tree of a million found files takes seconds: it happens on a pool thread so
    // that Back answers at once. Nothing on the UI side points into the tree any more; the
    // global pool is waited for when the application ends.
    if (CFileNode* root = impl_->root.release()) {
        // release() leaves impl_->root empty, so the handle frees nothing when Impl is destroyed;
        // DestroyTree on the pool thread is the only owner.
        QThreadPool::globalInstance()->start([root] { DestroyTree(root); });
    }
}

// Hyperlink tags in any letter case become anchors, and every anchor leads to the deep scan
// through the prompt's linkActivated connection. Rich text is set explicitly so that the markup is
// not shown as plain text.
void CDRFileBrowserPage::SetPromptMarkup(const QString& markup) {
    QString html = markup;
    html.replace(QLatin1String("<Hyperlink>"), QLatin1String("<a href=\"deepscan\">"), Qt::CaseInsensitive);
    html.replace(QLatin1String("</Hyperlink>"), QLatin1String("</a>"), Qt::CaseInsensitive);
    impl_->prompt->setTextFormat(Qt::RichText);
    impl_->prompt->setText(html);
    QFont f = impl_->prompt->font();
    f.setFamily(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    impl_->prompt->setFont(f);
    impl_->prompt->setStyleSheet(
        QStringLiteral("QLabel { background: #fff6d7; color: #333; border-bottom: 1px solid #eadfb8; }"));
}

// Plain accessors into Impl; SearchTab is null until a search has been accepted, and FindDialog is
// null until Find has opened its dialog.
CFileNode* CDRFileBrowserPage::Root() const { return impl_->root.get(); }

CDiskListCtrl* CDRFileBrowserPage::FileList() const { return impl_->list; }
ui::ThumbThreadCache* CDRFileBrowserPage::ThumbnailView() const { return impl_->thumbs; }
QTreeView* CDRFileBrowserPage::PathTree() const { return impl_->pathTree; }
QTreeView* CDRFileBrowserPage::TypeTree() const { return impl_->typeTree; }
ui::FileListModel* CDRFileBrowserPage::CurrentListModel() const { return impl_->CurrentModel(); }
CDiskListCtrl* CDRFileBrowserPage::CurrentList() const { return impl_->CurrentList(); }
ui::SearchResultTab* CDRFileBrowserPage::SearchTab() const { return impl_->searchTab; }
ui::CFindFileDlg* CDRFileBrowserPage::FindDialog() const { return impl_->findDialog; }
QTabBar* CDRFileBrowserPage::Tabs() const { return impl_->tabs; }
CFileNode* CDRFileBrowserPage::SelectedFolder() const { return impl_->pathModel->NodeAt(impl_->pathTree->currentIndex()); }
QString CDRFileBrowserPage::StatusText() const { return impl_->status->Text(); }
QString CDRFileBrowserPage::PromptText() const { return impl_->prompt->text(); }
// Reports on the main tab's stack only; the search tab keeps its own choice.
bool CDRFileBrowserPage::ShowsThumbnails() const { return impl_->listStack->currentWidget() == impl_->thumbs; }
void CDRFileBrowserPage::SetMessageHook(MessageHook hook) { impl_->hook = std::move(hook); }

void CDRFileBrowserPage::LayoutContent() {
    // Inside the content rect, less 8 pixels at the sides and 6 at the top, the strips are
    // stacked: if r.top() is 40, the status strip starts at 66 and the pages at 91.
    const QRect r = ContentRect().adjusted(8, 6, -8, 0);
    Impl& d = *impl_;
    d.tabs->setGeometry(r.left(), r.top(), r.width(), kTabHeight);
    d.status->setGeometry(r.left(), r.top() + kTabHeight, r.width(), kStatusHeight);
    const int top = r.top() + kTabHeight + kStatusHeight;
    d.tabPages->setGeometry(r.left(), top, r.width(), std::max(0, r.bottom() - top));
}

bool CDRFileBrowserPage::ConfirmLeave() {
    // The question is asked only when the main list shows rows; with none, the page is left
    // without one.
    if (impl_->listModel == nullptr || impl_->listModel->GetRowCount() == 0) {
        return true;
    }
    return impl_->Ask(ui::IDS_CONFIRM_LEAVE_BROWSER);
}

// Commands from the head bar, the wizard buttons, the shortcut and the page's own controls all end
// here.
void CDRFileBrowserPage::OnCommand(int command) {
    Impl& d = *impl_;
    switch (command) {
    case ui::kCmdBack:
        // Back and Home both ask ConfirmLeave first and do nothing without a controller.
        if (ConfirmLeave() && Controller() != nullptr) {
            Controller()->PopPage();
        }
        break;
    case ui::kCmdHome:
        if (ConfirmLeave() && Controller() != nullptr) {
            Controller()->GoHome();
        }
        break;
    case ui::kCmdNext:
        // Next, relabelled Recover, saves the checked files.
        d.Save();
        break;
    case ui::kCmdDeepScan:
        // The thumbnail worker leaves the device alone while the scan reads it.
        d.thumbs->Loader().Suspend(true);
        ui::RunDeepScan(this);
        // impl_ and thumbs are tested before resuming, since the destructor resets thumbs to null.
        if (impl_ != nullptr && impl_->thumbs != nullptr) {
            impl_->thumbs->Loader().Suspend(false);
        }
        break;
    case ui::kCmdSelectAll:
        d.SelectAll();
        break;
    case ui::kCmdThumbnail:
        d.ToggleThumbnails();
        break;
    case ui::kCmdSearch:
        d.Search();
        break;
    case ui::kCmdFindFile:
        d.Find();
        break;
    case ui::kCmdUp:
        d.Up();
        break;
    default:
        break;
    }
}
