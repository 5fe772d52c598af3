/*
 * Holds the main window's built-in English texts and looks up a UI string id across seven tables
 * in a fixed order, where the first match wins. Each table is scanned linearly, so an id repeated
 * in a later table is shadowed by the earlier one. UiText goes through CStringTable, so an
 * installed translation and then app::BuiltinString both take precedence over these tables.
 */
#include "ui/UiStrings.h"

#include "ui/CStringTable.h"
#include "ui/UiStringsImaging.h"
#include "ui/UiStringsRecoverability.h"
#include "ui/UiStringsSave.h"

#include <iterator>

namespace ui {

namespace {

// Entries are id/text pairs and need no particular order. Their ids come from UiStringId;
// IDS_DESC_FULL alone sits at 271, outside the 2000 range. Texts are decoded with fromUtf8. The
// href of IDS_DEEP_SCAN_LINK is the number of kCmdDeepScan.
constexpr UiStringEntry kMain[] = {
    {IDS_DESC_FULL,
     "Recover files from existing partitions under any conditions: the partition was formatted, "
     "shows as RAW, cannot be opened, or the system asks \"You need to format the disk in drive "
     "before you can use it. Do you want to format it?\""},
    {IDS_NEXT, "Next"},
    {IDS_NEXT_TIP, "Continue to the next step."},
    {IDS_BACK, "Back"},
    {IDS_BACK_TIP, "Back to the previous step."},
    {IDS_DEEP_SCAN, "Deep Scan"},
    {IDS_DEEP_SCAN_TIP, "Perform a deep scan for more possible files."},
    {IDS_RATE_US, "Rate us"},
    {IDS_MORE, "More"},
    {IDS_MENU_HELP, "Online help"},
    {IDS_MENU_CONTACT, "Contact us"},
    {IDS_MENU_UPDATE, "Check for update"},
    {IDS_MENU_HOMEPAGE, "Homepage"},
    {IDS_CONFIRM_LEAVE_BROWSER, "Are you sure you want to leave this interface? You'll need to do the scan again. "},
    {IDS_CONFIRM_LEAVE_PARTITIONS, "The current results will not be saved. Do you wish to continue? "},
    {IDS_MODE_DELETED, "Deleted Recovery"},
    {IDS_MODE_FULL, "Full Recovery"},
    {IDS_MODE_PARTITION, "Partition Recovery"},
    {IDS_MODE_MEDIA, "Digital Media Recovery"},
    {IDS_MODE_ANDROID, "Android Recovery"},
    {IDS_DESC_DELETED,
     "Recover accidentally deleted files like emptied from Recycle Bin or deleted by using SHIFT+DELETE key, etc."},
    {IDS_DESC_MEDIA,
     "Recover photos, music and videos from exsting or external drives like memory card, memory stick and flash drive."},
    {IDS_DESC_PARTITION,
     "Recover data from lost or deleted partitions when hard drive crashed, MBR corrupted, disk repartitioned "
     "(fdisk), partition overwritten, etc."},
    {IDS_DESC_NONE, "..."},
    {IDS_HOME_PROMPT, "Please scan the drive you want to recover."},
    {IDS_LIST_EMPTY, "No item to display."},
    {IDS_COL_VOLUME, "Volume"},
    {IDS_COL_DEVICE, "Device"},
    {IDS_COL_DRIVE, "Drive"},
    {IDS_COL_CAPACITY, "Capacity"},
    {IDS_COL_INFORMATION, "Information"},
    {IDS_COL_OPERATION, "Operation"},
    {IDS_SCAN, "SCAN"},
    {IDS_REFRESH_TIP, "Search for newly connected device"},
    {IDS_LOADING_DRIVES, "Loading drives ... \n Please wait for 1 minitues."},
    {IDS_BITLOCKER_UNLOCK,
     "Please unlock this BitLocker drive and then click the \"Refresh\" button before scanning."},
    {IDS_BITLOCKER_ON_DISK,
     "This disk contains a BitLocker drive. Scanning the entire disk will not recover the data in the BitLocker "
     "drive. To recover the data in the BitLocker drive, please scan the drive individually."},
    {IDS_FS_UNRECOGNISED, "The file system cannot be recognized."},
    {IDS_FULLSCAN_NO_DEVICE, "FullScan pDevice==NULL return"},
    {IDS_NO_FILES_FOUND, "No files found"},
    {IDS_NO_FILES_ON_DEVICE, "Can not find any files on this device."},
    {IDS_SET_LOCALE_FAILED, "Set locale failed."},
    {IDS_VOLUME_UNREADABLE, "The drive cannot be read. It may have been removed or it fails every read."},
    {IDS_LOADING_CAPTION, "Loading drives"},
    {IDS_FULLSCAN_CAPTION, "Full Scan"},
    {IDS_ELAPSED_TIME, "Elapsed Time:"},
    {IDS_ESTIMATED_LEFT, "Estimated Time Left:"},
    {IDS_CANCEL_AMP, "&Cancel"},
    {IDS_CALCULATING, "Calculating..."},
    {IDS_STOP_SCANNING, "Do you want to stop scanning?"},
    {IDS_SCANNING_CAPTION, "Scanning in progress"},
    {IDS_CANCELLING, "Cancelling..."},
    {IDS_BUILD_CAPTION, "Building directory tree"},
    {IDS_BUILD_STATUS, "Building directory tree..."},
    {IDS_REMAINING_TIME, "Remaining Time:"},
    {IDS_CANCEL, "Cancel"},
    {IDS_ABORT_BUILDING, "Abort building?"},
    {IDS_NOT_IN_BUILD_SAVE, "Saving the checked files is not part of this build yet."},
    {IDS_NOT_IN_BUILD_PREVIEW, "Previewing files is not part of this build yet."},
    {IDS_NOT_IN_BUILD_SEARCH, "Searching files is not part of this build yet."},
    {IDS_NO_CHECKED_FILES, "Please check the files that you want to save"},
    {IDS_DEEP_SCAN_LINK, "; perform a  <a href=\"7007\">deep scan</a> for more possible files."},
};

// Returns the text of the first entry whose id matches. It returns nullptr when no entry matches
// or the table is empty.
const char* Find(std::span<const UiStringEntry> table, int id) {
    for (const UiStringEntry& e : table) {
        if (e.id == id) {
            return e.text;
        }
    }
    return nullptr;
}

} // namespace

// Built from begin/end of the constexpr array, so the span's length follows the table as entries
// are added or removed.
std::span<const UiStringEntry> UiStringsMain() { return {std::begin(kMain), std::end(kMain)}; }

// The search order decides which text wins when two tables share an id: main, browser, search,
// save, imaging, recoverability, then file types. CStringTable::Load only reaches this function
// when app::BuiltinString has no text for the id.
const char* UiBuiltinString(int id) {
    if (const char* text = Find(UiStringsMain(), id)) {
        return text;
    }
    if (const char* text = Find(UiStringsBrowser(), id)) {
        return text;
    }
    if (const char* text = Find(UiStringsSearch(), id)) {
        return text;
    }
    if (const char* text = Find(UiStringsSave(), id)) {
        return text;
    }
    if (const char* text = Find(UiStringsImaging(), id)) {
        return text;
    }
    if (const char* text = Find(UiStringsRecoverability(), id)) {
        return text;
    }
    // The last table's result is returned directly. An id found in none of the tables therefore
    // yields nullptr, which CStringTable::Load turns into an empty QString.
    return Find(UiStringsFileTypes(), id);
}

// Same result as LoadStringById: the translation's text, then the app's built-in text, then
// UiBuiltinString.
QString UiText(int id) { return LoadStringById(id); }

} // namespace ui
