/*
 * Maps a Windows language identifier to a static row by its primary language, splits Chinese by
 * sub-language, and falls back to English for anything else. It keeps the current row in an atomic
 * pointer that SetCurrentLanguage replaces and that CurrentLanguage and CurrentAnsiCodePage read.
 */
#include "app/LanguageTable.h"

#include <atomic>

namespace app {

namespace {

constexpr LanguageRow kChineseSimplified{2052, "chs", "zh_CN.UTF-8", 146, "CN", 936};
constexpr LanguageRow kChineseTraditional{1028, "cht", "zh_TW.UTF-8", 150, "ZH", 950};
constexpr LanguageRow kEnglish{1033, "english", "en_US.UTF-8", 0, "EN", 1252};

struct Keyed {
    uint16_t primary;
    LanguageRow row;
};

constexpr Keyed kRows[] = {
    {7, {1031, "german", "de_DE.UTF-8", 147, "DE", 1252}},
    {9, kEnglish},
    {10, {1034, "spanish", "es_ES.UTF-8", 148, "ES", 1252}},
    {12, {1036, "french", "fr_FR.UTF-8", 149, "FR", 1252}},
    {16, {1040, "italian", "it_IT.UTF-8", 151, "IT", 1252}},
    {19, {1043, "dutch", "nl_NL.UTF-8", 153, "NL", 1252}},
    {21, {1045, "polish", "pl_PL.UTF-8", 164, "PL", 1250}},
    {22, {1046, "portuguese", "pt_BR.UTF-8", 154, "PT", 1252}},
    {31, {1055, "turkey", "tr_TR.UTF-8", 155, "TR", 1254}},
};

// Starts at English, so the current row and code page 1252 are returned before any
// SetCurrentLanguage; the release store pairs with the acquire load to publish the row across
// threads.
std::atomic<const LanguageRow*> g_current{&kEnglish};

} // namespace

const LanguageRow& LookupLanguage(uint16_t languageId) {
    // The low 10 bits are the primary language: 1031 & 0x3FF is 7, the German row, and 2052 &
    // 0x3FF is 4, which goes to the Chinese branch.
    const uint16_t primary = languageId & 0x3FF;
    if (primary == 4) {
        // Sub-language 2 (identifiers 2048..3071) is Simplified Chinese, the rest Traditional.
        const uint16_t sub = languageId >> 10;
        return sub == 2 ? kChineseSimplified : kChineseTraditional;
    }
    for (const Keyed& k : kRows) {
        if (k.primary == primary) {
            return k.row;
        }
    }
    return kEnglish;
}

const LanguageRow& CurrentLanguage() { return *g_current.load(std::memory_order_acquire); }

void SetCurrentLanguage(const LanguageRow& row) {
    // Rows live in the static table; a row from elsewhere is looked up again by its locale.
    g_current.store(&LookupLanguage(row.locale), std::memory_order_release);
}

int CurrentAnsiCodePage() { return CurrentLanguage().ansiCodePage; }

} // namespace app
