// Carving of the databases group: databases (MDB, ADP).
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupDatabases)
