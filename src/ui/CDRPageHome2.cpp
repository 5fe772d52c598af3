/*
 * The home page: four mode buttons on a dark left panel choose how the drives are listed, and the
 * list on the right shows volumes, disks or both, with a scan button on each row. Picking a mode
 * enumerates the drives on a worker thread and builds the list model that the page owns. The first
 * time in the program's life this runs behind a loading dialog. A row's button runs the scan flow
 * of the current mode and, when a tree comes back, pushes a file browser page over this one. The
 * busy_ flag keeps loads, scans and imaging from overlapping while their flows run nested event
 * loops.
 */
#include "ui/CDRPageHome2.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "base/Log.h"
#include "partitions/MediaTargets.h"
#include "ui/CDataRecUIApp.h"
#include "ui/CDRFileBrowserPage.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDiskListCtrl.h"
#include "ui/CDriveStore.h"
#include "ui/CHeadBar.h"
#include "ui/CHomeListModels.h"
#include "ui/CImagingDlg.h"
#include "ui/CScanFlows.h"
#include "ui/UiCommands.h"
#include "ui/UiMessages.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsBrowser.h"
#include "ui/UiStringsImaging.h"
#include "ui/WorkerRun.h"

namespace {

// Width of the mode buttons and the dark panel, and the left edge of the prompt bar; kModeHeight
// is both a button's height and the step between buttons.
constexpr int kPanelWidth = 240;
constexpr int kModeHeight = 55;
// The list starts below the prompt bar with a 7-pixel gap: 51 + 32 + 7 = 90.
constexpr int kPromptHeight = 32;
// Built from two corner points, so both corners lie inside: 195 pixels wide and 224 high.
const QRect kDescriptionBox(QPoint(24, 354), QPoint(218, 577));

// Drives are loaded through the loading dialog only once in the program's life.
bool g_drivesLoaded = false;

// Sizes are set in pixels to match the page's fixed pixel layout.
QFont PixelFont(int px, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// The loading dialog: stays invisible unless loading takes longer than 3 seconds.
class CLoadingDrivesDlg : public QDialog {
public:
    CLoadingDrivesDlg(QWidget* parent, std::function<void()> load) : QDialog(parent), load_(std::move(load)) {
        setObjectName(QStringLiteral("loadingDrivesDialog"));
        setWindowTitle(ui::UiText(ui::IDS_LOADING_CAPTION));
        // Only the title hint is set, so no close button is shown; together with the empty
        // reject() the dialog cannot be dismissed.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        auto* layout = new QVBoxLayout(this);
        auto* text = new QLabel(ui::UiText(ui::IDS_LOADING_DRIVES), this);
        text->setWordWrap(true);
        layout->addWidget(text);
        layout->setContentsMargins(24, 20, 24, 20);
        setFixedSize(320, 96);
        setModal(true);
    }
    // Runs the load on a worker thread; shows the dialog if it lasts more than 3 seconds
    // (or at once when `showAtOnce`, for screenshots).
    void Run(bool showAtOnce) {
        // The timer fires inside the event loop that RunWithEventLoop spins while the worker
        // loads; a load under 3 seconds stops the timer first, so the dialog never appears.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { show(); raise(); });
        timer.start(showAtOnce ? 0 : 3000);
        // With a zero delay the dialog shows on the first loop pass, so this clock roughly
        // measures how long it has been visible.
        QElapsedTimer shown;
        shown.start();
        ui::RunWithEventLoop(load_);
        timer.stop();
        if (showAtOnce) {
            // A fast load would hide the dialog before anything could take its picture: keep it
            // up for a moment.
            constexpr qint64 kShownAtLeastMs = 500;
            // For example, a load that took 200 ms waits 300 ms more; a load of 500 ms or more
            // does not wait.
            if (const qint64 left = kShownAtLeastMs - shown.elapsed(); left > 0) {
                QEventLoop wait;
                QTimer::singleShot(static_cast<int>(left), &wait, &QEventLoop::quit);
                wait.exec();
            }
        }
        // Hiding a dialog that was never shown does nothing.
        hide();
    }

protected:
    // Escape calls reject(); leaving it empty keeps the dialog open until Run() hides it.
    void reject() override {} // no closing while the drives load

private:
    std::function<void()> load_;
};

} // namespace

// The language menu's name of the current language.
QString CurrentLanguageName() {
    const CDataRecUIApp* app = CDataRecUIApp::Instance();
    // With no application instance the fallback locale value is used.
    const int locale = app != nullptr ? app->CurrentLocale() : 1033;
    for (const LanguageMenuEntry& e : kLanguageMenuEntries) {
        // Matches either the whole locale value or its low 10 bits, so 0x0809 also matches an
        // entry of 0x009; the first matching entry wins.
        if (e.value == locale || e.value == (locale & 0x3FF)) {
            return QString::fromUtf8(e.name);
        }
    }
    // Reached when no menu entry matches the locale.
    return QStringLiteral("English");
}

// ---- mode buttons ----

CModeButton::CModeButton(int command, int mode, QWidget* parent)
    : QAbstractButton(parent), command_(command), mode_(mode) {
    setCheckable(true);
    // Buttons are not exclusive by themselves; OnModeButton unchecks all of them and then checks
    // one.
    setAutoExclusive(false);
    setFixedSize(kPanelWidth, kModeHeight);
    setCursor(Qt::PointingHandCursor);
    setText(CDRRecModeController::GetModeName(mode));
    setAccessibleName(text());
    setObjectName(QStringLiteral("modeButton%1").arg(command));
}

// Text for the page's description box; a mode outside the four gives an empty string.
QString CModeButton::Description() const {
    switch (mode_) {
    case kModeDeleted: return ui::UiText(ui::IDS_DESC_DELETED);
    case kModeFull: return ui::UiText(ui::IDS_DESC_FULL);
    case kModeMedia: return ui::UiText(ui::IDS_DESC_MEDIA);
    case kModePartition: return ui::UiText(ui::IDS_DESC_PARTITION);
    default: return {};
    }
}

void CModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    // A checked button gets a left-to-right blue gradient and a 4-pixel light bar on its left
    // edge.
    if (isChecked()) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor(38, 135, 225));
        g.setColorAt(1, QColor(30, 112, 196));
        p.fillRect(r, g);
        p.fillRect(QRect(r.left(), r.top(), 4, r.height()), QColor(255, 255, 255, 200));
    } else if (hover_) {
        p.fillRect(r, QColor(98, 98, 98));
    }
    p.setPen(QColor(255, 255, 255, 26));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    // A 24×24 icon at x 22, centred vertically: with a height of 55 the top is at (55 - 24) / 2 =
    // 15.
    const QRect icon(22, (r.height() - 24) / 2, 24, 24);
    p.drawPixmap(icon, ui::Picture(CDRRecModeController::GetModeIconName(mode_), icon.size(), devicePixelRatioF()));
    // Long captions of some languages take two lines, and a word longer than the line gets a
    // smaller font, instead of being cut at the panel's edge.
    const QRect textRect(60, 0, r.width() - 66, r.height());
    // The same font shrinks across all the words, one pixel at a time, until the widest word fits
    // the 174-pixel text area (240 - 66) or the size reaches 10.
    QFont font = PixelFont(13, isChecked());
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        while (font.pixelSize() > 10 && QFontMetrics(font).horizontalAdvance(word) > textRect.width()) {
            font.setPixelSize(font.pixelSize() - 1);
        }
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
               text());
}

