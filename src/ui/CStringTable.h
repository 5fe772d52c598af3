#pragma once
// The program's strings by id: the installed translation's text where it has one, else the
// built-in English text (app/StringTable.h). Used on the user-interface thread.

#include <QString>
#include <memory>

#include "ui/CLanguageResource.h"

class CStringTable {
public:
    static CStringTable& Instance();

    // Installs a translation (null: built-in English only).
    void SetTranslation(std::shared_ptr<const CLanguageResource> translation);
    std::shared_ptr<const CLanguageResource> Translation() const { return translation_; }

    QString Load(int id) const;

private:
    std::shared_ptr<const CLanguageResource> translation_;
};

// The text of string `id` in the current language; an empty string for an unknown id.
QString LoadStringById(int id);
