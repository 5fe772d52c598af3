#pragma once
// Text ids of the file browser (2200 to 2399); the English texts are in UiStringsBrowser.cpp.

namespace ui {

enum BrowserStringId : int {
    IDS_BR_RECOVER = 2200,
    IDS_BR_RECOVER_TIP = 2201,
    IDS_BR_THUMBNAIL_TIP = 2202,
    IDS_BR_SEARCH_TIP = 2203,
    IDS_BR_SELECT_ALL_TIP = 2204,
    IDS_BR_TAB_FILES = 2205,
    IDS_BR_PATH_TREE = 2206,
    IDS_BR_TYPE_TREE = 2207,
    IDS_BR_PROMPT = 2208,
    IDS_BR_TOTAL = 2209,
    IDS_BR_SELECTED = 2210,
    // File list columns.
    IDS_BR_COL_NAME = 2211,
    IDS_BR_COL_SIZE = 2212,
    IDS_BR_COL_TYPE = 2213,
    IDS_BR_COL_MODIFIED = 2214,
    IDS_BR_COL_COUNT = 2215,
    IDS_BR_COL_CREATED = 2216,
    IDS_BR_COL_ACCESSED = 2217,
    // Context menu.
    IDS_BR_MENU_RECOVER = 2220,
    IDS_BR_MENU_PREVIEW = 2221,
    IDS_BR_MENU_LOCATE = 2222,
    // Type tree groups, in the tree's order.
    IDS_BR_GROUP_GRAPHICS = 2230,
    IDS_BR_GROUP_DOCUMENTS = 2231,
    IDS_BR_GROUP_ARCHIVES = 2232,
    IDS_BR_GROUP_MULTIMEDIA = 2233,
    IDS_BR_GROUP_EMAIL = 2234,
    IDS_BR_GROUP_DATABASES = 2235,
    // Type items outside the carving table.
    IDS_BR_TYPE_XLSX = 2240,
    IDS_BR_TYPE_DOCX = 2241,
    IDS_BR_TYPE_WMV = 2242,
    // Type names of the "File Type" column.
    IDS_BR_FOLDER_TYPE = 2250,
    IDS_BR_PLAIN_FILE_TYPE = 2251,
    IDS_BR_EXTENSION_FILE_TYPE = 2252,
};

} // namespace ui
