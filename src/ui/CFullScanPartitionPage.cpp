/*
 * Runs the found-partition page. The constructor builds the head-bar buttons, the prompt and a
 * vertical splitter with the partition list above the layout frame, then fills the list with the
 * suggested partitions. The rows live in a FullScanPartitionListModel owned by the page, and the
 * list control reaches them only through FullScanPartitionListAdapter. SetRows replaces both,
 * detaching the list first. Check toggles, the list's current row and clicks in the layout view
 * are wired so a choice in one place shows in the other. Head-bar commands reach OnCommand, and
 * Next hands the checked rows to OpenFoundPartitions, pushing a browser page when it succeeds.
 */
#include "ui/CFullScanPartitionPage.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>

#include "app/CDRConfig.h"
#include "scan/EngineStrings.h"
#include "ui/CDRFileBrowserPage.h"
#include <QStackedWidget>
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CHeadBar.h"
#include "ui/CHomeListModels.h"
#include "ui/CPartitionLayoutView.h"
#include "ui/CProgressDialogs.h"
#include "ui/CScanFlows.h"
#include "ui/UiCommands.h"
#include "ui/UiMessages.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSearch.h"

namespace ui {

// The list control's view of the found-partition rows.
class FullScanPartitionListAdapter : public IListModel {
public:
    // Holds a plain pointer to the rows; the page keeps the rows alive while this adapter is set
    // on the list and resets the adapter before the rows.
    explicit FullScanPartitionListAdapter(FullScanPartitionListModel* rows) : rows_(rows) {}
    int GetRowCount() const override { return static_cast<int>(rows_->RowCount()); }
    QString GetCellText(int row, int column) const override {
        return QString::fromStdString(rows_->CellText(static_cast<size_t>(row), column));
    }
    // Only column 3, the Size column, has a number for sorting. The unsigned byte count is clamped
    // to INT64_MAX so a huge value cannot turn negative in the cast.
    int64_t GetCellNumber(int row, int column) const override {
        return column == 3 ? static_cast<int64_t>(std::min<uint64_t>(rows_->SizeNumber(static_cast<size_t>(row)),
                                                                     INT64_MAX))
                           : 0;
    }
    // Column 5 is the Options column; -1 marks a row with no option, and every other column
    // reports -1 too.
    int GetCellValue(int row, int column) const override {
        return column == 5 ? rows_->GetOptionValue(static_cast<size_t>(row)) : -1;
    }
    void SetCellValue(int row, int column, int value) override {
        // A row whose current option value is negative has no option, so it stays read-only and a
        // write to it is dropped.
        if (column == 5 && rows_->GetOptionValue(static_cast<size_t>(row)) >= 0) {
            rows_->SetOptionValue(static_cast<size_t>(row), value);
        }
    }
    int GetRowIcon(int) const override { return 0; }
    // Maps the row's check flag to 2 for checked and 0 for unchecked.
    int GetRowCheckState(int row) const override { return rows_->GetCheck(static_cast<size_t>(row)) ? 2 : 0; }
    QColor GetTextColor(int row, int column) const override {
        // The second argument tells the rows whether the colour is for the first (Partition)
        // column.
        const RgbColour c = rows_->TextColour(static_cast<size_t>(row), column == 0);
        return QColor(c.r, c.g, c.b);
    }

private:
    FullScanPartitionListModel* rows_;
};

} // namespace ui

namespace {

// Substitutes every "%s" in the translated format with `s`; a format without "%s" comes back
// unchanged.
QString Printf(QString format, const QString& s) {
    format.replace(QLatin1String("%s"), s);
    return format;
}

} // namespace

