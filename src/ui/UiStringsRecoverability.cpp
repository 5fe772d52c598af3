/*
 * Holds the English texts of the recoverability states as a constant table of id and text pairs,
 * in the same rising order as ids 2900 to 2925, and UiStringsRecoverability returns the whole
 * table. The state names, tooltips and count texts come in parallel groups of six: good, partly,
 * overwritten, complete, truncated, none. In "%1%" the marker is followed by a literal percent
 * sign, so when %1 is filled with 40 the cell reads "Partly overwritten (40%)".
 */
#include "ui/UiStringsRecoverability.h"

#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of the recoverability states (ids 2900 to 2949).
constexpr UiStringEntry kRecoverability[] = {
    {IDS_RC_COLUMN, "Recoverability"},
    {IDS_RC_GOOD, "Good"},
    {IDS_RC_PARTLY, "Partly overwritten (%1%)"},
    {IDS_RC_OVERWRITTEN, "Overwritten"},
    {IDS_RC_COMPLETE, "Complete"},
    {IDS_RC_TRUNCATED, "Truncated"},
    {IDS_RC_NONE, "Not recoverable"},
    {IDS_RC_TIP_GOOD, "None of the file's clusters is in use now: it can come back whole."},
    {IDS_RC_TIP_PARTLY,
     "Part of the file lies in clusters that are in use now or is held by no cluster; the rest can come back. "
     "Share of its bytes affected: %1%."},
    {IDS_RC_TIP_OVERWRITTEN, "Every cluster of the file is in use by other data now."},
    {IDS_RC_TIP_COMPLETE, "The file was found by its content and ends where its format says it ends."},
    {IDS_RC_TIP_TRUNCATED,
     "The file was found by its content and cut at the maximal size or at the end of the disk: its end may be missing."},
    {IDS_RC_TIP_NONE, "The entry gives a size but no cluster of its data. Saving skips it."},
    {IDS_RC_COUNT_GOOD, "%1 good"},
    {IDS_RC_COUNT_PARTLY, "%1 partly"},
    {IDS_RC_COUNT_OVERWRITTEN, "%1 overwritten"},
    {IDS_RC_COUNT_COMPLETE, "%1 complete"},
    {IDS_RC_COUNT_TRUNCATED, "%1 truncated"},
    {IDS_RC_COUNT_NONE, "%1 not recoverable"},
    {IDS_RC_FILTER, "Recoverability"},
    {IDS_RC_FILTER_ANY, "Any state"},
    {IDS_RC_FILTER_NOT_OVERWRITTEN, "Not overwritten"},
    {IDS_RC_FILTER_WHOLE, "Good or complete only"},
    {IDS_RC_FILTER_DAMAGED, "Partly or wholly overwritten"},
    {IDS_RC_SAVE_STATES, "Files by recoverability: %1."},
    {IDS_RC_SAVE_SKIPPED, "%1 files were skipped because they name no readable data."},
};

} // namespace

// Returns a span over the whole constant array without copying it. Its length is taken from the
// array, so a new entry is included as soon as it is added.
std::span<const UiStringEntry> UiStringsRecoverability() {
    return {std::begin(kRecoverability), std::end(kRecoverability)};
}

} // namespace ui
