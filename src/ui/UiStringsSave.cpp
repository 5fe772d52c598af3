/*
 * Holds the English texts of the file preview and the save dialogs as a constant table of id and
 * text pairs, and UiStringsSave returns the whole table. Unlike the imaging texts, these use
 * printf-style conversions: IDS_SP_SPACE expects three %s in order (required, free, total), and
 * IDS_SP_SELECTED expects a %s before a %d, so the arguments must match that order and those
 * types. "\n" gives line breaks inside the message texts. In "C&ancel" the ampersand marks the
 * shortcut letter under Qt's convention. Ids 2451 and 2471 have no entry.
 */
#include "ui/UiStringsSave.h"

#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of the file preview and the save dialogs (ids 2400 to 2599).
constexpr UiStringEntry kSave[] = {
    {IDS_PV_CAPTION, "File Preview - "},
    {IDS_PV_TAB_TEXT, " Text "},
    {IDS_PV_TAB_HEX, " Hex "},
    {IDS_PV_TAB_PICTURE, " Picture "},
    {IDS_PV_NOT_PICTURE, "This file cannot be displayed as a picture."},
    {IDS_PV_CANNOT, "Cannot preview this file."},
    {IDS_PV_DIRECTORY, "Cannot preview directory."},
    {IDS_PV_ENCRYPTED, "Cannot preview encrypted file."},
    {IDS_PV_TOO_BIG, "The file is too big to preview. (Max size: 80M)"},
    {IDS_PV_FAIL, "File preview fail."},
    {IDS_SP_CAPTION, "Select path to save files"},
    {IDS_SP_SELECTED, "You have %s selected in %d files"},
    {IDS_SP_PATH, "Path"},
    {IDS_SP_SPACE, "Required Space: %s     Free Space:%s     Total Space:%s"},
    {IDS_SP_OK, "OK"},
    {IDS_SP_NO_DISK, "No disk in the drive!"},
    {IDS_SP_NO_DRIVE, "The specified drive does not exist!"},
    {IDS_SP_NOT_FORMATTED, "The drive is not formatted!"},
    {IDS_SP_INVALID_PATH, "Invalid path!"},
    {IDS_SP_RAM_DISK, "The drive is RAM disk!"},
    {IDS_SP_NOT_READY, "The drive is not ready!"},
    {IDS_SP_NOT_WRITABLE, "The drive is not writable!"},
    {IDS_SP_INVALID_PARAMETER, "Invalid parameter!"},
    {IDS_SP_INVALID_SYMBOL, "Invalid symbol!"},
    {IDS_SP_TOO_LONG, "Path is too long!"},
    {IDS_SP_SELECT_FOLDER, "Please select a folder to recover!"},
    {IDS_SP_UNKNOWN_ERROR, "Unknown error!"},
    {IDS_SP_SAME_SOURCE,
     "The destination path you have selected is on the source partition/disk. We strongly suggest you use another "
     "drive.\n Do you want to continue?"},
    {IDS_SP_ENCRYPTED_NTFS, "Encrypted file must be recovered on an NTFS partition,\nplease assign it to other drives."},
    {IDS_SP_FAT_LARGE,
     "The file system of the destination volume is FAT, \n FAT format can't support single file larger than 4GB, "
     "\nPlease save on the NTFS volume or other volumes that support single file larger than 4GB."},
    {IDS_SP_NO_SPACE, "The free space is not enough, please select other drives!"},
    {IDS_RC_CAPTION, "Saving files"},
    {IDS_RC_SAVED_SIZE, "Saved Data Size:"},
    {IDS_RC_TOTAL_SIZE, "Total Data Size:"},
    {IDS_RC_FILE_NAME, "Saving File Name:"},
    {IDS_RC_CANCEL, "C&ancel"},
    {IDS_RC_QUIT, "Quit Saving?"},
    {IDS_RC_ABORTING, "Aborting..."},
    {IDS_SC_CAPTION, "Saving result"},
    {IDS_SC_COMPLETED, "Saving is completed."},
    {IDS_SC_CANCELLED, "Save is cancelled."},
    {IDS_SC_FILES, "%d files have already been recovered."},
    {IDS_SC_SIZE, "Total recovered size %s."},
    {IDS_SC_SAVED_IN, "Files are saved in: "},
    {IDS_SC_OPEN, "Open Saved Path"},
    {IDS_SC_FAILED, "%d files could not be saved; the log names them."},
    {IDS_OF_CAPTION, "Recovering..."},
    {IDS_OF_ABORT, "Abort"},
    {IDS_OF_FAILED, "Failed to recover this file."},
    {IDS_OF_COMPLETED, "Recover completed!"},
    {IDS_OF_ALL_FILES, "All Files"},
};

} // namespace

// Returns a span over the whole constant array, which lives for the program's run. Its length is
// taken from the array itself, so adding a text needs only the enum value and the new entry.
std::span<const UiStringEntry> UiStringsSave() { return {std::begin(kSave), std::end(kSave)}; }

} // namespace ui
