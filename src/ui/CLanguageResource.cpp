/*
 * Reads a translation document from XML into tables of strings, dialogs and menus keyed by numeric
 * id, along with the root's language attributes. Parse builds everything into a local object and
 * moves it over the current one only when the whole document has been read without error, so a
 * failed parse leaves the previous contents in place. Nested menu items are read recursively, with
 * a depth limit. Entries and child elements with unknown names are skipped. LoadEmbedded registers
 * the Qt resources before it opens ":/lang/<id>.xml".
 */
#include "ui/CLanguageResource.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

// The embedded resources of the UI library live in a static library: register them before the
// first lookup. Must be called outside any namespace.
static void EnsureUiResources() {
    // A function-local static runs the registration exactly once, even when several threads make
    // the first lookup at the same time.
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace {

bool ReadId(const QXmlStreamAttributes& attributes, int& id) {
    bool ok = false;
    // The value is trimmed before parsing, so " 42 " reads as 42. A missing or non-numeric value
    // returns false and leaves id at 0.
    id = attributes.value(QStringLiteral("id")).toString().trimmed().toInt(&ok);
    return ok;
}

// Reads the items of a menu or pop-up up to the end of the current element.
bool ReadMenuItems(QXmlStreamReader& xml, QVector<LanguageMenuItem>& items, int depth) {
    // Going deeper than 16 levels raises an error, which also keeps the recursion bounded.
    if (depth > 16) {
        xml.raiseError(QStringLiteral("menu nested too deeply"));
        return false;
    }
    // readNextStartElement returns false at the end tag of the current element, so this loop reads
    // exactly this element's children.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("menuitem")) {
            xml.skipCurrentElement();
            continue;
        }
        LanguageMenuItem item;
        const QXmlStreamAttributes a = xml.attributes();
        // A menuitem without an id attribute is accepted and keeps id 0. One whose id is not
        // numeric fails the whole document.
        if (a.hasAttribute(QStringLiteral("id")) && !ReadId(a, item.id)) {
            xml.raiseError(QStringLiteral("menuitem with a non-numeric id"));
            return false;
        }
        item.caption = a.value(QStringLiteral("caption")).toString();
        // Each item's children are read before the item is stored. A failure deep down aborts
        // every level above it.
        if (!ReadMenuItems(xml, item.children, depth + 1)) {
            return false;
        }
        items.push_back(std::move(item));
    }
    return !xml.hasError();
}

} // namespace

QString CLanguageResource::EmbeddedPath(int resourceId) {
    // Resource 7, for example, maps to ":/lang/7.xml".
    return QStringLiteral(":/lang/%1.xml").arg(resourceId);
}

bool CLanguageResource::LoadEmbedded(int resourceId, QString* error) {
    EnsureUiResources();
    QFile file(EmbeddedPath(resourceId));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = QStringLiteral("no translation resource %1").arg(resourceId);
        }
        return false;
    }
    return Parse(file, error);
}

bool CLanguageResource::Parse(const QByteArray& data, QString* error) {
    QBuffer buffer;
    buffer.setData(data);
    // The buffer holds its own copy of the bytes, so data may change after the call.
    buffer.open(QIODevice::ReadOnly);
    return Parse(buffer, error);
}

bool CLanguageResource::Parse(QIODevice& device, QString* error) {
    CLanguageResource doc;
    QXmlStreamReader xml(&device);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("resource")) {
        if (!xml.hasError()) {
            xml.raiseError(QStringLiteral("the root element is not 'resource'"));
        }
    } else {
        const QXmlStreamAttributes root = xml.attributes();
        // Root attributes that are missing or not numeric read as 0 or as an empty string, and
        // they never fail the parse.
        doc.compactMode_ = root.value(QStringLiteral("CompactMode")).toInt();
        doc.language_ = root.value(QStringLiteral("Language")).toString();
        doc.langId_ = root.value(QStringLiteral("LANGID")).toInt();

        // Parsing stops at the first error. The check is needed because a break inside the dialog
        // branch only leaves the control loop.
        while (!xml.hasError() && xml.readNextStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            int id = 0;
            if (xml.name() == QLatin1String("string")) {
                if (!ReadId(a, id)) {
                    xml.raiseError(QStringLiteral("string with a non-numeric id"));
                    break;
                }
                // QHash::insert replaces an existing entry, so when an id appears twice the later
                // entry wins. The same holds for dialogs and menus.
                doc.strings_.insert(id, a.value(QStringLiteral("value")).toString());
                xml.skipCurrentElement();
            } else if (xml.name() == QLatin1String("dialog")) {
                LanguageDialog dialog;
                if (!ReadId(a, dialog.id)) {
                    xml.raiseError(QStringLiteral("dialog with a non-numeric id"));
                    break;
                }
                dialog.caption = a.value(QStringLiteral("caption")).toString();
                dialog.fontFace = a.value(QStringLiteral("fontface")).toString();
                dialog.style = a.value(QStringLiteral("style")).toString();
                dialog.position = a.value(QStringLiteral("position")).toString();
                while (xml.readNextStartElement()) {
                    if (xml.name() != QLatin1String("control")) {
                        xml.skipCurrentElement();
                        continue;
                    }
                    LanguageControl control;
                    const QXmlStreamAttributes c = xml.attributes();
                    if (!ReadId(c, control.id)) {
                        xml.raiseError(QStringLiteral("control with a non-numeric id"));
                        break;
                    }
                    control.caption = c.value(QStringLiteral("caption")).toString();
                    for (const QXmlStreamAttribute& attribute : c) {
                        // The map keeps every attribute of the control, including id and caption.
                        control.attributes.insert(attribute.name().toString(),
                                                  attribute.value().toString());
                    }
                    dialog.controls.push_back(std::move(control));
                    xml.skipCurrentElement();
                }
                // A dialog whose control loop stopped on an error is still inserted here. The
                // error then makes Parse return false, and the local document is dropped.
                doc.dialogs_.insert(dialog.id, std::move(dialog));
            } else if (xml.name() == QLatin1String("menu")) {
                LanguageMenu menu;
                if (!ReadId(a, menu.id)) {
                    xml.raiseError(QStringLiteral("menu with a non-numeric id"));
                    break;
                }
                if (!ReadMenuItems(xml, menu.items, 0)) {
                    break;
                }
                doc.menus_.insert(menu.id, std::move(menu));
            } else {
                xml.skipCurrentElement(); // unknown entries are ignored
            }
        }
    }
    if (xml.hasError()) {
        if (error != nullptr) {
            *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        }
        return false;
    }
    *this = std::move(doc);
    return true;
}

const LanguageDialog* CLanguageResource::Dialog(int id) const {
    auto it = dialogs_.constFind(id);
    // The pointer refers into the hash and stays valid only until this object is next changed, for
    // example by a successful Parse.
    return it != dialogs_.constEnd() ? &it.value() : nullptr;
}

const LanguageMenu* CLanguageResource::Menu(int id) const {
    auto it = menus_.constFind(id);
    return it != menus_.constEnd() ? &it.value() : nullptr;
}
