#pragma once
// The checks made before an image is written, as for a save destination: the folder exists
// and can be written (not mounted read-only, not a CD-ROM, by choice not a RAM disk), the image
// does not lie on the disk being imaged, the image and its map are not the source itself, and
// the free space holds what is still to be written.

#include "storage/IStorageDev.h"

#include <cstdint>
#include <string>

namespace imaging {

enum class DestinationProblem : int {
    kNone = 0,
    kNoFolder,     // the image's folder does not exist
    kNotWritable,  // the write test failed or the volume is mounted read-only
    kCdRom,
    kRamDisk,
    kOnSource,     // the folder lies on the disk being imaged
    kIsSource,     // the image or the map is the source (or the source's own map)
    kNoSpace,
};

struct DestinationCheck {
    DestinationProblem problem = DestinationProblem::kNone;
    uint64_t needed = 0;    // bytes still to be written
    uint64_t available = 0; // free bytes of the destination
    bool ok() const { return problem == DestinationProblem::kNone; }
};

// `sourcePath` is the medium being imaged: a block device (a disk or a partition) or an image
// file; `sourceBytes` its size.
DestinationCheck CheckImageDestination(const std::string& imagePath, const std::string& mapPath,
                                       const std::string& sourcePath, uint64_t sourceBytes, bool allowRamDisk);

// The whole disks (kernel names, e.g. "sda") that hold the block device `name` ("sda2",
// "dm-0", "nvme0n1p1"), through partitions and device-mapper or md members (sysfs "slaves").
std::string WholeDiskOf(const std::string& name);
bool BlockDeviceRestsOn(const std::string& name, const std::string& disk);

// The path of the medium a device reads (a disk, an image file, a volume device), followed
// down through partitions and other views of one device; empty when it has none.
std::string SourceMediumPath(IStorageDev& device);

// The English text of a problem (rekvora-cli; the window shows the same texts by string id).
const char* DestinationProblemText(DestinationProblem problem);

} // namespace imaging
