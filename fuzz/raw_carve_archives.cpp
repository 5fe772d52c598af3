// Carving of the archives group: archives (ZIP, RAR, 7z, CAB, GZ, TAR).
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupArchives)
