/*
 * Lets the user image a storage device to a file and shows the run. CCreateImageDlg collects the
 * image path, the map path derived from it and a retry count, and only accepts once the
 * destination passes imaging::CheckImageDestination. RunImagingFlow then builds a DiskImager from
 * those values, prepares it, and runs it with CImagingProgressDlg as its callback. The callback
 * side only copies progress under a mutex, while a 250 ms timer on the GUI side formats the last
 * copy into labels. The flow ends with one message box chosen by the imaging result.
 */
#include "ui/CImagingDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "imaging/ImageDestination.h"
#include "ui/CDRMainFrame.h"
#include "ui/SizeFormat.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsImaging.h"
#include "ui/WorkerRun.h"
#include "ui/save/CSelPathSaveFilesDlg.h"

namespace {

// Upper bound of the retries spin box, which starts at 0.
constexpr int kMaxRetries = 100;

// Any phase value not listed falls through to an empty string.
QString PhaseText(imaging::ImagingPhase phase) {
    switch (phase) {
    case imaging::ImagingPhase::kCopying: return ui::UiText(ui::IDS_IM_PHASE_COPYING);
    case imaging::ImagingPhase::kTrimming: return ui::UiText(ui::IDS_IM_PHASE_TRIMMING);
    case imaging::ImagingPhase::kScraping: return ui::UiText(ui::IDS_IM_PHASE_SCRAPING);
    case imaging::ImagingPhase::kRetrying: return ui::UiText(ui::IDS_IM_PHASE_RETRYING);
    case imaging::ImagingPhase::kFinished: return ui::UiText(ui::IDS_IM_PHASE_FINISHED);
    }
    return {};
}

int ProblemTextId(imaging::DestinationProblem problem) {
    // The string id is found by the problem's offset from kNoFolder, so the IDS_IM_DEST_* ids must
    // follow the DestinationProblem enumerators in the same order with no gaps. For example, the
    // enumerator two after kNoFolder maps to IDS_IM_DEST_NO_FOLDER + 2.
    return ui::IDS_IM_DEST_NO_FOLDER + static_cast<int>(problem) - static_cast<int>(imaging::DestinationProblem::kNoFolder);
}

QLabel* SmallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    return label;
}

} // namespace

// ---- image dialog ----

