#pragma once
// The user-interface languages: which translation document and locale belong to a Windows
// language identifier (the numbers stored as "nSelectLang"), keyed by its primary language
// (low 10 bits); Chinese is split by the full identifier.

#include <cstdint>

namespace app {

struct LanguageRow {
    uint16_t locale;         // language identifier that is set (1033, 2052, ...)
    const char* crtName;     // the language's English name, logged when its translation fails ("english", ...)
    const char* posixLocale; // the locale set here for it ("en_US.UTF-8", ...)
    int resourceId;          // translation document id, 0 = built-in English
    const char* code;        // two upper-case letters ("EN", "CN", ...)
    int ansiCodePage;        // code page of narrow texts for this language
};

// The row for a language identifier; unknown languages give the English row.
const LanguageRow& LookupLanguage(uint16_t languageId);

// The row that is current (English until a language is loaded) and its change.
const LanguageRow& CurrentLanguage();
void SetCurrentLanguage(const LanguageRow& row);

// Code page for narrow ("ANSI") texts of the current language (1252 by default).
int CurrentAnsiCodePage();

} // namespace app
