/*
 * Maps found-file names to a display type name and an icon kind. ExtensionOf extracts the
 * lower-case extension. ForExtension resolves it once through the MIME database and the icon rules
 * and caches the resulting Entry. Lookup answers folders from a single entry built on first use.
 * NodeNameView returns a node's name as a view into the node's own storage, cut at the first NUL.
 */
#include "ui/browser/FileTypeInfo.h"

#include <QMimeDatabase>

#include "raw/RawFileTypes.h"
#include "scan/CFileNode.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsBrowser.h"

namespace ui {

const QString& FileIconName(int kind) {
    static const QString kNames[kIconKindCount] = {
        QStringLiteral("folder"),        QStringLiteral("file-generic"), QStringLiteral("file-picture"),
        QStringLiteral("file-document"), QStringLiteral("file-archive"), QStringLiteral("file-media"),
        QStringLiteral("file-email"),    QStringLiteral("file-database"), QStringLiteral("file-text"),
    };
    // Out-of-range kinds fall back to the generic file picture instead of reading outside the
    // table.
    return kNames[kind >= 0 && kind < kIconKindCount ? kind : kIconGeneric];
}

QString ExtensionOf(QStringView name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) {
        return {};
    }
    // "Photo.Backup.JPG" gives "jpg"; "README" gives an empty string, and so does "file.", since
    // nothing follows the dot.
    return name.mid(dot + 1).toString().toLower();
}

namespace {

int IconOfGroup(int group) {
    switch (group) {
    case raw::kGroupMultimedia: return kIconMedia;
    case raw::kGroupGraphics: return kIconPicture;
    case raw::kGroupDocuments: return kIconDocument;
    case raw::kGroupArchives: return kIconArchive;
    case raw::kGroupEmail: return kIconEmail;
    case raw::kGroupDatabases: return kIconDatabase;
    default: return kIconGeneric;
    }
}

int IconOfExtension(const QString& extension, const QMimeType& mime) {
    // The recovery file-type table is checked first, case-insensitively, so its groups override
    // the rules below.
    for (const raw::RawFileType& t : raw::FileTypeTable()) {
        if (extension.compare(QLatin1String(t.extension), Qt::CaseInsensitive) == 0) {
            return IconOfGroup(t.group);
        }
    }
    static const char* const kExtra[][2] = {{"jpeg", "p"}, {"html", "d"}, {"xlsx", "d"}, {"docx", "d"}, {"wmv", "m"},
                                            {"eml", "e"},  {"msg", "e"},  {"tiff", "p"}, {"7z", "a"}};
    for (const auto& e : kExtra) {
        if (extension == QLatin1String(e[0])) {
            // The letter of the matching pair picks the icon: p picture, d document, m media, e
            // email, and anything else archive.
            return e[1][0] == 'p' ? kIconPicture : e[1][0] == 'd' ? kIconDocument : e[1][0] == 'm' ? kIconMedia
                 : e[1][0] == 'e' ? kIconEmail : kIconArchive;
        }
    }
    // An unknown extension, or one that matches only the default MIME type, gets the generic icon.
    if (!mime.isValid() || mime.isDefault()) {
        return kIconGeneric;
    }
    const QString name = mime.name();
    if (name.startsWith(QLatin1String("image/"))) return kIconPicture;
    if (name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"))) return kIconMedia;
    if (name.startsWith(QLatin1String("text/"))) return kIconText;
    if (name.startsWith(QLatin1String("message/"))) return kIconEmail;
    // The archive test runs before the document test, so a MIME name containing both "compressed"
    // and "document" gets the archive icon.
    if (mime.inherits(QStringLiteral("application/zip")) || name.contains(QLatin1String("compressed")) ||
        name.contains(QLatin1String("archive"))) {
        return kIconArchive;
    }
    if (name.contains(QLatin1String("document")) || name.contains(QLatin1String("pdf")) ||
        name.contains(QLatin1String("msword")) || name.contains(QLatin1String("ms-excel")) ||
        name.contains(QLatin1String("ms-powerpoint"))) {
        return kIconDocument;
    }
    if (name.contains(QLatin1String("sql")) || name.contains(QLatin1String("database"))) return kIconDatabase;
    return kIconGeneric;
}

} // namespace

const FileTypeInfo::Entry& FileTypeInfo::ForExtension(const QString& lowerExtension) {
    // The cache is keyed by the extension exactly as passed. Callers must lower-case it first so
    // that "JPG" and "jpg" share one entry.
    auto it = cache_.constFind(lowerExtension);
    if (it != cache_.constEnd()) {
        return *it;
    }
    Entry e;
    if (lowerExtension.isEmpty()) {
        // A name without an extension gets a fixed plain-file type name and keeps the default
        // generic icon.
        e.typeName = UiText(IDS_BR_PLAIN_FILE_TYPE);
    } else {
        static const QMimeDatabase db;
        // The made-up name "x.<ext>" lets the database match on the extension alone.
        const QMimeType mime = db.mimeTypeForFile(QStringLiteral("x.") + lowerExtension, QMimeDatabase::MatchExtension);
        if (mime.isValid() && !mime.isDefault() && !mime.comment().isEmpty()) {
            e.typeName = mime.comment();
        } else {
            QString format = UiText(IDS_BR_EXTENSION_FILE_TYPE);
            // For example, extension "abc" with no MIME comment has %s replaced by "ABC".
            e.typeName = format.replace(QLatin1String("%s"), lowerExtension.toUpper());
        }
        // The icon is chosen even when the type name came from the fallback text; IconOfExtension
        // itself handles an invalid MIME type.
        e.icon = IconOfExtension(lowerExtension, mime);
    }
    // The returned reference points at the entry stored in the cache, not at the local copy.
    return *cache_.insert(lowerExtension, e);
}

const FileTypeInfo::Entry& FileTypeInfo::Lookup(QStringView name, bool folder) {
    if (folder) {
        // The folder entry is filled on the first folder lookup and reused after that.
        if (!folderReady_) {
            folder_.typeName = UiText(IDS_BR_FOLDER_TYPE);
            folder_.icon = kIconFolder;
            folderReady_ = true;
        }
        return folder_;
    }
    return ForExtension(ExtensionOf(name));
}

QStringView NodeNameView(const CFileNode* node) {
    if (node == nullptr || node->GetFoundFile() == nullptr) {
        return {};
    }
    const IFileProperties* f = node->GetFoundFile();
    const int length = f->GetNameLength();
    const char16_t* name = f->GetName();
    if (name == nullptr || length <= 0) {
        return {};
    }
    // Some found files count the terminating NUL in their name length (carved files do): the
    // name ends at the first NUL.
    qsizetype shown = 0;
    // A name length of 6 for "a.jpg" plus its NUL yields a 5-unit view. An embedded NUL also cuts
    // the name at that point.
    while (shown < length && name[shown] != u'\0') {
        ++shown;
    }
    // The view points into the found file's own name storage.
    return QStringView(name, shown);
}

QString NodeName(const CFileNode* node) { return NodeNameView(node).toString(); }

} // namespace ui
