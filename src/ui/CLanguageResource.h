#pragma once
// A translation document: UTF-8 XML with the root element `resource` (attributes CompactMode,
// Language, LANGID) holding
//   <string id="311" value="..."/>
//   <dialog id="..." caption="..." fontface="..." style="..." position="...">
//       <control id="..." caption="..." .../> ...
//   </dialog>
//   <menu id="..."> <menuitem id="..." caption="..."> (nested menuitems) </menuitem> </menu>
// Every string, dialog and menu that the program loads by id is taken from the document where
// it has an entry, and from the built-in English resources otherwise.

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QVector>

struct LanguageControl {
    int id = 0;
    QString caption;
    QHash<QString, QString> attributes; // every attribute as written (class, style, position, ...)
};

struct LanguageDialog {
    int id = 0;
    QString caption;
    QString fontFace;
    QString style;
    QString position;
    QVector<LanguageControl> controls;
};

struct LanguageMenuItem {
    int id = 0; // 0 for a pop-up or a separator
    QString caption;
    QVector<LanguageMenuItem> children;
};

struct LanguageMenu {
    int id = 0;
    QVector<LanguageMenuItem> items;
};

class CLanguageResource {
public:
    // Parses a document; false (with a message) when it is not well-formed, its root is not
    // `resource`, or an entry has no numeric id. Nothing of a failed document is kept.
    bool Parse(QIODevice& device, QString* error = nullptr);
    bool Parse(const QByteArray& data, QString* error = nullptr);
    // Loads translation resource `resourceId` embedded in the program (":/lang/<id>.xml").
    bool LoadEmbedded(int resourceId, QString* error = nullptr);

    // Qt resource path of translation resource `resourceId`.
    static QString EmbeddedPath(int resourceId);

    int CompactMode() const { return compactMode_; }
    QString Language() const { return language_; }
    int LangId() const { return langId_; }

    // The translated text of `id`, or a null QString when the document has none.
    QString String(int id) const { return strings_.value(id); }
    bool HasString(int id) const { return strings_.contains(id); }
    int StringCount() const { return static_cast<int>(strings_.size()); }
    const LanguageDialog* Dialog(int id) const;
    const LanguageMenu* Menu(int id) const;

private:
    int compactMode_ = 0;
    QString language_;
    int langId_ = 0;
    QHash<int, QString> strings_;
    QHash<int, LanguageDialog> dialogs_;
    QHash<int, LanguageMenu> menus_;
};
