/*
 * Reads the mount table through libmount and derives drive letters from it. ReadMountTable gives
 * each mount the kernel name of its block device. CDriveLetterMap::Build turns the mounts into
 * three lookups: name to letter, letter to name and st_dev to letter. FromSystem feeds Build the
 * live table, sysfs slaves and the floppy nodes present. RebuildDriveLetters swaps the
 * process-wide map under a mutex and CurrentDriveLetters hands out copies, so readers never see a
 * half-built map.
 */
#include "platform/MountTable.h"

#include "platform/BlockDevice.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <libmount/libmount.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Depth limit for walking the devices below one lettered device.
constexpr int kMaxStackDepth = 16;

std::vector<std::string> SysSlaves(const std::string& name) {
    std::vector<std::string> out;
    if (name.empty() || name.find('/') != std::string::npos) {
        return out;
    }
    const std::string dirPath = "/sys/class/block/" + name + "/slaves";
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) {
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            out.push_back(n);
        }
    }
    ::closedir(dir);
    // Sorting fixes the order in which Build walks the slaves, since readdir order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

std::mutex g_mutex;
CDriveLetterMap g_current;

} // namespace

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> out;
    libmnt_table* table = mnt_new_table();
    if (table == nullptr) {
        return out;
    }
    // On a parse error the table is freed and an empty list is returned, never a partial one.
    if (mnt_table_parse_file(table, "/proc/self/mountinfo") != 0) {
        mnt_unref_table(table);
        return out;
    }
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it != nullptr && mnt_table_next_fs(table, it, &fs) == 0) {
        MountEntry e;
        if (const char* s = mnt_fs_get_source(fs)) {
            e.source = s;
        }
        if (const char* t = mnt_fs_get_target(fs)) {
            e.target = t;
        }
        if (const char* f = mnt_fs_get_fstype(fs)) {
            e.fsType = f;
        }
        e.devno = mnt_fs_get_devno(fs);
        // The device number of the mount is the block device itself for ordinary file
        // systems; btrfs and others report an anonymous number, so fall back to the source.
        if (major(e.devno) != 0) {
            // A zero major number marks an anonymous device, which is not looked up by number.
            e.blockName = NameFromDevNumber(e.devno);
        }
        if (e.blockName.empty() && e.source.rfind("/dev/", 0) == 0) {
            e.blockName = BlockDeviceName(e.source);
        }
        out.push_back(std::move(e));
    }
    mnt_free_iter(it);
    mnt_unref_table(table);
    return out;
}

CDriveLetterMap CDriveLetterMap::Build(const std::vector<MountEntry>& mounts, const SlavesFn& slavesOf,
                                       const std::vector<std::string>& floppies) {
    CDriveLetterMap map;
    auto assign = [&map](const std::string& name, char letter) {
        map.nameToLetter_[name] = letter;
        map.letterToName_[letter] = name;
    };
    // At most two floppies are lettered, A then B, in the order given.
    for (size_t i = 0; i < floppies.size() && i < 2; ++i) {
        assign(floppies[i], static_cast<char>('A' + i));
    }
    for (const auto& m : mounts) {
        // Only the first mount on "/" that has a block name gets C.
        if (m.target == "/" && !m.blockName.empty()) {
            assign(m.blockName, 'C');
            break;
        }
    }
    std::vector<const MountEntry*> sorted;
    for (const auto& m : mounts) {
        if (!m.blockName.empty()) {
            sorted.push_back(&m);
        }
    }
    // stable_sort keeps table order for equal mount points. Example: sda2 on "/", sda1 on "/boot"
    // and sdb1 on "/home" give C, D and E. A device mounted at several points keeps the letter of
    // its first point in this order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MountEntry* a, const MountEntry* b) { return a->target < b->target; });
    char next = 'D';
    for (const MountEntry* m : sorted) {
        if (map.nameToLetter_.count(m->blockName) != 0) {
            continue;
        }
        // Letters stop at Z, and the devices left over get none.
        if (next > 'Z') {
            break;
        }
        assign(m->blockName, next++);
    }
    // Every mount of a lettered device maps its st_dev, so LetterOfPath works through any of its
    // mount points.
    for (const auto& m : mounts) {
        auto found = map.nameToLetter_.find(m.blockName);
        if (!m.blockName.empty() && found != map.nameToLetter_.end()) {
            map.devnoToLetter_.emplace(m.devno, found->second);
        }
    }
    // A stacked device (dm, md) lends its letter to the devices below it, so the partition
    // under an encrypted or LVM root still shows as C:.
    if (slavesOf) {
        // Only devices lettered before this step are walked from. emplace keeps an existing
        // letter, so a device with its own letter, or one already reached from a top earlier in
        // name order, keeps that letter. letterToName_ and devnoToLetter_ are not touched, so
        // DevicePathOf still returns the top device.
        std::vector<std::pair<std::string, char>> lettered(map.nameToLetter_.begin(), map.nameToLetter_.end());
        for (const auto& [top, letter] : lettered) {
            std::set<std::string> visited {top};
            std::vector<std::pair<std::string, int>> stack {{top, 0}};
            while (!stack.empty()) {
                auto [name, depth] = stack.back();
                stack.pop_back();
                if (depth >= kMaxStackDepth) {
                    continue;
                }
                for (const auto& below : slavesOf(name)) {
                    if (!visited.insert(below).second) {
                        continue;
                    }
                    map.nameToLetter_.emplace(below, letter);
                    stack.emplace_back(below, depth + 1);
                }
            }
        }
    }
    return map;
}

CDriveLetterMap CDriveLetterMap::FromSystem() {
    std::vector<std::string> floppies;
    for (const char* fd : {"fd0", "fd1"}) {
        struct stat st {};
        if (::stat((std::string("/dev/") + fd).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            floppies.emplace_back(fd);
        }
    }
    return Build(ReadMountTable(), &SysSlaves, floppies);
}

char CDriveLetterMap::LetterOf(const std::string& blockName) const {
    auto it = nameToLetter_.find(blockName);
    return it == nameToLetter_.end() ? '\0' : it->second;
}

std::string CDriveLetterMap::DevicePathOf(char letter) const {
    if (letter >= 'a' && letter <= 'z') {
        // Lowercase letters are folded, so 'c' finds C.
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    auto it = letterToName_.find(letter);
    return it == letterToName_.end() ? std::string {} : "/dev/" + it->second;
}

char CDriveLetterMap::LetterOfPath(const std::string& path) const {
    // An empty path starts from ".". A failed stat drops the last component; a name with no slash
    // falls back to "." and the leading slash to "/". After 4096 failed tries the result is '\0'.
    std::string p = path.empty() ? std::string(".") : path;
    for (int guard = 0; guard < 4096; ++guard) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            // Only st_dev values recorded from the mount table match, so a path on an unlettered
            // device gives '\0'.
            auto it = devnoToLetter_.find(st.st_dev);
            return it == devnoToLetter_.end() ? '\0' : it->second;
        }
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (slash == 0) {
            p = "/";
        } else {
            p.resize(slash);
        }
    }
    return '\0';
}

void RebuildDriveLetters() {
    // The map is built before the lock is taken, so reading the mount table and sysfs does not
    // block readers.
    CDriveLetterMap map = CDriveLetterMap::FromSystem();
    std::lock_guard lock(g_mutex);
    g_current = std::move(map);
}

CDriveLetterMap CurrentDriveLetters() {
    std::lock_guard lock(g_mutex);
    return g_current;
}

void SetDriveLettersForTests(CDriveLetterMap map) {
    std::lock_guard lock(g_mutex);
    g_current = std::move(map);
}

} // namespace platform