CCreateImageDlg::CCreateImageDlg(QWidget* parent, const QString& sourceName, std::string sourcePath,
                                 uint64_t sourceBytes)
    : QDialog(parent), sourcePath_(std::move(sourcePath)), sourceBytes_(sourceBytes) {
    setObjectName(QStringLiteral("createImageDialog"));
    setWindowTitle(ui::UiText(ui::IDS_IM_CAPTION));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    auto* intro = SmallLabel(ui::UiText(ui::IDS_IM_INTRO), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->addWidget(SmallLabel(ui::UiText(ui::IDS_IM_SOURCE), this), 0, 0);
    grid->addWidget(SmallLabel(sourceName + QStringLiteral("  (") + ui::FormatSize(sourceBytes) + QLatin1Char(')'), this),
                    0, 1, 1, 2);
    grid->addWidget(SmallLabel(ui::UiText(ui::IDS_IM_IMAGE_FILE), this), 1, 0);
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("imagePath"));
    // The default image file sits in the folder the save dialog would open first.
    path_->setText(CSelPathSaveFilesDlg::InitialFolder() + QStringLiteral("/disk-image.img"));
    grid->addWidget(path_, 1, 1);
    auto* browse = new QPushButton(ui::UiText(ui::IDS_IM_BROWSE), this);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(SmallLabel(ui::UiText(ui::IDS_IM_MAP_FILE), this), 2, 0);
    map_ = SmallLabel(QString(), this);
    map_->setObjectName(QStringLiteral("mapPath"));
    grid->addWidget(map_, 2, 1, 1, 2);
    grid->addWidget(SmallLabel(ui::UiText(ui::IDS_IM_RETRIES), this), 3, 0);
    retries_ = new QSpinBox(this);
    retries_->setRange(0, kMaxRetries);
    retries_->setValue(0);
    grid->addWidget(retries_, 3, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = new QPushButton(ui::UiText(ui::IDS_IM_START), this);
    start_->setObjectName(QStringLiteral("startButton"));
    start_->setDefault(true);
    auto* cancel = new QPushButton(ui::UiText(ui::IDS_CANCEL), this);
    buttons->addWidget(start_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setMinimumWidth(560);

    // The map label follows every edit of the path, and the immediate call fills it for the
    // default path before any edit happens.
    auto updateMap = [this] { map_->setText(MapPath()); };
    connect(path_, &QLineEdit::textChanged, this, updateMap);
    updateMap();
    connect(browse, &QPushButton::clicked, this, [this] {
        // Overwrite confirmation is turned off here because the destination is judged later, in
        // OnStart, for the image and the map together.
        const QString chosen = QFileDialog::getSaveFileName(this, ui::UiText(ui::IDS_IM_CAPTION), path_->text(),
                                                            QString(), nullptr, QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) {
            path_->setText(chosen);
        }
    });
    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CCreateImageDlg::ImagePath() const {
    const QString text = path_->text().trimmed();
    // Surrounding blanks are dropped and the path is made absolute and normalised, so "
    // a/../b.img " typed with current folder /home/u becomes /home/u/b.img. An all-blank entry
    // stays empty.
    return text.isEmpty() ? text : QDir::cleanPath(QFileInfo(text).absoluteFilePath());
}

QString CCreateImageDlg::MapPath() const {
    const QString image = ImagePath();
    // The map path is always derived from the cleaned image path, and is empty whenever that path
    // is empty.
    return image.isEmpty() ? image : QString::fromStdString(imaging::DefaultMapPath(image.toStdString()));
}

int CCreateImageDlg::Retries() const { return retries_->value(); }

void CCreateImageDlg::OnStart() {
    const QString image = ImagePath();
    // An empty path or an existing folder gets the no-folder message, and the dialog stays open
    // for another try.
    if (image.isEmpty() || QFileInfo(image).isDir()) {
        ShowMessageBoxById(this, ui::IDS_IM_DEST_NO_FOLDER, QMessageBox::Warning);
        return;
    }
    // A RAM disk is refused as for saves: an image there is lost with the next start.
    const imaging::DestinationCheck check = imaging::CheckImageDestination(
        image.toStdString(), MapPath().toStdString(), sourcePath_, sourceBytes_, false);
    if (!check.ok()) {
        ShowMessageBoxById(this, ProblemTextId(check.problem), QMessageBox::Warning);
        return;
    }
    // The dialog is accepted only after every check has passed, which is what RunImagingFlow waits
    // for.
    accept();
}

// ---- progress dialog ----

CImagingProgressDlg::CImagingProgressDlg(CDRMainFrame* frame) : CProgressDialogBase(frame, false) {
    setObjectName(QStringLiteral("imagingDialog"));
    setWindowTitle(ui::UiText(ui::IDS_IM_PROGRESS_CAPTION));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 12);
    auto* grid = new QGridLayout;
    phase_ = AddRow(grid, 0, ui::IDS_IM_PHASE, "phase");
    rescued_ = AddRow(grid, 1, ui::IDS_IM_RESCUED, "rescued");
    bad_ = AddRow(grid, 2, ui::IDS_IM_BAD_AREAS, "bad");
    rate_ = AddRow(grid, 3, ui::IDS_IM_RATE, "rate");
    slowest_ = AddRow(grid, 4, ui::IDS_IM_SLOWEST, "slowest");
    left_ = AddRow(grid, 5, ui::IDS_IM_TIME_LEFT, "left");
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(18);
    // The range of 0 to 1000 gives the bar steps of a tenth of a percent.
    bar_->setRange(0, 1000);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(ui::UiText(ui::IDS_CANCEL_AMP), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setFixedSize(100, 28);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { AskCancel(); });
    setFixedSize(480, 250);
    // One Refresh before the timer starts fills every label, so none is blank for the first
    // quarter second.
    Refresh();
    startTimer(250);
}

QLabel* CImagingProgressDlg::AddRow(QGridLayout* grid, int row, int textId, const char* name) {
    grid->addWidget(SmallLabel(ui::UiText(textId), this), row, 0);
    QLabel* value = SmallLabel(QString(), this);
    value->setObjectName(QLatin1String(name));
    grid->addWidget(value, row, 1);
    return value;
}

// This runs on the imaging thread. It only copies the snapshot under the lock and does no widget
// work, which is left to Refresh on the GUI thread.
void CImagingProgressDlg::OnProgress(const imaging::ImagingProgress& progress) {
    std::lock_guard<std::mutex> lock(lock_);
    progress_ = progress;
    haveProgress_ = true;
}

void CImagingProgressDlg::timerEvent(QTimerEvent*) { Refresh(); }

void CImagingProgressDlg::Refresh() {
    imaging::ImagingProgress p;
    bool have = false;
    {
        // The snapshot is copied out under the lock and formatted after it is released, so the
        // worker is never held up while labels are set.
        std::lock_guard<std::mutex> lock(lock_);
        p = progress_;
        have = haveProgress_;
    }
    const QString calculating = ui::UiText(ui::IDS_CALCULATING);
    phase_->setText(PhaseText(p.phase));
    rescued_->setText(ui::FormatSize(p.rescued) + QStringLiteral(" / ") + ui::FormatSize(p.total));
    bad_->setText(ui::UiText(ui::IDS_IM_BAD_AREAS_VALUE)
                      .arg(p.badAreas)
                      .arg(ui::FormatSize(p.badBytes + p.nonTrimmed + p.nonScraped)));
    // The rate and the time left show "calculating" until the first OnProgress has arrived. A
    // negative secondsLeft also shows "calculating".
    rate_->setText(have ? ui::FormatSize(static_cast<uint64_t>(p.currentRate)) + QStringLiteral("/s") : calculating);
    slowest_->setText(p.haveSlowest ? ui::UiText(ui::IDS_IM_SLOWEST_VALUE)
                                          .arg(ui::FormatSize(static_cast<uint64_t>(p.slowestRate)),
                                               ui::FormatSize(p.slowestPosition))
                                    : QStringLiteral("-"));
    // Adding 0.5 before the truncation rounds to the nearest second, so 12.6 shows as 13 and 12.4
    // as 12.
    left_->setText(have && p.secondsLeft >= 0 ? ui::BuildTimeText(static_cast<int64_t>(p.secondsLeft + 0.5))
                                              : calculating);
    // The bar is left alone while the total is 0, which avoids a division by zero. With total 1000
    // and nonTried 250 it shows 750 of 1000.
    if (p.total > 0) {
        bar_->setValue(static_cast<int>((p.total - p.nonTried) * 1000 / p.total));
    }
}

QString CImagingProgressDlg::ValueText(const QString& row) const {
    // Rows are found by the object names that AddRow set. An unknown name yields a null string.
    auto* label = findChild<QLabel*>(row);
    return label != nullptr ? label->text() : QString();
}

bool CImagingProgressDlg::AskCancel() {
    // If a question box is already open, or a stop was already chosen, no second box is shown and
    // the current cancel state is returned.
    if (asking_ || cancel_.load() != 0) {
        return cancel_.load() != 0;
    }
    asking_ = true;
    QMessageBox box(QMessageBox::Question, ui::UiText(ui::IDS_IM_PROGRESS_CAPTION),
                    ui::UiText(ui::IDS_IM_STOP_QUESTION), QMessageBox::Yes | QMessageBox::No,
                    isVisible() ? static_cast<QWidget*>(this) : frame_);
    // No is the default, so pressing Enter does not stop the imaging.
    box.setDefaultButton(QMessageBox::No);
    box.setObjectName(QStringLiteral("stopImagingBox"));
    const bool yes = box.exec() == QMessageBox::Yes;
    asking_ = false;
    if (yes) {
        MarkCancelling();
    }
    return yes;
}

// ---- the flow ----

namespace ui {

void RunImagingFlow(CDRMainFrame* frame, IStorageDev& device, const QString& sourceName) {
    const std::string sourcePath = imaging::SourceMediumPath(device);
    // The byte size is the sector count times kSectorSize. It is used for the destination check
    // and for the size shown in the dialog.
    const uint64_t sourceBytes = device.GetSectorCount() * kSectorSize;
    CCreateImageDlg choose(frame, sourceName, sourcePath, sourceBytes);
    if (choose.exec() != QDialog::Accepted) {
        return;
    }
    imaging::ImagingOptions options;
    options.retries = choose.Retries();
    // The imager gets the display name and the medium path joined by a space as its source
    // description.
    imaging::DiskImager imager(device, sourceName.toStdString() + " " + sourcePath, choose.ImagePath().toStdString(),
                               choose.MapPath().toStdString(), options);
    std::string error;
    // When Prepare fails, only an error box is shown and no progress dialog appears.
    if (!imager.Prepare(error)) {
        ShowMessageBox(frame, UiText(IDS_IM_FAILED).arg(QString::fromStdString(error)), QMessageBox::Warning);
        return;
    }
    CImagingProgressDlg progress(frame);
    progress.show();
    imaging::ImagingResult result = imaging::ImagingResult::kFailed;
    // The progress dialog is handed over as the IImagingCallback. Run therefore reports through
    // OnProgress and reads IsCancelled, and result holds Run's return once this call is back.
    RunWithEventLoop([&] { result = imager.Run(&progress); });
    // Shows the final numbers before the dialog is hidden, since the timer may not have fired
    // after the last report.
    progress.Refresh();
    progress.hide();
    const imaging::ImagingProgress& p = imager.Progress();
    switch (result) {
    case imaging::ImagingResult::kComplete:
        ShowMessageBoxById(frame, IDS_IM_DONE);
        break;
    case imaging::ImagingResult::kBadSectors:
        ShowMessageBox(frame, UiText(IDS_IM_DONE_BAD).arg(FormatSize(p.badBytes + p.nonTrimmed + p.nonScraped)),
                       QMessageBox::Warning);
        break;
    case imaging::ImagingResult::kCancelled:
        ShowMessageBoxById(frame, IDS_IM_STOPPED);
        break;
    case imaging::ImagingResult::kFailed:
        ShowMessageBox(frame, UiText(IDS_IM_FAILED).arg(QString::fromStdString(imager.Error())),
                       QMessageBox::Warning);
        break;
    }
}

} // namespace ui