// ---- page ----

CDRPageHome2::CDRPageHome2(CDRRecModeController* controller, QWidget* parent) : CPage(controller, parent) {
    setObjectName(QStringLiteral("homePage"));
    SetBackground(QColor(239, 243, 247));
    // The refresh button comes before the standard head-bar buttons.
    HeadBar()->AddButton(ui::kCmdRefresh, QStringLiteral("head-refresh"), ui::UiText(ui::IDS_REFRESH_TIP));
    HeadBar()->AddStandardButtons();
    HeadBar()->SetLanguageText(CurrentLanguageName());
    // Order on the panel: Deleted, Full, Digital Media, Partition.
    const int order[][2] = {{ui::kCmdModeDeleted, kModeDeleted},
                            {ui::kCmdModeFull, kModeFull},
                            {ui::kCmdModeMedia, kModeMedia},
                            {ui::kCmdModePartition, kModePartition}};
    // Buttons start under the 51-pixel head bar and are stacked at y 51, 106, 161 and 216.
    int y = 51;
    for (const auto& entry : order) {
        auto* button = new CModeButton(entry[0], entry[1], this);
        button->move(0, y);
        y += kModeHeight;
        connect(button, &QAbstractButton::clicked, this, [this, command = entry[0]] { OnCommand(command); });
        modeButtons_.push_back(button);
    }
    list_ = new CDiskListCtrl(this);
    list_->setObjectName(QStringLiteral("driveList"));
    list_->SetRowHeight(44);
    list_->SetEmptyText(ui::UiText(ui::IDS_LIST_EMPTY));
    // Maps a row's icon number to a 32×32 picture named after that number.
    list_->SetIconSource([this](int icon) {
        return ui::Picture(QStringLiteral("disk-%1").arg(icon), QSize(32, 32), devicePixelRatioF());
    });
    connect(list_, &CDiskListCtrl::buttonClicked, this, [this](int row) {
        // Leaves the button's click handling first; the flow runs its own event loop.
        QTimer::singleShot(0, this, [this, row] { ScanRow(row); });
    });
    connect(list_, &CDiskListCtrl::contextMenuRequested, this, [this](int row, QPoint at) { RowMenu(row, at); });
}

