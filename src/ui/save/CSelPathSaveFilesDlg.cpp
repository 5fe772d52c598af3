/*
 * Lets the user pick the folder that the checked files are saved to, then runs that save. The
 * constructor opens at InitialFolder. While the tree reads folders in the background, following_,
 * ScheduleFollow and ShowInTree keep that folder selected and in view. A click, wheel turn or key
 * in the tree, or a different selection, ends this. OK checks the destination, stores it in the
 * settings, and RunSave writes the checked top-level nodes under a progress dialog, then shows the
 * result dialog.
 */
#include "ui/save/CSelPathSaveFilesDlg.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/CDRConfig.h"
#include "recover/RecoveryWriter.h"
#include "scan/IFileProperties.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDataRecUIApp.h"
#include "ui/SizeFormat.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/save/CRecoveringDlg.h"
#include "ui/save/CSaveCompleteDlg.h"

namespace {

// Fills a printf-style string in order: each text replaces the next "%s", then `number`, when not
// negative, replaces the first "%d". For example, Fill("%s in %d files", {"2 MB"}, 5) gives "2 MB
// in 5 files". Texts left over once no "%s" remains are dropped.
QString Fill(QString format, const QStringList& texts, int number = -1) {
    for (const QString& t : texts) {
        const qsizetype at = format.indexOf(QLatin1String("%s"));
        if (at >= 0) {
            format.replace(at, 2, t);
        }
    }
    if (number >= 0) {
        const qsizetype at = format.indexOf(QLatin1String("%d"));
        if (at >= 0) {
            format.replace(at, 2, QString::number(number));
        }
    }
    return format;
}

constexpr char kLastSaveFolderKey[] = "LastSaveFolder";

// True when `ancestor` is `path` or one of the folders above it.
bool IsSameOrAbove(const QString& ancestor, const QString& path) {
    // "/" is above every path. The '/' test after the prefix keeps "/home" from counting as above
    // "/homework", while "/home/user" passes.
    if (ancestor == path || ancestor == QLatin1String("/")) {
        return true;
    }
    return path.startsWith(ancestor) && path.size() > ancestor.size() && path.at(ancestor.size()) == QLatin1Char('/');
}

} // namespace

QString CSelPathSaveFilesDlg::InitialFolder() {
    // A stored folder is used only when it is absolute and still an existing directory; an empty,
    // relative or vanished value falls back to the home folder.
    const QString last = AppSettings().value(QString::fromLatin1(kLastSaveFolderKey)).toString();
    if (!last.isEmpty() && last.startsWith(QLatin1Char('/')) && QFileInfo(last).isDir()) {
        return QDir::cleanPath(last);
    }
    return QDir::homePath();
}

