/*
 * Decides whether this process may read the disks it recovers from. The checks run in order: an
 * effective uid of 0, then both required capabilities in the CapEff mask read from
 * /proc/self/status, then a read-only open of every listed disk source.
 */
#include "platform/Rights.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {

bool ParseEffectiveCapabilities(const std::string& statusText, uint64_t& capabilities) {
    std::istringstream in(statusText);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test. The 7 characters of "CapEff:" are then cut off.
        if (line.rfind("CapEff:", 0) != 0) {
            continue;
        }
        std::string hex = line.substr(7);
        size_t first = hex.find_first_not_of(" \t");
        if (first == std::string::npos) {
            return false;
        }
        hex = hex.substr(first);
        // When only '\r' follows the leading blanks, last is npos and npos + 1 wraps to 0. The
        // string becomes empty and is rejected.
        size_t last = hex.find_last_not_of(" \t\r");
        hex = hex.substr(0, last + 1);
        // 64 bits are at most 16 hex digits. For "CapEff:\t0000000000020004" the value is 0x20004.
        if (hex.empty() || hex.size() > 16 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        capabilities = std::strtoull(hex.c_str(), nullptr, 16);
        return true;
    }
    return false;
}

bool HasRecoveryRights(const std::vector<std::string>& diskSources) {
    if (::geteuid() == 0) {
        return true;
    }
    std::ifstream status("/proc/self/status");
    std::stringstream text;
    text << status.rdbuf();
    uint64_t caps = 0;
    if (ParseEffectiveCapabilities(text.str(), caps)) {
        // Bits 2 and 17 give the mask 0x20004, and both bits must be set.
        const uint64_t needed = (1ull << kCapDacReadSearch) | (1ull << kCapSysRawio);
        if ((caps & needed) == needed) {
            return true;
        }
    }
    if (diskSources.empty()) {
        return false;
    }
    // A single source that cannot be opened gives false, even if the others open.
    for (const std::string& source : diskSources) {
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

} // namespace platform