// model_ is freed after this body runs, while the list, a child widget, lives on until the base
// class deletes it; detaching the model first keeps the list from pointing at freed memory.
CDRPageHome2::~CDRPageHome2() {
    list_->SetListModel(nullptr);
}

// Null when no button has that mode.
CModeButton* CDRPageHome2::ModeButton(int mode) const {
    for (CModeButton* b : modeButtons_) {
        if (b->Mode() == mode) {
            return b;
        }
    }
    return nullptr;
}

// The first load is posted to the event loop, so it starts only after Start() and its caller have
// returned. Later pages, such as the one a language change builds, load at once.
void CDRPageHome2::Start() {
    if (!g_drivesLoaded) {
        QTimer::singleShot(0, this, [this] { OnCommand(ui::kCmdModeFull); });
    } else {
        OnCommand(ui::kCmdModeFull);
    }
}

void CDRPageHome2::resizeEvent(QResizeEvent* event) {
    CPage::resizeEvent(event);
    // The list starts 7 pixels right of the panel (247) and below the prompt bar (90), keeping a
    // 7-pixel margin on the right (width - 254) and at the bottom (90 + 7 = 97).
    list_->setGeometry(247, 51 + kPromptHeight + 7, std::max(0, width() - 254), std::max(0, height() - 97));
}

