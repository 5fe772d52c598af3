/*
 * Runs the two save flows and the refusal boxes they share. SaveCheckedFiles hands the checked
 * files to the select-path dialog. SaveOneFile asks for one target file, checks its folder, writes
 * the file under a progress dialog and reports the outcome. Both flows reach the destination
 * volume through DestinationQuery, and SaveOneFile reaches the file chooser through Chooser; tests
 * can swap in either. ShowSaveRefusal turns a failed destination check into the matching message
 * box.
 */
#include "ui/save/SaveFlows.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <sys/stat.h>

#include "app/CDRConfig.h"
#include "base/Log.h"
#include "recover/RecoveryWriter.h"
#include "scan/IFileProperties.h"
#include "ui/CDRMainFrame.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"
#include "ui/save/CRBClickRecoverFileDlg.h"
#include "ui/save/CSelPathSaveFilesDlg.h"

namespace ui {

namespace {

// When set, DestinationQuery returns this query instead of the system one; the pointer is stored
// as given and never deleted here.
const IDestinationQuery* g_testQuery = nullptr;

std::function<QString(const QString&, const QString&)>& Chooser() {
    // Empty unless a test sets it; SaveOneFile then calls it in place of the native save dialog.
    static std::function<QString(const QString&, const QString&)> chooser;
    return chooser;
}

struct PathBox {
    int id;
    QMessageBox::Icon icon;
};

PathBox BoxOfPathCode(int code) {
    switch (code) {
    case kSavePathNoMedium: return {IDS_SP_NO_DISK, QMessageBox::Information};
    case kSavePathNoDrive: return {IDS_SP_NO_DRIVE, QMessageBox::Information};
    case kSavePathUnformatted: return {IDS_SP_NOT_FORMATTED, QMessageBox::Information};
    case kSavePathInvalid: return {IDS_SP_INVALID_PATH, QMessageBox::Warning};
    case kSavePathRamDisk: return {IDS_SP_RAM_DISK, QMessageBox::Information};
    case kSavePathNotReady: return {IDS_SP_NOT_READY, QMessageBox::Information};
    case kSavePathNotWritable: return {IDS_SP_NOT_WRITABLE, QMessageBox::Information};
    case kSavePathNotAbsolute: return {IDS_SP_INVALID_PATH, QMessageBox::Warning};
    case kSavePathBadParameter: return {IDS_SP_INVALID_PARAMETER, QMessageBox::Warning};
    case kSavePathBadSymbol: return {IDS_SP_INVALID_SYMBOL, QMessageBox::Warning};
    case kSavePathTooLong: return {IDS_SP_TOO_LONG, QMessageBox::Information};
    case kSavePathEmpty: return {IDS_SP_SELECT_FOLDER, QMessageBox::Information};
    // Any code not listed gets the unknown-error box; the invalid and not-absolute codes share the
    // invalid-path text.
    default: return {IDS_SP_UNKNOWN_ERROR, QMessageBox::Warning};
    }
}

bool AskSameSource(QWidget* owner) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(GetDRConfig().GetTitle()), UiText(IDS_SP_SAME_SOURCE),
                    QMessageBox::Yes | QMessageBox::No, owner);
    // No is the default, so Enter does not confirm writing onto the source.
    box.setDefaultButton(QMessageBox::No);
    box.setObjectName(QStringLiteral("sameSourceBox"));
    return box.exec() == QMessageBox::Yes;
}

// The written file loses its read-only bit ("normal" attributes).
void MakeNormal(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // Keeps the permission and special bits and adds owner write; when stat fails the file is left
    // as it is.
    if (::stat(p.constData(), &st) == 0) {
        ::chmod(p.constData(), (st.st_mode & 07777) | S_IWUSR);
    }
}

} // namespace

const IDestinationQuery& DestinationQuery() { return g_testQuery != nullptr ? *g_testQuery : SystemDestinationQuery(); }

void SetDestinationQueryForTests(const IDestinationQuery* query) { g_testQuery = query; }

void SetSaveFileChooserForTests(std::function<QString(const QString&, const QString&)> chooser) {
    Chooser() = std::move(chooser);
}

