#pragma once
// Type names and icon kinds of found files by extension. The type name is the system's MIME
// description of a file with that extension, looked up once per extension (the MIME database is
// slow) and kept in a cache keyed by the lower-case extension.

#include <QHash>
#include <QString>
#include <QStringView>

class CFileNode;

namespace ui {

// Icons of the file lists: index into FileIconNames().
enum FileIconKind : int {
    kIconFolder = 0,
    kIconGeneric,
    kIconPicture,
    kIconDocument,
    kIconArchive,
    kIconMedia,
    kIconEmail,
    kIconDatabase,
    kIconText,
    kIconKindCount,
};

// Picture names of the icon kinds ("folder", "file-generic", ...).
const QString& FileIconName(int kind);

// The text after the last '.' of `name`, lower case; empty when there is none.
QString ExtensionOf(QStringView name);

class FileTypeInfo {
public:
    struct Entry {
        QString typeName;
        int icon = kIconGeneric;
    };

    // Type name and icon of a file named `name` (folders: the folder type name and icon).
    const Entry& Lookup(QStringView name, bool folder);
    const Entry& ForExtension(const QString& lowerExtension);
    int CachedExtensions() const { return static_cast<int>(cache_.size()); }

private:
    QHash<QString, Entry> cache_;
    Entry folder_;
    bool folderReady_ = false;
};

// The name of a node's found file as text (empty for a node without one).
QString NodeName(const CFileNode* node);
QStringView NodeNameView(const CFileNode* node);

} // namespace ui