void CDRPageHome2::paintEvent(QPaintEvent* event) {
    CPage::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Dark panel behind the mode buttons, from under the head bar down to the bottom.
    p.fillRect(QRect(0, 51, kPanelWidth, height() - 51), QColor(82, 82, 82));
    // Description of the checked mode.
    QString description = ui::UiText(ui::IDS_DESC_NONE);
    // After OnModeButton at most one button is checked; with none checked, the text for no mode
    // stays.
    for (CModeButton* b : modeButtons_) {
        if (b->isChecked()) {
            description = b->Description();
        }
    }
    p.fillRect(kDescriptionBox, QColor(108, 109, 110));
    p.setPen(QColor(240, 239, 242));
    p.setFont(PixelFont(12));
    p.drawText(kDescriptionBox.adjusted(10, 12, -10, -12), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description);
    // Prompt bar.
    const QRect prompt(kPanelWidth, 51, width() - kPanelWidth, kPromptHeight);
    p.fillRect(prompt, QColor(255, 255, 255));
    p.setPen(QColor(221, 226, 232));
    p.drawLine(prompt.bottomLeft(), prompt.bottomRight());
    p.setPen(QColor(60, 64, 70));
    p.setFont(PixelFont(12));
    p.drawText(prompt.adjusted(14, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, ui::UiText(ui::IDS_HOME_PROMPT));
}

void CDRPageHome2::OnCommand(int command) {
    // Drops every command while a load or flow runs, including clicks delivered by their nested
    // event loops.
    if (busy_) {
        return;
    }
    switch (command) {
    case ui::kCmdModeDeleted:
    case ui::kCmdModeFull:
    case ui::kCmdModePartition:
    case ui::kCmdModeMedia:
        OnModeButton(command);
        break;
    case ui::kCmdRefresh:
        // Refresh reloads the checked mode; with no button checked it does nothing.
        for (CModeButton* b : modeButtons_) {
            if (b->isChecked()) {
                OnModeButton(b->Command());
            }
        }
        break;
    case ui::kCmdLanguage:
        ChangeLanguage();
        break;
    default:
        break;
    }
}

// Runs on the worker thread. It refreshes the drive store first, so every load re-enumerates, and
// builds a volume list (0), a disk list (1) or a disks-and-volumes list (any other kind). The
// caller takes ownership of the model it returns.
IListModel* CDRPageHome2::LoadDrives(int kind, bool flag) {
    CDriveStore& drives = Controller()->Frame()->Drives();
    drives.Refresh();
    switch (kind) {
    case 0: return CDRPartiListModel::BuildVolumes(drives.volumes, flag);
    case 1: return CDRPartiListModel::BuildDisks(drives.disks, drives.volumes);
    default: return FileTypeRecvListModel::Build(drives.disks, drives.volumes);
    }
}

void CDRPageHome2::OnModeButton(int command) {
    // While result pages are stacked above this one, the drive records they hold must stay
    // unchanged.
    if (Controller()->PageCount() > 1 && Controller()->BottomPage() == this && Controller()->TopPage() != this) {
        return; // result pages use the drives; never re-enumerate under them
    }
    for (CModeButton* b : modeButtons_) {
        b->setChecked(false);
    }
    // The list lets go of the old model before it is freed.
    list_->SetListModel(nullptr);
    model_.reset();
    int mode = kModeFull;
    int kind = 0;
    bool flag = false;
    switch (command) {
    case ui::kCmdModeDeleted: mode = kModeDeleted; kind = 0; flag = true; break;
    case ui::kCmdModeFull: mode = kModeFull; kind = 0; flag = false; break;
    case ui::kCmdModePartition: mode = kModePartition; kind = 1; break;
    // Any other command, which includes kCmdModeMedia, selects Digital Media.
    default: mode = kModeMedia; kind = 2; break;
    }
    Controller()->SetMode(mode);
    busy_ = true;
    IListModel* model = nullptr;
    // Only the page stack is disabled, not the frame, so a dialog parented to the frame stays
    // usable.
    Controller()->Frame()->Pages()->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!g_drivesLoaded) {
        // The lambda writes `model` on the worker thread; it is read only after Run() has
        // returned.
        CLoadingDrivesDlg dialog(Controller()->Frame(), [&] { model = LoadDrives(kind, flag); });
        // Setting this environment variable shows the dialog at once, for at least half a second.
        dialog.Run(qEnvironmentVariableIsSet("REKVORA_SHOW_LOADING"));
        g_drivesLoaded = true;
    } else {
        ui::RunWithEventLoop([&] { model = LoadDrives(kind, flag); });
    }
    QApplication::restoreOverrideCursor();
    Controller()->Frame()->Pages()->setEnabled(true);
    busy_ = false;
    model_.reset(model);
    // The column title is picked by using the mode value as an index into this array.
    const int titles[] = {ui::IDS_COL_VOLUME, ui::IDS_COL_VOLUME, ui::IDS_COL_DEVICE, ui::IDS_COL_DRIVE};
    list_->SetColumns({{ui::UiText(titles[mode]), 200, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_COL_CAPACITY), 100, ListColumnKind::Size},
                       {ui::UiText(ui::IDS_COL_INFORMATION), 245, ListColumnKind::Text},
                       {ui::UiText(ui::IDS_COL_OPERATION), 130, ListColumnKind::Button}});
    list_->SetListModel(model_.get());
    // Only the new mode's button ends up checked; all were cleared above.
    if (CModeButton* b = ModeButton(mode)) {
        b->setChecked(true);
    }
    update();
}

