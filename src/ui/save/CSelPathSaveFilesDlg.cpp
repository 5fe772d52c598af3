#include "ui/save/CSelPathSaveFilesDlg.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/CDRConfig.h"
#include "recover/RecoveryWriter.h"
#include "scan/IFileProperties.h"
#include "ui/CDRMainFrame.h"
#include "ui/SizeFormat.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/save/CRecoveringDlg.h"
#include "ui/save/CSaveCompleteDlg.h"

namespace {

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

} // namespace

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
            path_->setText(model_->filePath(index));
            UpdateSpace();
        }
    });
    connect(path_, &QLineEdit::editingFinished, this, &CSelPathSaveFilesDlg::UpdateSpace);
    resize(560, 420);
    SetPath(QDir::homePath());
}

void CSelPathSaveFilesDlg::SetPath(const QString& path) {
    path_->setText(path);
    const QModelIndex index = model_->index(path);
    if (index.isValid()) {
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    }
    path_->setText(path);
    UpdateSpace();
}

QString CSelPathSaveFilesDlg::Path() const {
    QString path = path_->text().trimmed();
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
    if (!path.isEmpty() && path.startsWith(QLatin1Char('/'))) {
        volume = ui::DestinationQuery().VolumeOf(path.toStdString());
    }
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
    const SaveCheckResult result =
        CheckSaveDestination(destination, need_, target_.source, ui::DestinationQuery(), ask);
    if (!result.ok()) {
        ui::ShowSaveRefusal(this, result, false);
        reject();
        return;
    }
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
        CRecoveringDlg saving(frame, need.bytes, need.files);
        CFileNode* root = target_.root;
        IStorageDev* device = target_.device;
        completed = saving.Run([&](IFileRecoverCallback& callback) {
            if (root == nullptr || device == nullptr) {
                return;
            }
            // Each checked partition node directly under the root goes into its own folder.
            for (CFileNode* child = root->GetFirstChild(); child != nullptr && !stats.stopped;
                 child = child->GetNextSibling()) {
                IFileProperties* f = child->GetFoundFile();
                if (f == nullptr || f->GetCheckState() == kUnchecked) {
                    continue;
                }
                if (f->IsFolder()) {
                    std::string created;
                    if (RecoverFolder(&callback, *device, *child, destination, created, &stats)) {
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
        completed = completed && !stats.stopped;
    }
    savedFolder_ = QString::fromStdString(lastFolder.empty() ? destination : lastFolder);
    cancelled_ = !completed;
    // Without failures the figures are those of the checked files; with failures those written.
    const uint32_t files = stats.failed == 0 ? need.files : stats.saved;
    const uint64_t bytes = stats.failed == 0 ? need.bytes : stats.bytes;
    CSaveCompleteDlg result(frame, savedFolder_, files, bytes, cancelled_, stats.failed);
    result.exec();
}
