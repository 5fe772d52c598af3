#pragma once
// Texts of the main window, its pages and dialogs by string id. The built-in English texts live
// in tables of this folder (one per group of pages); a loaded translation document replaces
// them by id through CStringTable. Show a text with UiText(id).

#include <QString>
#include <span>

namespace ui {

struct UiStringEntry {
    int id;
    const char* text; // UTF-8 English
};

enum UiStringId : int {
    // Wizard buttons and head bar.
    IDS_NEXT = 2000,
    IDS_NEXT_TIP = 2001,
    IDS_BACK = 2002,
    IDS_BACK_TIP = 2003,
    IDS_DEEP_SCAN = 2004,
    IDS_DEEP_SCAN_TIP = 2005,
    IDS_RATE_US = 2006,
    IDS_MORE = 2007,
    IDS_MENU_HELP = 2008,
    IDS_MENU_CONTACT = 2009,
    IDS_MENU_UPDATE = 2010,
    IDS_MENU_HOMEPAGE = 2011,
    IDS_CONFIRM_LEAVE_BROWSER = 2012,
    IDS_CONFIRM_LEAVE_PARTITIONS = 2013,
    // Recovery modes.
    IDS_MODE_DELETED = 2020,
    IDS_MODE_FULL = 2021,
    IDS_MODE_PARTITION = 2022,
    IDS_MODE_MEDIA = 2023,
    IDS_MODE_ANDROID = 2024,
    IDS_DESC_DELETED = 2025,
    IDS_DESC_MEDIA = 2026,
    IDS_DESC_PARTITION = 2027,
    IDS_DESC_NONE = 2028,
    IDS_DESC_FULL = 271,
    // Home page.
    IDS_HOME_PROMPT = 2030,
    IDS_LIST_EMPTY = 2031,
    IDS_COL_VOLUME = 2032,
    IDS_COL_DEVICE = 2033,
    IDS_COL_DRIVE = 2034,
    IDS_COL_CAPACITY = 2035,
    IDS_COL_INFORMATION = 2036,
    IDS_COL_OPERATION = 2037,
    IDS_SCAN = 2038,
    IDS_REFRESH_TIP = 2039,
    IDS_LOADING_DRIVES = 2040,
    IDS_BITLOCKER_UNLOCK = 2041,
    IDS_BITLOCKER_ON_DISK = 2042,
    IDS_FS_UNRECOGNISED = 2043,
    IDS_FULLSCAN_NO_DEVICE = 2044,
    IDS_NO_FILES_FOUND = 2045,
    IDS_NO_FILES_ON_DEVICE = 2046,
    IDS_SET_LOCALE_FAILED = 2047,
    IDS_VOLUME_UNREADABLE = 2048,
    IDS_LOADING_CAPTION = 2049,
    // Scan progress dialog.
    IDS_FULLSCAN_CAPTION = 2050,
    IDS_ELAPSED_TIME = 2051,
    IDS_ESTIMATED_LEFT = 2052,
    IDS_CANCEL_AMP = 2053,
    IDS_CALCULATING = 2054,
    IDS_STOP_SCANNING = 2055,
    IDS_SCANNING_CAPTION = 2056,
    IDS_CANCELLING = 2057,
    // Directory-build dialog.
    IDS_BUILD_CAPTION = 2060,
    IDS_BUILD_STATUS = 2061,
    IDS_REMAINING_TIME = 2062,
    IDS_CANCEL = 2063,
    IDS_ABORT_BUILDING = 2064,
    // Capabilities that later builds add.
    IDS_NOT_IN_BUILD_SAVE = 2070,
    IDS_NOT_IN_BUILD_PREVIEW = 2071,
    IDS_NOT_IN_BUILD_SEARCH = 2072,
    IDS_NO_CHECKED_FILES = 2073,
    IDS_DEEP_SCAN_LINK = 2075,
};

// The English text of a UI string id, or nullptr.
const char* UiBuiltinString(int id);
// Every UI string id with its English text (all tables), for tests and translators.
std::span<const UiStringEntry> UiStringsMain();
std::span<const UiStringEntry> UiStringsBrowser();
std::span<const UiStringEntry> UiStringsSearch();
// The carved-type folder names (the file-type table's descriptions, ids 110 to 171).
std::span<const UiStringEntry> UiStringsFileTypes();

// The text of `id` in the current language.
QString UiText(int id);

} // namespace ui