// need_ is computed once from the checked nodes, so the shown counts and the checks in OnOk use
// the same figures.
CSelPathSaveFilesDlg::CSelPathSaveFilesDlg(const ui::SaveTarget& target, QWidget* parent)
    : QDialog(parent), target_(target), need_(CollectCheckedNeed(target.root)) {
    setObjectName(QStringLiteral("selectPathDialog"));
    setWindowTitle(ui::UiText(ui::IDS_SP_CAPTION));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(8);
    selection_ = new QLabel(Fill(ui::UiText(ui::IDS_SP_SELECTED), {ui::FormatSize(need_.bytes)},
                                 static_cast<int>(need_.files)),
                            this);
    selection_->setObjectName(QStringLiteral("selectionLine"));
    QFont bold = selection_->font();
    bold.setBold(true);
    selection_->setFont(bold);
    layout->addWidget(selection_);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(ui::UiText(ui::IDS_SP_PATH), this));
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("pathEdit"));
    pathRow->addWidget(path_, 1);
    layout->addLayout(pathRow);
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    model_->setReadOnly(true);
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("folderTree"));
    tree_->setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) {
        tree_->hideColumn(column);
    }
    tree_->header()->hide();
    // Rooting the view at the parent of "/" makes "/" itself the top row, with the whole file
    // system below it.
    tree_->setRootIndex(model_->index(QStringLiteral("/")).parent());
    layout->addWidget(tree_, 1);
    space_ = new QLabel(this);
    space_->setObjectName(QStringLiteral("spaceLine"));
    space_->setStyleSheet(QStringLiteral("QLabel { color: #444; }"));
    layout->addWidget(space_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(ui::UiText(ui::IDS_SP_OK), this);
    ok_->setObjectName(QStringLiteral("okButton"));
    ok_->setDefault(true);
    ok_->setMinimumWidth(90);
    cancel_ = new QPushButton(ui::UiText(ui::IDS_CANCEL), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setMinimumWidth(90);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &CSelPathSaveFilesDlg::OnOk);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            // ShowInTree selects the followed folder itself, and that selection also lands here.
            // Comparing the path with following_ keeps this programmatic selection from ending the
            // following; only a different folder clears it.
            if (model_->filePath(index) != following_) {
                following_.clear(); // the user chose another folder: the tree stays where it is
            }
            path_->setText(model_->filePath(index));
            UpdateSpace();
        }
    });
    connect(path_, &QLineEdit::editingFinished, this, &CSelPathSaveFilesDlg::UpdateSpace);
    resize(560, 420);
    // The folder tree reads its folders in the background: as each folder above the opening
    // folder arrives, the tree is scrolled again so that the opening folder stays in view
    // (until the user picks another one).
    // Rows arrive and are sorted after a folder is read, so every change of the rows schedules
    // one more scroll; a mouse press, wheel turn or key in the tree ends the following.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        // Only the followed folder or a folder above it can move its row, so other loads are
        // ignored.
        if (!following_.isEmpty() && IsSameOrAbove(QDir::cleanPath(loaded), following_)) {
            ScheduleFollow();
        }
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { ScheduleFollow(); });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleFollow(); });
    // The viewport receives the mouse and wheel events and the tree receives the keys, so both
    // carry the filter.
    tree_->viewport()->installEventFilter(this);
    tree_->installEventFilter(this);
    SetPath(InitialFolder());
}

void CSelPathSaveFilesDlg::ScheduleFollow() {
    // Signals come in bursts, so the flag lets only one zero-delay call wait at a time. following_
    // is checked again when that call runs, because the user may have acted in between.
    if (following_.isEmpty() || followScheduled_) {
        return;
    }
    followScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        followScheduled_ = false;
        if (!following_.isEmpty()) {
            ShowInTree(following_);
        }
    });
}

bool CSelPathSaveFilesDlg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
        // The event still goes on to the tree; the filter only notes that the user now drives it.
        following_.clear();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void CSelPathSaveFilesDlg::ShowInTree(const QString& path) {
    const QModelIndex index = model_->index(path);
    // When the model gives no row for the path, such as a folder that does not exist, the tree is
    // left as it is.
    if (!index.isValid()) {
        return;
    }
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
        // Each ancestor is expanded so the row is visible before it is scrolled to.
        tree_->expand(up);
    }
    if (tree_->currentIndex() != index) {
        tree_->setCurrentIndex(index);
    }
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void CSelPathSaveFilesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing or resizing the view moves its centre, so the followed folder is scrolled to again.
    ScheduleFollow();
}

void CSelPathSaveFilesDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ScheduleFollow();
}

void CSelPathSaveFilesDlg::SetPath(const QString& path) {
    // following_ is set before ShowInTree so the currentChanged handler sees the same path and
    // keeps following. The box gets the path as given and the tree gets the cleaned one.
    following_ = QDir::cleanPath(path);
    ShowInTree(following_);
    path_->setText(path);
    UpdateSpace();
}

