#pragma once
// The volume registry of the engine: every file system and volume manager the engine reads adds
// its probe or its volume-manager step here, and nowhere else. Each front end makes one at
// start-up and passes it to the drive lists.

#include "storage/VolumeRegistry.h"

VolumeRegistry MakeVolumeRegistry();