CFullScanPartitionPage::CFullScanPartitionPage(CDRRecModeController* controller, QWidget* parent,
                                               std::unique_ptr<FullScanSession> session,
                                               const PartitionPageTarget& target)
    : CBasePage(controller, parent), session_(std::move(session)), target_(target) {
    setObjectName(QStringLiteral("fullScanPartitionPage"));
    SetBackground(QColor(231, 235, 239));
    // Checkable, so the button keeps its blue "on" plate while the longer list is shown;
    // ToggleShowMoreRows keeps its state in step with showingMore_.
    showMore_ = HeadBar()->AddButton(kCmdShowMore, QStringLiteral("head-showmore"), ui::UiText(ui::IDS_FP_SHOW_MORE));
    showMore_->setObjectName(QStringLiteral("showMoreButton"));
    showMore_->setCheckable(true);
    // Added after Show More, so the standard buttons end up at the strip's right end.
    HeadBar()->AddStandardButtons();

    prompt_ = new QLabel(ui::UiText(ui::IDS_FP_PROMPT), this);
    prompt_->setObjectName(QStringLiteral("partitionPrompt"));
    prompt_->setIndent(14);
    prompt_->setStyleSheet(QStringLiteral("QLabel { background: #ffffff; color: #3c4046; border-bottom: 1px solid #dde2e8; }"));

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("partitionSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(6);
    list_ = new CDiskListCtrl(splitter_);
    list_->setObjectName(QStringLiteral("partitionList"));
    list_->SetRowHeight(26);
    list_->SetIconSource([this](int) {
        return ui::Picture(QStringLiteral("found-partition"), QSize(16, 16), devicePixelRatioF());
    });
    frame_ = new ui::CPartitionLayoutFrame(splitter_);
    splitter_->addWidget(list_);
    splitter_->addWidget(frame_);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);

    // The layout frame: title and device box of the scanned target.
    frame_->SetTitle(LayoutTitle(target_));
    // Without a device the layout box is drawn with zero sectors.
    const uint64_t sectors = target_.device != nullptr ? target_.device->GetSectorCount() : 0;
    QString driveLine;
    QString icon = QStringLiteral("disk-%1").arg(kIconFixedDisk);
    // A scanned volume shows its drive letter, or '*' when it has none, with the volume icon. A
    // whole disk shows its number with the fixed-disk icon. With neither, the drive line stays
    // empty and the fixed-disk icon is kept.
    if (target_.item != nullptr) {
        driveLine = ui::UiText(ui::IDS_FP_DRIVE);
        driveLine.replace(QLatin1String("%c"), QString(QLatin1Char(target_.item->driveLetter != 0 ? target_.item->driveLetter : '*')));
        icon = QStringLiteral("disk-%1").arg(kIconVolume);
    } else if (target_.diskNumber >= 0) {
        driveLine = ui::UiText(ui::IDS_FP_DISK);
        driveLine.replace(QLatin1String("%d"), QString::number(target_.diskNumber));
    }
    frame_->View()->SetDevice(sectors, icon, driveLine);

    // "Partition" is 20 pixels wider and "Label" 20 narrower than the sizes this list was drawn
    // for: with the check box and the row icon in it, "Partition 1 FAT16" would be cut.
    list_->SetColumns({{ui::UiText(ui::IDS_FP_COL_PARTITION), 170, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_FP_COL_LABEL), 100, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_FP_COL_START), 80, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_FP_COL_SIZE), 80, ListColumnKind::Size},
                       {ui::UiText(ui::IDS_FP_COL_SUGGESTED), 80, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_FP_COL_OPTIONS), 120, ListColumnKind::Options},
                       {ui::UiText(ui::IDS_FP_COL_FILES), 80, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_FP_COL_FOLDERS), 82, ListColumnKind::Text}});
    // A title longer than its column (a translation, or "Folders Match" in 82 pixels with the
    // header's padding) widens it; the last column takes what the list has left.
    list_->FitColumnsToHeaders();
    list_->horizontalHeader()->setStretchLastSection(true);
    // The first view: the suggested partitions, checked (which fills the layout view).
    SetRows(BuildPartitionRows(session_->found, true, true, frame_->View()));

    // Next stays the page's own command (kCmdNext in OnCommand); only its tooltip changes here.
    Wizard()->Next()->setToolTip(ui::UiText(ui::IDS_FP_NEXT_TIP));

    connect(list_, &CDiskListCtrl::checkToggled, this, [this](int row) { ToggleRow(row); });
    // Selecting a list row, by mouse, keyboard or OnItemClicked, lands in OnCurrentRow, which
    // keeps the layout view's highlight in step.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { OnCurrentRow(current.isValid() ? current.row() : -1); });
    connect(frame_->View(), &ui::CPartitionLayoutView::itemClicked, this, [this](int row) { OnItemClicked(row); });
}

