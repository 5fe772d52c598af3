#pragma once
// Text ids of the recoverability states: the file browser's column, its tooltips and folder
// sums, the search dialog's filter and the save result (2900 to 2949); the English texts are in
// UiStringsRecoverability.cpp.

#include <span>

namespace ui {

struct UiStringEntry;

enum RecoverabilityStringId : int {
    IDS_RC_COLUMN = 2900,
    IDS_RC_GOOD = 2901,
    IDS_RC_PARTLY = 2902,
    IDS_RC_OVERWRITTEN = 2903,
    IDS_RC_COMPLETE = 2904,
    IDS_RC_TRUNCATED = 2905,
    IDS_RC_NONE = 2906,
    IDS_RC_TIP_GOOD = 2907,
    IDS_RC_TIP_PARTLY = 2908,
    IDS_RC_TIP_OVERWRITTEN = 2909,
    IDS_RC_TIP_COMPLETE = 2910,
    IDS_RC_TIP_TRUNCATED = 2911,
    IDS_RC_TIP_NONE = 2912,
    IDS_RC_COUNT_GOOD = 2913,
    IDS_RC_COUNT_PARTLY = 2914,
    IDS_RC_COUNT_OVERWRITTEN = 2915,
    IDS_RC_COUNT_COMPLETE = 2916,
    IDS_RC_COUNT_TRUNCATED = 2917,
    IDS_RC_COUNT_NONE = 2918,
    IDS_RC_FILTER = 2919,
    IDS_RC_FILTER_ANY = 2920,
    IDS_RC_FILTER_NOT_OVERWRITTEN = 2921,
    IDS_RC_FILTER_WHOLE = 2922,
    IDS_RC_FILTER_DAMAGED = 2923,
    IDS_RC_SAVE_STATES = 2924,
    IDS_RC_SAVE_SKIPPED = 2925,
};

std::span<const UiStringEntry> UiStringsRecoverability();

} // namespace ui
