/*
 * Holds the English texts of disk imaging as a constant table of id and text pairs, and
 * UiStringsImaging hands the whole table out. The entries follow the ids in rising order, leaving
 * out the unused ids between the groups (2809, 2825 to 2829, 2834 to 2839). Texts such as
 * IDS_IM_BAD_AREAS_VALUE and IDS_IM_SLOWEST_VALUE keep the numbered markers %1 and %2 in the text
 * for the caller to fill in.
 */
#include "ui/UiStringsImaging.h"

#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of disk imaging (ids 2800 to 2849).
constexpr UiStringEntry kImaging[] = {
    {IDS_IM_MENU_CREATE, "Create Disk Image..."},
    {IDS_IM_CAPTION, "Create Disk Image"},
    {IDS_IM_INTRO,
     "Copies the drive into an image file, readable data first, and keeps a map of the areas that "
     "could not be read. Recover from the image afterwards: every further pass over a failing disk "
     "can be its last. With an image and map that exist, the imaging continues where it stopped."},
    {IDS_IM_SOURCE, "Source:"},
    {IDS_IM_IMAGE_FILE, "Image file:"},
    {IDS_IM_MAP_FILE, "Map file:"},
    {IDS_IM_RETRIES, "Retry passes over bad sectors:"},
    {IDS_IM_BROWSE, "Browse..."},
    {IDS_IM_START, "Start"},
    {IDS_IM_PROGRESS_CAPTION, "Creating Disk Image"},
    {IDS_IM_PHASE, "Phase:"},
    {IDS_IM_PHASE_COPYING, "Copying"},
    {IDS_IM_PHASE_TRIMMING, "Trimming"},
    {IDS_IM_PHASE_SCRAPING, "Scraping"},
    {IDS_IM_PHASE_RETRYING, "Retrying"},
    {IDS_IM_PHASE_FINISHED, "Finished"},
    {IDS_IM_RESCUED, "Rescued:"},
    {IDS_IM_BAD_AREAS, "Bad areas:"},
    {IDS_IM_BAD_AREAS_VALUE, "%1 (%2)"},
    {IDS_IM_RATE, "Current rate:"},
    {IDS_IM_SLOWEST, "Slowest area:"},
    {IDS_IM_SLOWEST_VALUE, "%1/s at %2"},
    {IDS_IM_TIME_LEFT, "Time left:"},
    {IDS_IM_STOP_QUESTION, "Stop the imaging? The map keeps what was copied; start again with the same image to continue."},
    {IDS_IM_DONE, "The disk image is complete."},
    {IDS_IM_DONE_BAD,
     "The disk image was made. %1 could not be read; the map lists those sectors, and recovery "
     "from the image reads them as unreadable."},
    {IDS_IM_STOPPED, "The imaging was stopped. Start again with the same image to continue."},
    {IDS_IM_FAILED, "The imaging failed: %1"},
    {IDS_IM_DEST_NO_FOLDER, "The folder of the image does not exist."},
    {IDS_IM_DEST_NOT_WRITABLE, "The image cannot be written to that folder."},
    {IDS_IM_DEST_CDROM, "The image cannot be written to a CD-ROM or DVD."},
    {IDS_IM_DEST_RAM_DISK, "The image cannot be written to a RAM disk."},
    {IDS_IM_DEST_ON_SOURCE, "The image cannot be written to the disk being imaged. Choose a folder on another disk."},
    {IDS_IM_DEST_IS_SOURCE, "The image and its map cannot be the source or the source's map."},
    {IDS_IM_DEST_NO_SPACE, "There is not enough free space for the image."},
};

} // namespace

// The span runs from the array's first entry to its end, and its length comes from the array
// itself, so an added entry needs no other change here. The array is a constant at namespace
// scope, so the span stays valid for the whole run of the program.
std::span<const UiStringEntry> UiStringsImaging() { return {std::begin(kImaging), std::end(kImaging)}; }

} // namespace ui
