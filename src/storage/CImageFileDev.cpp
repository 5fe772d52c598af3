/*
 * Reads sectors from a read-only image file through one descriptor opened at construction. The
 * sector count is fixed then; reads are shortened at the end and succeed only when every requested
 * byte arrives.
 */
#include "storage/CImageFileDev.h"

#include "platform/BlockDevice.h"

#include <fcntl.h>
#include <unistd.h>

CImageFileDev::CImageFileDev(const std::string& path, int deviceType) : path_(path), deviceType_(deviceType) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t length = 0;
    if (fd_ >= 0 && platform::FdLength(fd_, length)) {
        sectorCount_ = length / kSectorSize;
    }
}

CImageFileDev::~CImageFileDev() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CImageFileDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (fd_ < 0 || buffer == nullptr || first >= sectorCount_) {
        return false;
    }
    // Example: with 10 sectors, first 8 and count 5, count becomes 2.
    if (count > sectorCount_ - first) {
        count = sectorCount_ - first;
    }
    const int64_t got = platform::PreadFull(fd_, buffer, count * kSectorSize, first * kSectorSize);
    return got >= 0 && static_cast<uint64_t>(got) == count * kSectorSize;
}
