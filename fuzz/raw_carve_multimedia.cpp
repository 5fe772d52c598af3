// Carving of the multimedia group: audio and video (MP3, MP4/MOV/3GP, AVI/WAV, ASF, MKV/WebM, OGG, FLV, SWF, MIDI, AMR, ...).
#include "RawCarveTarget.h"

REKVORA_RAW_CARVE_TARGET(raw::kGroupMultimedia)
