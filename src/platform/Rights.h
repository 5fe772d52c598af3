#pragma once
// Whether this process may read the disks it is meant to recover from.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Capability bits of the effective set that raw disk reading needs.
constexpr int kCapDacReadSearch = 2;
constexpr int kCapSysRawio = 17;

// Parses the "CapEff:" line of a /proc/<pid>/status text; false when absent or malformed.
bool ParseEffectiveCapabilities(const std::string& statusText, uint64_t& capabilities);

// True when the process runs with effective uid 0, or holds both CAP_DAC_READ_SEARCH and
// CAP_SYS_RAWIO, or can open every one of `diskSources` read-only (image files, or membership
// of the disk group). An empty source list without the first two gives false.
bool HasRecoveryRights(const std::vector<std::string>& diskSources);

} // namespace platform
