#pragma once
// The disk-source list: disk number N (0..31) is entry N of this list. By default it holds
// the whole-disk block devices of /sys/block; REKVORA_DISKS (':'-separated) or an explicit
// override (rekvora-cli --disk) replaces it.

#include <string>
#include <vector>

namespace platform {

constexpr int kMaxDisks = 32;

// Replaces the list for this process (an empty vector restores the default rules).
void SetDiskSourceOverride(std::vector<std::string> paths);

// The current list, at most kMaxDisks entries: the override, else REKVORA_DISKS, else the
// block devices of this machine.
std::vector<std::string> GetDiskSources();

// True when the list comes from an override or REKVORA_DISKS rather than from this machine's
// block devices (the front ends then check every source and name the ones they cannot use).
bool HasExplicitDiskSources();

// Path of disk number n, or an empty string when there is no such entry.
std::string GetDiskSourcePath(int diskNumber);

// Whole-disk block devices of /sys/block in natural name order (see DiskSources.cpp).
std::vector<std::string> EnumerateBlockDevices();

} // namespace platform
