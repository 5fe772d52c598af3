#pragma once
// Text ids of the file preview and the save dialogs (2400 to 2599); the English texts are in
// UiStringsSave.cpp.

#include <span>

namespace ui {

struct UiStringEntry;

enum SaveStringId : int {
    // File preview.
    IDS_PV_CAPTION = 2400,
    IDS_PV_TAB_TEXT = 2401,
    IDS_PV_TAB_HEX = 2402,
    IDS_PV_TAB_PICTURE = 2403,
    IDS_PV_NOT_PICTURE = 2404,
    IDS_PV_CANNOT = 2405,
    IDS_PV_DIRECTORY = 2406,
    IDS_PV_ENCRYPTED = 2407,
    IDS_PV_TOO_BIG = 2408,
    IDS_PV_FAIL = 2409,
    // Destination choice.
    IDS_SP_CAPTION = 2420,
    IDS_SP_SELECTED = 2421,
    IDS_SP_PATH = 2422,
    IDS_SP_SPACE = 2423,
    IDS_SP_OK = 2424,
    // Destination checks: path codes 1 to 12, then "unknown".
    IDS_SP_NO_DISK = 2430,
    IDS_SP_NO_DRIVE = 2431,
    IDS_SP_NOT_FORMATTED = 2432,
    IDS_SP_INVALID_PATH = 2433,
    IDS_SP_RAM_DISK = 2434,
    IDS_SP_NOT_READY = 2435,
    IDS_SP_NOT_WRITABLE = 2436,
    IDS_SP_INVALID_PARAMETER = 2437,
    IDS_SP_INVALID_SYMBOL = 2438,
    IDS_SP_TOO_LONG = 2439,
    IDS_SP_SELECT_FOLDER = 2440,
    IDS_SP_UNKNOWN_ERROR = 2441,
    IDS_SP_SAME_SOURCE = 2442,
    IDS_SP_ENCRYPTED_NTFS = 2443,
    IDS_SP_FAT_LARGE = 2444,
    IDS_SP_NO_SPACE = 2445,
    // Saving dialog.
    IDS_RC_CAPTION = 2450,
    IDS_RC_SAVED_SIZE = 2452,
    IDS_RC_TOTAL_SIZE = 2453,
    IDS_RC_FILE_NAME = 2454,
    IDS_RC_CANCEL = 2455,
    IDS_RC_QUIT = 2456,
    IDS_RC_ABORTING = 2457,
    // Result dialog.
    IDS_SC_CAPTION = 2460,
    IDS_SC_COMPLETED = 2461,
    IDS_SC_CANCELLED = 2462,
    IDS_SC_FILES = 2463,
    IDS_SC_SIZE = 2464,
    IDS_SC_SAVED_IN = 2465,
    IDS_SC_OPEN = 2466,
    IDS_SC_FAILED = 2467,
    // Saving one file.
    IDS_OF_CAPTION = 2470,
    IDS_OF_ABORT = 2472,
    IDS_OF_FAILED = 2473,
    IDS_OF_COMPLETED = 2474,
    IDS_OF_ALL_FILES = 2475,
};

std::span<const UiStringEntry> UiStringsSave();

} // namespace ui
