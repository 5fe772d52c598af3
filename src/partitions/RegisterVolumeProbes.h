#pragma once
// Installs the NTFS, FAT and exFAT probes of volume identification (storage/VolumeProbes.h)
// and the other file-system hooks of the storage layer. Both programs (rekvora and
// rekvora-cli) call it first thing in main(); further calls do nothing.

void RegisterFileSystemProbes();
