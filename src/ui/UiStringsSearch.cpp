/*
 * Holds the English texts of the found-partition page, the search dialog and the find dialog as a
 * constant table of id and text pairs, and UiStringsSearch returns the whole table. Many texts are
 * printf-style formats whose conversions the caller must match. For example, in IDS_FP_RANK the
 * "%%" prints a single percent sign, so 87.5 gives "Rank: 87.50%". IDS_SF_TAB_LONG's "%.26s"
 * prints at most 26 characters before the dots. IDS_FP_DRIVE takes one character. The trailing
 * spaces in "Size: " and in the tab text are part of what is shown.
 */
#include "ui/UiStringsSearch.h"

#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of the found-partition page, the search dialog and the find dialog.
constexpr UiStringEntry kSearch[] = {
    {IDS_FP_SHOW_MORE, "Show More"},
    {IDS_FP_PROMPT, "Select partitions that may contain your data."},
    {IDS_FP_NEXT_TIP, "Select partitions(place a check mark) that may contain your data and click this to prepare a list of files on them."},
    {IDS_FP_COL_PARTITION, "Partition"},
    {IDS_FP_COL_LABEL, "Label"},
    {IDS_FP_COL_START, "Start LBA"},
    {IDS_FP_COL_SIZE, "Size"},
    {IDS_FP_COL_SUGGESTED, "Suggested"},
    {IDS_FP_COL_OPTIONS, "Options"},
    {IDS_FP_COL_FILES, "Files Match"},
    {IDS_FP_COL_FOLDERS, "Folders Match"},
    {IDS_FP_LAYOUT_DISK, "Partitions layout on the disk \"%s\":"},
    {IDS_FP_LAYOUT_PARTITION, "Partitions layout on the partition \"%s\":"},
    {IDS_FP_DRIVE, "Drive %c:"},
    {IDS_FP_SIZE, "Size: "},
    {IDS_FP_RANK, "Rank: %.2f%%"},
    {IDS_FP_NONE_CHECKED, "Please check the partitions you want to recover."},
    {IDS_FP_TOO_MANY, "Please select no more than %d partitions."},
    {IDS_FP_DISK, "Disk %d"},
    {IDS_SF_CAPTION, "Search files"},
    {IDS_SF_NAME, "File Name, part of file name or file mask:"},
    {IDS_SF_AUTO_SELECT, "Auto select files"},
    {IDS_SF_LOCATION, "Search location:"},
    {IDS_SF_ANYWHERE, "(Anywhere)"},
    {IDS_SF_ADDITIONAL, "Additional Search Parameters:"},
    {IDS_SF_TYPE, "Type"},
    {IDS_SF_ALL_FILES, "(All Files)"},
    {IDS_SF_UNKNOWN_TYPE, "Unknown Type Name"},
    {IDS_SF_DATE, "Date"},
    {IDS_SF_MODIFIED, "Modified"},
    {IDS_SF_CREATED, "Created"},
    {IDS_SF_ACCESSED, "Accessed"},
    {IDS_SF_IN_LAST, "in last"},
    {IDS_SF_MONTHS, "month."},
    {IDS_SF_DAYS, "days."},
    {IDS_SF_FROM, "from"},
    {IDS_SF_UP_TO, "up to"},
    {IDS_SF_SIZE, "Size"},
    {IDS_SF_SMALLER, "Smaller than"},
    {IDS_SF_BIGGER, "Bigger than"},
    {IDS_SF_KB, "KB"},
    {IDS_SF_OTHER, "Other Parameters:"},
    {IDS_SF_CASE, "Case sensitive"},
    {IDS_SF_ENCRYPTED, "Include encrypted files"},
    {IDS_SF_NONE_FOUND, "No files found matching your criteria."},
    {IDS_SF_OK, "OK"},
    {IDS_SF_TAB, "Search Files (%s) "},
    {IDS_SF_TAB_LONG, "Search Files (%.26s...)"},
    {IDS_FF_CAPTION, "Find file by its name"},
    {IDS_FF_NAME, "Find Name:"},
    {IDS_FF_MATCH_CASE, "Match Case"},
    {IDS_FF_WHOLE_WORD, "Whole Word"},
    {IDS_FF_FIND_NEXT, "Find Next"},
    {IDS_FF_CLOSE, "Close"},
};

} // namespace

// Returns a span over the whole constant array without copying it. The array has static storage,
// so the span stays valid after the call.
std::span<const UiStringEntry> UiStringsSearch() { return {std::begin(kSearch), std::end(kSearch)}; }

} // namespace ui