void CDRPageHome2::ScanRow(int row) {
    // The scan runs from a posted call, so the row is checked again against the model that is
    // there now.
    if (busy_ || model_ == nullptr || row < 0 || row >= model_->GetRowCount()) {
        return;
    }
    CDRMainFrame* frame = Controller()->Frame();
    CDriveStore& drives = frame->Drives();
    const int mode = Controller()->Mode();
    busy_ = true;
    TreeHandle root;
    IStorageDev* device = nullptr;
    DriveRecord* item = nullptr;
    if (mode == kModeMedia) {
        // Digital Media rows are either a whole disk or a volume record; the cast matches the
        // model built for that mode.
        const auto& r = static_cast<FileTypeRecvListModel*>(model_.get())->At(row);
        if (r.kind == FileTypeRecvListModel::kDisk) {
            // The BitLocker notice is only a warning: the disk scan still goes on.
            if (DiskHoldsBitLocker(drives.volumes, r.disk)) {
                ShowMessageBoxById(frame, ui::IDS_BITLOCKER_ON_DISK);
            }
            device = r.disk;
            root = ui::RunMediaFlow(frame, *r.disk, MediaTargetOfDisk(drives.volumes, r.disk));
        } else if (r.record->type == FileSystemKind::BitLocker) {
            ShowMessageBoxById(frame, ui::IDS_BITLOCKER_UNLOCK);
        } else if (!r.record->device) {
            ShowMessageBoxById(frame, ui::IDS_VOLUME_UNREADABLE, QMessageBox::Warning);
        } else {
            device = r.record->device.get();
            item = r.record;
            root = ui::RunMediaFlow(frame, *device, MediaTargetOfVolume(*r.record));
        }
    } else {
        const auto& r = static_cast<CDRPartiListModel*>(model_.get())->At(row);
        if (mode == kModeDeleted) {
            // The record and its device go to the deleted-file flow with no device check here.
            item = r.record;
            device = r.record->device.get();
            root = ui::RunDeletedFlow(frame, *r.record);
        } else if (mode == kModeFull) {
            item = r.record;
            if (r.record->type == FileSystemKind::BitLocker) {
                ShowMessageBoxById(frame, ui::IDS_BITLOCKER_UNLOCK);
            } else if (!r.record->device) {
                ShowMessageBoxById(frame, ui::IDS_FULLSCAN_NO_DEVICE);
                LogA3("FullScan pDevice==NULL return");
            } else {
                device = r.record->device.get();
                PartitionPageTarget target;
                // The Full-mode target names the volume record; the partition branch below names
                // the disk instead.
                target.item = r.record;
                root = ui::RunFullFlow(frame, *device, false, target);
            }
        } else {
            // Partition mode lists disks; as in Digital Media, a BitLocker warning does not stop
            // the scan.
            if (DiskHoldsBitLocker(drives.volumes, r.disk)) {
                ShowMessageBoxById(frame, ui::IDS_BITLOCKER_ON_DISK);
            }
            device = r.disk;
            PartitionPageTarget target;
            // The disk is named by its trimmed display text and its disk number.
            target.diskName = QString::fromStdString(DiskDisplayText(*r.disk)).trimmed();
            target.diskNumber = r.disk->GetDiskNumber();
            root = ui::RunFullFlow(frame, *device, true, target);
        }
    }
    // Cleared before the browser is pushed, so the page takes commands again once it is back on
    // top.
    busy_ = false;
    // A flow that showed a box or was cancelled hands back no tree; Digital Media Recovery
    // opens the browser also over an empty "Root".
    if (root && !frame->CloseRequested()) {
        GotoFileBrowserPage(std::move(root), device, item);
    }
}

