#pragma once
// Text ids of disk imaging: the drive row's action, the image dialog, its progress dialog and
// the destination checks (2800 to 2849); the English texts are in UiStringsImaging.cpp.

#include <span>

namespace ui {

struct UiStringEntry;

enum ImagingStringId : int {
    IDS_IM_MENU_CREATE = 2800,
    IDS_IM_CAPTION = 2801,
    IDS_IM_INTRO = 2802,
    IDS_IM_SOURCE = 2803,
    IDS_IM_IMAGE_FILE = 2804,
    IDS_IM_MAP_FILE = 2805,
    IDS_IM_RETRIES = 2806,
    IDS_IM_BROWSE = 2807,
    IDS_IM_START = 2808,
    // Progress dialog.
    IDS_IM_PROGRESS_CAPTION = 2810,
    IDS_IM_PHASE = 2811,
    IDS_IM_PHASE_COPYING = 2812,
    IDS_IM_PHASE_TRIMMING = 2813,
    IDS_IM_PHASE_SCRAPING = 2814,
    IDS_IM_PHASE_RETRYING = 2815,
    IDS_IM_PHASE_FINISHED = 2816,
    IDS_IM_RESCUED = 2817,
    IDS_IM_BAD_AREAS = 2818,
    IDS_IM_BAD_AREAS_VALUE = 2819,
    IDS_IM_RATE = 2820,
    IDS_IM_SLOWEST = 2821,
    IDS_IM_SLOWEST_VALUE = 2822,
    IDS_IM_TIME_LEFT = 2823,
    IDS_IM_STOP_QUESTION = 2824,
    // Results.
    IDS_IM_DONE = 2830,
    IDS_IM_DONE_BAD = 2831,
    IDS_IM_STOPPED = 2832,
    IDS_IM_FAILED = 2833,
    // Destination checks, in the order of imaging::DestinationProblem from kNoFolder on.
    IDS_IM_DEST_NO_FOLDER = 2840,
    IDS_IM_DEST_NOT_WRITABLE = 2841,
    IDS_IM_DEST_CDROM = 2842,
    IDS_IM_DEST_RAM_DISK = 2843,
    IDS_IM_DEST_ON_SOURCE = 2844,
    IDS_IM_DEST_IS_SOURCE = 2845,
    IDS_IM_DEST_NO_SPACE = 2846,
};

std::span<const UiStringEntry> UiStringsImaging();

} // namespace ui
