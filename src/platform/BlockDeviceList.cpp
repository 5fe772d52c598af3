/*
 * Lists the disks offered as /dev paths. It reads /sys/block, skips excluded kinds and devices of
 * zero size, and sorts the kernel names in natural order before adding the /dev/ prefix.
 */
#include "platform/DiskSources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string_view>

namespace platform {

namespace {

// substr clamps when s is shorter than p, so the comparison never reads past s.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Devices that are not disks a person would recover from, or that are views of other disks.
bool IsExcluded(const std::string& name) {
    // These are prefixes, so "fd" removes fd0 and fd1 alike.
    static const char* const kPrefixes[] = {"ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (const char* p : kPrefixes) {
        if (StartsWith(name, p)) {
            return true;
        }
    }
    if (StartsWith(name, "loop")) {
        // An unbound loop device has no backing file.
        return ReadFirstLine("/sys/block/" + name + "/loop/backing_file").empty();
    }
    return false;
}

// Natural order: runs of digits compare by value, letters by length then text
// (sda < sdb < sdaa; loop2 < loop10).
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        size_t si = i, sj = j;
        // Each pass takes one run of digits or of non-digits from each string.
        while (i < a.size() && (std::isdigit(static_cast<unsigned char>(a[i])) != 0) == da) {
            ++i;
        }
        while (j < b.size() && (std::isdigit(static_cast<unsigned char>(b[j])) != 0) == db) {
            ++j;
        }
        std::string_view ra(a.data() + si, i - si), rb(b.data() + sj, j - sj);
        if (da && db) {
            // Leading zeros are dropped, so "007" equals "7"; an all-zero run becomes empty
            // through the min clamp.
            std::string_view ta = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
            std::string_view tb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
            if (ta.size() != tb.size()) {
                return ta.size() < tb.size();
            }
            if (ta != tb) {
                return ta < tb;
            }
        } else if (da != db) {
            // A digit run sorts before a letter run at the same place, so a1 < ab.
            return da; // digits before letters
        } else {
            // Letter runs compare by length first, which is why sdb sorts before sdaa.
            if (ra.size() != rb.size()) {
                return ra.size() < rb.size();
            }
            if (ra != rb) {
                return ra < rb;
            }
        }
    }
    // When one string runs out, the one with fewer characters left is less; equal leftovers give
    // false, which keeps the order strict.
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<std::string> EnumerateBlockDevices() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/sys/block");
    if (dir == nullptr) {
        return {};
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || IsExcluded(name)) {
            continue;
        }
        std::string size = ReadFirstLine("/sys/block/" + name + "/size");
        // A size that is missing, zero or not a number leaves the device out.
        if (size.empty() || std::strtoull(size.c_str(), nullptr, 10) == 0) {
            continue;
        }
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<std::string> paths;
    for (const auto& n : names) {
        paths.push_back("/dev/" + n);
    }
    return paths;
}

} // namespace platform