// Finds the device and display name for the imaging menu; it returns false for a bad row or when
// the row has no readable device.
bool CDRPageHome2::RowSource(int row, IStorageDev*& device, QString& name) const {
    device = nullptr;
    if (model_ == nullptr || row < 0 || row >= model_->GetRowCount()) {
        return false;
    }
    CDiskDev* disk = nullptr;
    DriveRecord* record = nullptr;
    if (Controller()->Mode() == kModeMedia) {
        const auto& r = static_cast<FileTypeRecvListModel*>(model_.get())->At(row);
        if (r.kind == FileTypeRecvListModel::kDisk) {
            disk = r.disk;
        } else {
            record = r.record;
        }
    } else {
        const auto& r = static_cast<CDRPartiListModel*>(model_.get())->At(row);
        // In these lists a row's disk is used only when it has no volume record; a volume record
        // takes precedence.
        disk = r.record == nullptr ? r.disk : nullptr;
        record = r.record;
    }
    if (disk != nullptr) {
        device = disk;
        name = QString::fromStdString(DiskDisplayText(*disk)).trimmed();
    } else if (record != nullptr && record->device) {
        device = record->device.get();
        name = QString::fromStdU16String(VolumeDisplayName(*record));
    }
    return device != nullptr;
}

void CDRPageHome2::RowMenu(int row, QPoint at) {
    IStorageDev* device = nullptr;
    QString name;
    if (busy_ || !RowSource(row, device, name)) {
        return;
    }
    // The menu has a single action; any other outcome, including closing it, does nothing.
    QMenu menu(this);
    QAction* image = menu.addAction(ui::UiText(ui::IDS_IM_MENU_CREATE));
    image->setObjectName(QStringLiteral("createImageAction"));
    if (menu.exec(at) == image) {
        // Leaves the menu's event handling first; the imaging runs its own event loop.
        QTimer::singleShot(0, this, [this, row] { ImageRow(row); });
    }
}

void CDRPageHome2::ImageRow(int row) {
    IStorageDev* device = nullptr;
    QString name;
    // Checked again because the call was posted after the menu closed and the page may have become
    // busy.
    if (busy_ || !RowSource(row, device, name)) {
        return;
    }
    busy_ = true;
    ui::RunImagingFlow(Controller()->Frame(), *device, name);
    busy_ = false;
}

// A null tree shows the no-files message; otherwise the new page takes the tree, while the device
// and record stay owned by the drive lists.
void CDRPageHome2::GotoFileBrowserPage(TreeHandle root, IStorageDev* device, DriveRecord* item) {
    if (!root) {
        ShowMessageBoxById(Controller()->Frame(), ui::IDS_NO_FILES_FOUND);
        return;
    }
    auto* page = new CDRFileBrowserPage(Controller(), Controller()->Frame()->Pages(), std::move(root), device, item);
    // Only Deleted mode adds the deep-scan link to the browser's prompt.
    if (Controller()->Mode() == kModeDeleted) {
        page->SetPromptMarkup(ui::UiText(ui::IDS_BR_PROMPT) + ui::UiText(ui::IDS_DEEP_SCAN_LINK));
    }
    Controller()->PushPage(page);
}

void CDRPageHome2::ChangeLanguage() {
    CDataRecUIApp* app = CDataRecUIApp::Instance();
    if (app == nullptr) {
        return;
    }
    const int answer = app->ShowLanguageMenu(HeadBar(), Controller()->Frame());
    // The menu's answer: 0 means the locale could not be set, 1 means the language changed, and
    // any other value means no change.
    if (answer == 0) {
        ShowMessageBoxById(Controller()->Frame(), ui::IDS_SET_LOCALE_FAILED);
        return;
    }
    if (answer != 1) {
        return;
    }
    // The new language's texts: a new home page takes this one's place.
    auto* page = new CDRPageHome2(Controller(), Controller()->Frame()->Pages());
    Controller()->ReplaceBottomPage(page);
    page->Start();
}
