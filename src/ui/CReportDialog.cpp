/*
 * Lists the crash dumps and log files of one folder in a dialog, newest first, and previews the
 * chosen file read-only; a button opens the folder with the desktop's file handler. The file names
 * gathered at construction drive the preview: list row i shows files_[i], and ShowSelected reads
 * that file from folder_. Selecting a row is the only path to the preview.
 */
#include "ui/CReportDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/CDRConfig.h"
#include "app/StringTable.h"
#include "ui/CStringTable.h"

namespace {
// Only the first 256 KiB of a file is previewed, which keeps large logs and dumps cheap to show.
constexpr qint64 kPreviewBytes = 256 * 1024;
}

QStringList CReportDialog::FindReportFiles(const QString& folder) {
    QDir dir(folder);
    // Returns names only, for readable regular files, sorted by modification time.
    return dir.entryList({QStringLiteral("kvddump*.dmp"), QStringLiteral("*.log")},
                         QDir::Files | QDir::Readable, QDir::Time);
}

CReportDialog::CReportDialog(const QString& folder, QWidget* parent)
    : QDialog(parent), folder_(folder) {
    setWindowTitle(QString::fromStdString(GetDRConfig().GetTitle()) + QStringLiteral(" - ") +
                   LoadStringById(app::IDS_REPORT_CAPTION));
    resize(640, 480);

    auto* intro = new QLabel(LoadStringById(app::IDS_REPORT_INTRO), this);
    intro->setWordWrap(true);
    auto* where = new QLabel(QDir::toNativeSeparators(folder_), this);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);

    list_ = new QListWidget(this);
    files_ = FindReportFiles(folder_);
    list_->addItems(files_);
    // With no files, a placeholder line is shown and the list is disabled. files_ stays empty, so
    // the placeholder never maps to a file.
    if (files_.isEmpty()) {
        list_->addItem(LoadStringById(app::IDS_REPORT_NO_FILES));
        list_->setEnabled(false);
    }
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* open = new QPushButton(LoadStringById(app::IDS_REPORT_OPEN_FOLDER), this);
    auto* close = new QPushButton(LoadStringById(app::IDS_REPORT_CLOSE), this);
    close->setDefault(true);
    connect(open, &QPushButton::clicked, this, &CReportDialog::OpenFolder);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(list_, &QListWidget::currentRowChanged, this, &CReportDialog::ShowSelected);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(where);
    layout->addWidget(list_, 1);
    // The preview gets twice the list's share of extra height.
    layout->addWidget(view_, 2);
    layout->addLayout(buttons);

    // Selecting the first row after the connect shows the newest file at once.
    if (!files_.isEmpty()) {
        list_->setCurrentRow(0);
    }
}

void CReportDialog::ShowSelected() {
    const int row = list_->currentRow();
    // Rows outside files_, including no selection (-1), clear the preview.
    if (row < 0 || row >= files_.size()) {
        view_->clear();
        return;
    }
    QFile file(QDir(folder_).filePath(files_[row]));
    // A file that cannot be opened leaves an empty preview rather than showing an error.
    if (!file.open(QIODevice::ReadOnly)) {
        view_->clear();
        return;
    }
    // The bytes are decoded with the local 8-bit encoding.
    view_->setPlainText(QString::fromLocal8Bit(file.read(kPreviewBytes)));
}

void CReportDialog::OpenFolder() { QDesktopServices::openUrl(QUrl::fromLocalFile(folder_)); }
