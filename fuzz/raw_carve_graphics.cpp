// Carving of the graphics group: pictures and drawings (JPEG, PNG, GIF, BMP, TIFF and camera
// raw, PSD, ICO, EMF, EPS, DWG, DXF, CorelDRAW, ...).
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupGraphics)