CFullScanPartitionPage::~CFullScanPartitionPage() {
    // The list lets go of the rows before they and the session go.
    list_->SetListModel(nullptr);
    // The adapter goes before the rows because it points into them; the session, declared first,
    // is destroyed last.
    adapter_.reset();
    rows_.reset();
}

ui::CPartitionLayoutView* CFullScanPartitionPage::LayoutView() const { return frame_->View(); }

QString CFullScanPartitionPage::PromptText() const { return prompt_->text(); }

QString CFullScanPartitionPage::LayoutTitle(const PartitionPageTarget& target) {
    if (target.item != nullptr) {
        const DriveRecord& v = *target.item;
        const QString name = QStringLiteral("%1: %2 (%3)")
                                 .arg(QLatin1Char(v.driveLetter != 0 ? v.driveLetter : '*'))
                                 .arg(QString::fromStdU16String(v.label))
                                 .arg(QString::fromLatin1(FileSystemKindName(v.type)));
        return Printf(ui::UiText(ui::IDS_FP_LAYOUT_PARTITION), name);
    }
    if (target.device != nullptr) {
        return Printf(ui::UiText(ui::IDS_FP_LAYOUT_DISK), target.diskName);
    }
    return {};
}

void CFullScanPartitionPage::SetRows(std::unique_ptr<FullScanPartitionListModel> rows) {
    // Detaching first means the list never reads an adapter or rows that are being replaced. The
    // new rows are built while the old ones still exist, since ToggleShowMoreRows passes *rows_ to
    // ToggleShowMore, and the old ones are freed only when rows_ is reassigned.
    list_->SetListModel(nullptr);
    adapter_ = std::make_unique<ui::FullScanPartitionListAdapter>(rows.get());
    rows_ = std::move(rows);
    list_->SetListModel(adapter_.get());
}

void CFullScanPartitionPage::LayoutContent() {
    // The prompt sits just under the 51-pixel head bar. The splitter keeps a 6-pixel margin left
    // and right and 40 pixels below; std::max keeps both sizes at zero or above on a tiny page.
    prompt_->setGeometry(0, 51, width(), 34);
    splitter_->setGeometry(6, 90, std::max(0, width() - 12), std::max(0, height() - 130));
}

void CFullScanPartitionPage::ToggleRow(int row) {
    // Out-of-range rows, including -1, are ignored, as is a page with no rows.
    if (rows_ == nullptr || row < 0 || row >= static_cast<int>(rows_->RowCount())) {
        return;
    }
    rows_->SetRowChecked(static_cast<size_t>(row), !rows_->GetCheck(static_cast<size_t>(row)));
    // Repaints the list so the new check state and any colour that depends on it show at once.
    list_->RefreshRows();
}

void CFullScanPartitionPage::OnCurrentRow(int row) {
    rows_->SetCurrentRow(row);
    // Only a checked row is drawn in the layout view, so an unchecked or invalid current row
    // clears the highlight (-1).
    const bool checked = row >= 0 && row < static_cast<int>(rows_->RowCount()) && rows_->GetCheck(static_cast<size_t>(row));
    frame_->View()->Highlight(checked ? row : -1);
}

// A click on a partition in the layout view makes that row current in the list. The list's
// currentRowChanged then runs OnCurrentRow, which highlights it back in the view.
void CFullScanPartitionPage::OnItemClicked(int row) {
    if (row < 0 || row >= static_cast<int>(rows_->RowCount())) {
        return;
    }
    const QModelIndex index = list_->model()->index(row, 0);
    list_->setCurrentIndex(index);
    list_->selectRow(row);
    list_->scrollTo(index);
    list_->RefreshRows();
}