void ShowSaveRefusal(QWidget* owner, const SaveCheckResult& result, bool oneFile) {
    switch (result.refusal) {
    // kNone and kSameSource show no box here.
    case SaveRefusal::kNone:
    case SaveRefusal::kSameSource:
        return;
    case SaveRefusal::kPath: {
        const PathBox box = BoxOfPathCode(result.pathCode);
        ShowMessageBoxById(owner, box.id, box.icon);
        return;
    }
    case SaveRefusal::kEncryptedNeedsNtfs:
        // Both flows show the same text; only the icon depends on oneFile.
        ShowMessageBoxById(owner, IDS_SP_ENCRYPTED_NTFS, oneFile ? QMessageBox::Warning : QMessageBox::Information);
        return;
    case SaveRefusal::kFatTooLarge:
        ShowMessageBoxById(owner, IDS_SP_FAT_LARGE, QMessageBox::NoIcon);
        return;
    case SaveRefusal::kNoSpace:
        ShowMessageBoxById(owner, IDS_SP_NO_SPACE, QMessageBox::Warning);
        return;
    }
}

void SaveCheckedFiles(const SaveTarget& target) {
    CSelPathSaveFilesDlg dialog(target, target.frame);
    dialog.exec();
}

void SaveOneFile(const SaveTarget& target, CFileNode* file) {
    IFileProperties* f = file != nullptr ? file->GetFoundFile() : nullptr;
    if (f == nullptr || f->IsFolder() || target.device == nullptr) {
        return;
    }
    CDRMainFrame* frame = target.frame;
    const QString name = QString::fromUtf16(f->GetName());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension starts at the last dot unless that dot is the first character: "a.tar.gz"
    // gives ".gz", and ".profile" gives none.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString all = UiText(IDS_OF_ALL_FILES) + QStringLiteral(" (*)");
    QString filter = all;
    if (!extension.isEmpty()) {
        const QString typeName = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment();
        // The extension's MIME type comment comes first, as in "<type> (*.gz);;<all files> (*)",
        // so the chooser opens on that filter.
        filter = QStringLiteral("%1 (*%2);;%3").arg(typeName, extension, all);
    }
    const QString proposed = QDir::current().filePath(name);
    const QString path = Chooser() ? Chooser()(proposed, filter)
                                   : QFileDialog::getSaveFileName(frame, QString(), proposed, filter);
    // An empty path means the chooser was cancelled.
    if (path.isEmpty()) {
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    CheckedFilesNeed need;
    need.files = 1;
    // One file is counted, and its size is both the total and the largest.
    need.bytes = need.largest = f->GetFileSize();
    need.encrypted = (f->GetAttributes() & kFileAttrEncrypted) != 0;
    SaveCheckOptions options;
    options.skipPathCheck = true;
    const SaveCheckResult check = CheckSaveDestination(folder.toStdString(), need, target.source, DestinationQuery(),
                                                       [frame] { return AskSameSource(frame); }, options);
    if (!check.ok()) {
        ShowSaveRefusal(frame, check, true);
        return;
    }
    int result = 1;
    {
        CRBClickRecoverFileDlg dialog(frame, need.bytes);
        IStorageDev* device = target.device;
        const std::string out = QFile::encodeName(path).toStdString();
        result = dialog.Run([&](IFileRecoverCallback& callback) {
            RecoverStats stats;
            const bool written = RecoverFile(&callback, *device, *file, out, &stats);
            // 0 means written, 2 means stopped, and 1 means any other failure.
            return written ? 0 : stats.stopped ? 2 : 1;
        });
    }
    // Runs for every outcome, before the file may be removed below.
    MakeNormal(path);
    if (result == 0) {
        ShowMessageBoxById(frame, IDS_OF_COMPLETED, QMessageBox::Information);
        return;
    }
    // A stopped save shows no box; its file is only removed.
    if (result == 1) {
        ShowMessageBoxById(frame, IDS_OF_FAILED, QMessageBox::Warning);
    }
    // A stopped or failed save leaves nothing under the chosen name.
    if (!QFile::remove(path) && QFileInfo::exists(path)) {
        // Logs only when removal failed and the file still exists, so a file that was never
        // created is not reported.
        LogA2("could not remove the partly saved file %s", qPrintable(path));
    }
}

} // namespace ui
