// Carving of the documents group: OLE compound files (DOC, XLS, PPT, VSD, PUB, MPP), PDF, RTF,
// HTML, CHM, OneNote and DjVu.
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupDocuments)
