#pragma once
// Installs the NTFS, FAT and exFAT probes of volume identification (storage/VolumeProbes.h)
// and the other file-system hooks of the storage layer. The front ends call it once at start;
// further calls do nothing.

void RegisterFileSystemProbes();
