// The memory of unreadable sectors: each is logged once, remembered by where it lies on its
// disk. Two disks do not hide each other's sectors of the same number, a partition's sector
// number is not taken for its disk's, and a sector read through a partition, a cache or a
// dynamic volume and then through its disk is logged once, by its number on the disk.
#include "scan/ExtentReader.h"

#include "base/Log.h"
#include "storage/CMemoryDev.h"
#include "storage/CPartitionDevice.h"
#include "storage/DynamicVolumeDevices.h"
#include "storage/StorageDevCache.h"
#include "support/CaptureLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Reads one sector of `device` as the readers do (a failure is logged, zeros stand in).
void Read(IStorageDev& device, uint64_t sector) {
    uint8_t buffer[kSectorSize];
    EXPECT_FALSE(ReadSectorsOrZero(device, buffer, sector, 1)) << "sector " << sector << " should fail";
}

std::unique_ptr<CMemoryDev> Disk(std::initializer_list<uint64_t> failing) {
    auto disk = std::make_unique<CMemoryDev>(std::vector<uint8_t>(400 * kSectorSize));
    for (uint64_t s : failing) {
        disk->FailSector(s);
    }
    return disk;
}

struct Case {
    const char* name;
    std::function<void()> reads; // builds its own devices (new devices each time) and reads
    std::vector<std::pair<std::string, size_t>> expected; // log text -> times it appears
};

TEST(UnreadableSectorLog, EachSectorOnceByItsPlaceOnItsDisk) {
    const std::vector<Case> cases = {
        {"two disks, the same sector number",
         [] {
             auto a = Disk({7});
             auto b = Disk({7});
             Read(*a, 7);
             Read(*b, 7);
             Read(*a, 7);
         },
         {{"sector 7 unreadable", 2}}},
        {"a partition, then its disk at the same place",
         [] {
             auto disk = Disk({105});
             CPartitionDevice partition(disk.get(), 100, 50);
             Read(partition, 5);
             Read(*disk, 105);
         },
         {{"sector 105 unreadable", 1}, {"sector 5 unreadable", 0}}},
        {"a partition's sector number is not its disk's",
         [] {
             auto disk = Disk({5, 105});
             CPartitionDevice partition(disk.get(), 100, 50);
             Read(partition, 5);
             Read(*disk, 5);
         },
         {{"sector 105 unreadable", 1}, {"sector 5 unreadable", 1}}},
        {"two partitions of one disk",
         [] {
             auto disk = Disk({105, 205});
             CPartitionDevice first(disk.get(), 100, 50);
             CPartitionDevice second(disk.get(), 200, 50);
             Read(first, 5);
             Read(second, 5);
             Read(first, 5);
         },
         {{"sector 105 unreadable", 1}, {"sector 205 unreadable", 1}, {"sector 5 unreadable", 0}}},
        {"a read-ahead cache over a partition, then the disk",
         [] {
             auto disk = Disk({109});
             CPartitionDevice partition(disk.get(), 100, 50);
             StorageDevCache cache(partition);
             Read(cache, 9);
             Read(partition, 9);
             Read(*disk, 109);
         },
         {{"sector 109 unreadable", 1}, {"sector 9 unreadable", 0}}},
        {"a simple dynamic volume, then its disk",
         [] {
             auto disk = Disk({57});
             MemberExtent m;
             m.start = 50;
             m.size = 100;
             m.disk = disk.get();
             DynamicVolumeInfo info;
             info.size = 100;
             auto volume = CSimpleVolumeDevice::Create({m}, info);
             ASSERT_NE(volume, nullptr);
             Read(*volume, 7);
             Read(*disk, 57);
         },
         {{"sector 57 unreadable", 1}, {"sector 7 unreadable", 0}}},
    };
    static CaptureLog log; // outlives every late logger
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.text.clear();
        logging_internal::ResetForTests();
        logging_internal::InstallForTests(&log, 0);
        c.reads();
        logging_internal::ResetForTests();
        for (const auto& [needle, times] : c.expected) {
            EXPECT_EQ(Count(log.text, needle), times) << needle << "\n" << log.text;
        }
    }
}

} // namespace
