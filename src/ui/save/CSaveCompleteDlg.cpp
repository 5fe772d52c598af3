/*
 * Builds the modal result dialog of a save entirely in its constructor: a bold title, a body of
 * count lines, a "saved in" row with the folder as a link, and two buttons. The link and the Open
 * button share one handler that asks the desktop to open the folder, and OK accepts. LinkText
 * shortens the shown path, and the text getters read the labels back.
 */
#include "ui/save/CSaveCompleteDlg.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/SizeFormat.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsRecoverability.h"
#include "ui/UiStringsSave.h"
#include "ui/browser/RecoverabilityText.h"

CSaveCompleteDlg::CSaveCompleteDlg(QWidget* parent, const QString& folder, uint32_t files, uint64_t bytes,
                                   bool cancelled, uint32_t failed, const RecoverabilityCounts* states,
                                   uint32_t skipped)
    : QDialog(parent) {
    setObjectName(QStringLiteral("saveCompleteDialog"));
    setWindowTitle(ui::UiText(ui::IDS_SC_CAPTION));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    title_ = new QLabel(ui::UiText(cancelled ? ui::IDS_SC_CANCELLED : ui::IDS_SC_COMPLETED), this);
    title_->setObjectName(QStringLiteral("resultTitle"));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPixelSize(14);
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);
    QStringList lines;
    // A cancelled save shows no file count or size; only the failed, skipped and state lines can
    // follow.
    if (!cancelled) {
        lines << ui::UiText(ui::IDS_SC_FILES).replace(QLatin1String("%d"), QString::number(files));
        lines << ui::UiText(ui::IDS_SC_SIZE).replace(QLatin1String("%s"), ui::FormatSize(bytes));
    }
    if (failed > 0) {
        lines << ui::UiText(ui::IDS_SC_FAILED).replace(QLatin1String("%d"), QString::number(failed));
    }
    if (skipped > 0) {
        lines << ui::UiText(ui::IDS_RC_SAVE_SKIPPED).arg(skipped);
    }
    // A null states pointer, or counts that give an empty text, add no line.
    if (states != nullptr) {
        const QString counts = ui::RecoverabilityCountsText(*states);
        if (!counts.isEmpty()) {
            lines << ui::UiText(ui::IDS_RC_SAVE_STATES).arg(counts);
        }
    }
    body_ = new QLabel(lines.join(QLatin1Char('\n')), this);
    body_->setObjectName(QStringLiteral("resultBody"));
    QFont normal(QStringLiteral("Tahoma"));
    normal.setPixelSize(12);
    body_->setFont(normal);
    // With no lines, as for a cancelled save with nothing failed, skipped or counted, the body
    // label is hidden so it leaves no blank gap.
    body_->setVisible(!lines.isEmpty());
    layout->addWidget(body_);
    auto* where = new QHBoxLayout;
    auto* savedIn = new QLabel(ui::UiText(ui::IDS_SC_SAVED_IN), this);
    savedIn->setFont(normal);
    where->addWidget(savedIn);
    link_ = new QLabel(this);
    link_->setObjectName(QStringLiteral("resultLink"));
    link_->setFont(normal);
    link_->setTextFormat(Qt::RichText);
    // The href is only a token, because the handler ignores it. The path is HTML-escaped so a
    // folder name with '<' or '&' shows as written, and the tooltip keeps the full path when the
    // shown text is cut.
    link_->setText(QStringLiteral("<a href=\"open\">%1</a>").arg(LinkText(folder).toHtmlEscaped()));
    link_->setToolTip(folder);
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    where->addWidget(link_, 1);
    layout->addLayout(where);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    open_ = new QPushButton(ui::UiText(ui::IDS_SC_OPEN), this);
    open_->setObjectName(QStringLiteral("openSavedPath"));
    open_->setDefault(true);
    ok_ = new QPushButton(ui::UiText(ui::IDS_SP_OK), this);
    ok_->setObjectName(QStringLiteral("okButton"));
    ok_->setMinimumWidth(90);
    buttons->addWidget(open_);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);
    // The lambda copies the folder, so both connections keep a valid path after the constructor
    // returns.
    const auto openFolder = [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    connect(link_, &QLabel::linkActivated, this, openFolder);
    connect(open_, &QPushButton::clicked, this, openFolder);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumSize(420, 200);
    resize(440, 210);
}

QString CSaveCompleteDlg::LinkText(const QString& folder) {
    // A 40-character path, for instance, shows its first 30 characters followed by "...".
    return folder.size() > 27 ? folder.left(30) + QStringLiteral("...") : folder;
}

QString CSaveCompleteDlg::TitleText() const { return title_->text(); }
QString CSaveCompleteDlg::BodyText() const { return body_->text(); }