void CFullScanPartitionPage::ToggleShowMoreRows() {
    // The button's checked state follows the page's flag, so a change made through the command,
    // not a click, still shows.
    showingMore_ = !showingMore_;
    showMore_->setChecked(showingMore_);
    // ToggleShowMore builds the new row set from the current rows and the session's found
    // partitions and redraws the layout view for it.
    auto rows = ToggleShowMore(*rows_, session_->found, showingMore_, frame_->View());
    SetRows(std::move(rows));
}

void CFullScanPartitionPage::OnCommand(int command) {
    switch (command) {
    case kCmdShowMore:
        ToggleShowMoreRows();
        break;
    case ui::kCmdCheckAll:
    case kCmdUncheckAll:
        // One case handles both commands: kCmdCheckAll checks every row and kCmdUncheckAll clears
        // them.
        rows_->CheckAll(command == ui::kCmdCheckAll);
        list_->RefreshRows();
        break;
    case ui::kCmdNext:
        OpenChecked();
        break;
    case ui::kCmdBack:
        // Leaving throws away the found partitions, so Back and Home both ask first, and they do
        // nothing if there is no controller.
        if (ConfirmLeave() && Controller() != nullptr) {
            Controller()->PopPage();
        }
        break;
    case ui::kCmdHome:
        if (ConfirmLeave() && Controller() != nullptr) {
            Controller()->GoHome();
        }
        break;
    default:
        break;
    }
}

bool CFullScanPartitionPage::ConfirmLeave() {
    // With no rows there is nothing to lose, so the page leaves without asking.
    if (rows_ == nullptr || rows_->RowCount() == 0) {
        return true;
    }
    QMessageBox box(QMessageBox::Question, QString::fromStdString(GetDRConfig().GetTitle()),
                    ui::UiText(ui::IDS_CONFIRM_LEAVE_PARTITIONS), QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter keeps the page.
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

void CFullScanPartitionPage::OpenChecked() {
    CDRMainFrame* mainFrame = Controller() != nullptr ? Controller()->Frame() : nullptr;
    // Messages are parented to the main frame when there is one, otherwise to this page.
    QWidget* owner = mainFrame != nullptr ? static_cast<QWidget*>(mainFrame) : this;
    const size_t checked = rows_->CheckedCount();
    if (checked == 0) {
        ShowMessageBoxById(owner, ui::IDS_FP_NONE_CHECKED, QMessageBox::Warning);
        return;
    }
    // More checked rows than kMaxCheckedPartitions is refused; the message shows the limit in
    // place of "%d".
    if (checked > kMaxCheckedPartitions) {
        QString text = ui::UiText(ui::IDS_FP_TOO_MANY);
        text.replace(QLatin1String("%d"), QString::number(kMaxCheckedPartitions));
        ShowMessageBox(owner, text);
        return;
    }
    // Checked after the count messages, so the user still gets them; without a main frame or a
    // device Next quietly does nothing.
    if (mainFrame == nullptr || target_.device == nullptr) {
        return;
    }
    const std::u16string rootName = CDIRBuildCallback(nullptr).GetString(kStrRoot);
    // Each partition's tree is built inside a build dialog on the main frame; OpenFoundPartitions
    // calls this runner once per build.
    const PartitionBuildRunner run = [mainFrame](const std::function<void(IDIRBuildCallback&)>& build) {
        return ui::RunBuildDialog(mainFrame, true, build);
    };
    OpenPartitionsResult opened = OpenFoundPartitions(*session_, *rows_, *target_.device, rootName, run);
    switch (opened.status) {
    case kOpenDone: {
        // The browser page takes the built root tree and shares the target's device and volume
        // record; this page stays below it on the page stack.
        auto* page = new CDRFileBrowserPage(Controller(), mainFrame->Pages(), std::move(opened.root), target_.device,
                                            target_.item);
        Controller()->PushPage(page);
        break;
    }
    case kOpenNoFiles:
        ShowMessageBoxById(owner, ui::IDS_NO_FILES_FOUND);
        break;
    default:
        break; // cancelled: the page stays as it is
    }
}
