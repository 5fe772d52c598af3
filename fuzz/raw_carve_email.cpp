// Carving of the email group: mail stores (PST, DBX).
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupEmail)
