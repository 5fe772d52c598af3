#pragma once
// The mount table (through libmount) and the drive letters that stand in for Windows drive
// letters on this system:
//   C:      the block device mounted on /;
//   D:..Z:  the other mounted block devices, in the order of their mount points, one letter
//           per device;
//   A:/B:   floppy devices (/dev/fd0, /dev/fd1) only.
// A mounted device-mapper or md device lends its letter to the partitions under it. Volume
// paths are /dev/<partition>.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct MountEntry {
    std::string source;     // as written in the table, e.g. /dev/sda1
    std::string target;     // mount point
    std::string fsType;     // e.g. ext4, vfat
    dev_t devno = 0;        // st_dev of files below the mount point
    std::string blockName;  // kernel name of the block device behind it, empty when none
};

// The current mount table of this process (/proc/self/mountinfo). Empty when unreadable.
std::vector<MountEntry> ReadMountTable();

class CDriveLetterMap {
public:
    using SlavesFn = std::function<std::vector<std::string>(const std::string& blockName)>;

    CDriveLetterMap() = default;

    // Letters for the given mounts. `slavesOf` lists the devices directly under a stacked
    // device (the /sys/class/block/<name>/slaves entries); `floppies` are the floppy device
    // names present, in order (fd0, fd1).
    static CDriveLetterMap Build(const std::vector<MountEntry>& mounts, const SlavesFn& slavesOf,
                                 const std::vector<std::string>& floppies);

    // The map of this machine now.
    static CDriveLetterMap FromSystem();

    // Letter of a block device by kernel name ('\0' when none).
    char LetterOf(const std::string& blockName) const;
    // Device path behind a letter ("/dev/sda1"), empty when the letter is not in use.
    std::string DevicePathOf(char letter) const;
    // Letter of the volume holding `path`: the st_dev of the nearest existing ancestor is
    // matched against the mount table. '\0' when none.
    char LetterOfPath(const std::string& path) const;

    const std::map<char, std::string>& Letters() const { return letterToName_; }

private:
    std::map<std::string, char> nameToLetter_;
    std::map<char, std::string> letterToName_;
    std::map<dev_t, char> devnoToLetter_;
};

// The process-wide map that the drive enumeration rebuilds; readers use Current().
void RebuildDriveLetters();
CDriveLetterMap CurrentDriveLetters();
// Tests: install a map as the current one.
void SetDriveLettersForTests(CDriveLetterMap map);

} // namespace platform
