/*
 * Resolves a string id to its text for the whole program, through one shared instance that holds
 * the installed translation.
 */
#include "ui/CStringTable.h"

#include "app/StringTable.h"
#include "ui/UiStrings.h"

CStringTable& CStringTable::Instance() {
    static CStringTable table;
    return table;
}

void CStringTable::SetTranslation(std::shared_ptr<const CLanguageResource> translation) {
    translation_ = std::move(translation);
}

QString CStringTable::Load(int id) const {
    // A translation wins only for ids it has. Every other id falls back to the app table, then the
    // UI tables, and finally to an empty string.
    if (translation_ && translation_->HasString(id)) {
        return translation_->String(id);
    }
    const char* english = app::BuiltinString(id);
    if (english == nullptr) {
        english = ui::UiBuiltinString(id);
    }
    return english != nullptr ? QString::fromUtf8(english) : QString();
}

QString LoadStringById(int id) { return CStringTable::Instance().Load(id); }