QString CSelPathSaveFilesDlg::Path() const {
    QString path = path_->text().trimmed();
    // Trailing slashes are dropped but a lone "/" stays: " /data// " becomes "/data".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QString CSelPathSaveFilesDlg::SelectionText() const { return selection_->text(); }
QString CSelPathSaveFilesDlg::SpaceText() const { return space_->text(); }

void CSelPathSaveFilesDlg::UpdateSpace() {
    const QString path = Path();
    platform::DestinationVolume volume;
    // Only a non-empty absolute path is queried; otherwise the volume keeps its
    // default-constructed figures.
    if (!path.isEmpty() && path.startsWith(QLatin1Char('/'))) {
        volume = ui::DestinationQuery().VolumeOf(path.toStdString());
    }
    // The three "%s" take, in order, the size needed, the free space and the volume's total size.
    space_->setText(Fill(ui::UiText(ui::IDS_SP_SPACE),
                         {ui::FormatSize(need_.bytes), ui::FormatSize(volume.totalFree), ui::FormatSize(volume.totalBytes)}));
}

void CSelPathSaveFilesDlg::OnOk() {
    const std::string destination = Path().toStdString();
    const auto ask = [this] {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(GetDRConfig().GetTitle()),
                        ui::UiText(ui::IDS_SP_SAME_SOURCE), QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.setObjectName(QStringLiteral("sameSourceBox"));
        return box.exec() == QMessageBox::Yes;
    };
    // The ask callback lets the check put the same-source Yes/No question when it needs to, with
    // No as the default button.
    const SaveCheckResult result =
        CheckSaveDestination(destination, need_, target_.source, ui::DestinationQuery(), ask);
    if (!result.ok()) {
        ui::ShowSaveRefusal(this, result, false);
        // A refused destination ends the whole dialog as cancelled instead of leaving it open for
        // another path.
        reject();
        return;
    }
    // The next save starts in this folder.
    AppSettings().setValue(QString::fromLatin1(kLastSaveFolderKey), Path());
    // The dialog is hidden, not closed, while the saving and result dialogs run inside this
    // handler; accept comes only after the result dialog closes.
    hide();
    RunSave(destination, need_);
    accept();
}

void CSelPathSaveFilesDlg::RunSave(const std::string& destination, const CheckedFilesNeed& need) {
    CDRMainFrame* frame = target_.frame;
    std::string lastFolder;
    RecoverStats stats;
    bool completed = false;
    {
        // The saving dialog lives in this block, so it is destroyed before the result dialog
        // opens.
        CRecoveringDlg saving(frame, need.bytes, need.files);
        CFileNode* root = target_.root;
        IStorageDev* device = target_.device;
        // The worker lambda captures stats and lastFolder by reference; they are read only after
        // Run returns.
        completed = saving.Run([&](IFileRecoverCallback& callback) {
            if (root == nullptr || device == nullptr) {
                return;
            }
            // Each checked partition node directly under the root goes into its own folder.
            for (CFileNode* child = root->GetFirstChild(); child != nullptr && !stats.stopped;
                 child = child->GetNextSibling()) {
                // The loop ends before the next node once stats.stopped is set.
                IFileProperties* f = child->GetFoundFile();
                // Only unchecked nodes are skipped, so partly checked folders also go to
                // RecoverFolder.
                if (f == nullptr || f->GetCheckState() == kUnchecked) {
                    continue;
                }
                if (f->IsFolder()) {
                    std::string created;
                    if (RecoverFolder(&callback, *device, *child, destination, created, &stats)) {
                        // lastFolder tracks the last place written: the folder a partition node
                        // went into, or the destination for a loose file.
                        lastFolder = created;
                    }
                } else {
                    std::string out;
                    if (PrepareOutputFile(out, destination, destination, NameToUtf8(f->GetName()))) {
                        RecoverFile(&callback, *device, *child, out, &stats);
                        lastFolder = destination;
                    }
                }
            }
        });
        // Both Run and the writer must report no stop for the save to count as completed.
        completed = completed && !stats.stopped;
    }
    savedFolder_ = QString::fromStdString(lastFolder.empty() ? destination : lastFolder);
    cancelled_ = !completed;
    // Without failures or skipped files the figures are those of the checked files; else those written.
    const bool allWritten = stats.failed == 0 && stats.skipped == 0;
    // With 10 checked files of which 2 failed, the result shows stats.saved (8, say) and its bytes
    // instead of 10.
    const uint32_t files = allWritten ? need.files : stats.saved;
    const uint64_t bytes = allWritten ? need.bytes : stats.bytes;
    CSaveCompleteDlg result(frame, savedFolder_, files, bytes, cancelled_, stats.failed, &stats.states, stats.skipped);
    result.exec();
}
