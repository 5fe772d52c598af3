/*
 * Checks how block devices get drive letters from a mount table. The device mounted at "/" takes
 * C, and other devices follow in mount-point order. A device mounted twice gets one letter, and
 * entries without a block name get none. Stacked devices pass their letter down to the devices
 * beneath them, and floppy names take A and B. Letters stop at Z. A path maps through the device
 * number of its nearest existing ancestor.
 */
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

using platform::CDriveLetterMap;
using platform::MountEntry;

// Mount: builds an entry whose source is "/dev/" plus the name. The device number defaults to 0
// where no path lookup is tested.
MountEntry Mount(const char* name, const char* target, dev_t devno = 0) {
    MountEntry m;
    m.blockName = name;
    m.source = std::string("/dev/") + name;
    m.target = target;
    m.devno = devno;
    return m;
}

TEST(DriveLetterMap, RootIsCOthersByMountPointOneLetterPerDevice) {
    std::vector<MountEntry> mounts = {
        Mount("sdb1", "/srv/data"),
        Mount("vda", "/"),
        Mount("sda1", "/boot"),
        Mount("sda2", "/boot/efi"),
        Mount("sdb1", "/mnt/again"), // the same device mounted twice keeps one letter
        Mount("", "/proc"),          // not backed by a block device
    };
    // vda at "/" takes C. The others follow by mount point: "/boot" gives sda1 D, "/boot/efi"
    // gives sda2 E, and sdb1 takes F and keeps it for "/mnt/again". "/proc" has no block name and
    // gets nothing.
    const auto map = CDriveLetterMap::Build(mounts, {}, {});
    EXPECT_EQ(map.LetterOf("vda"), 'C');
    EXPECT_EQ(map.LetterOf("sda1"), 'D');
    EXPECT_EQ(map.LetterOf("sda2"), 'E');
    EXPECT_EQ(map.LetterOf("sdb1"), 'F');
    EXPECT_EQ(map.LetterOf("sdc1"), '\0');
    // Four letters in all, C to F.
    EXPECT_EQ(map.Letters().size(), 4u);
    // Letter lookup ignores case, and an unassigned letter gives an empty path.
    EXPECT_EQ(map.DevicePathOf('f'), "/dev/sdb1");
    EXPECT_EQ(map.DevicePathOf('G'), "");
    EXPECT_EQ(map.LetterOf(""), '\0');
}

TEST(DriveLetterMap, StackedDevicesLendTheirLetterDownwards) {
    // / on LVM over dm-crypt over sda3; /home on md0 over sdb1 and sdc1; a loop in the slave
    // links must not hang the walk.
    const std::map<std::string, std::vector<std::string>> slaves = {
        {"dm-1", {"dm-0"}}, {"dm-0", {"sda3"}}, {"md0", {"sdb1", "sdc1"}}, {"sdc1", {"md0"}}};
    // Names without an entry have no slaves.
    auto slavesOf = [&](const std::string& n) {
        auto it = slaves.find(n);
        return it == slaves.end() ? std::vector<std::string> {} : it->second;
    };
    const auto map = CDriveLetterMap::Build({Mount("dm-1", "/"), Mount("md0", "/home")}, slavesOf, {});
    EXPECT_EQ(map.LetterOf("dm-1"), 'C');
    EXPECT_EQ(map.LetterOf("dm-0"), 'C');
    EXPECT_EQ(map.LetterOf("sda3"), 'C');
    EXPECT_EQ(map.LetterOf("sdb1"), 'D');
    EXPECT_EQ(map.LetterOf("sdc1"), 'D');
    // The letter resolves to the top mounted device, not to the devices beneath it.
    EXPECT_EQ(map.DevicePathOf('C'), "/dev/dm-1"); // the letter opens the mounted device
}

TEST(DriveLetterMap, FloppiesTakeAAndBAndLettersEndAtZ) {
    std::vector<MountEntry> mounts;
    for (int i = 0; i < 30; ++i) {
        char name[16], target[16];
        std::snprintf(name, sizeof name, "sd%c1", 'a' + i % 26);
        std::snprintf(target, sizeof target, "/m/%02d", i);
        mounts.push_back(Mount(name, target));
        // The index is appended to each name so that all 30 names differ. The "/m/NN" targets sort
        // in creation order.
        mounts.back().blockName += std::to_string(i);
    }
    // fd0 takes A and B stays empty. C stays reserved for a root mount even though none exists, so
    // mounts 0 to 22 take D to Z (3 + 22 = 25, the index of Z). Mount 23 finds no letter left,
    // which gives 1 + 23 = 24 letters.
    const auto map = CDriveLetterMap::Build(mounts, {}, {"fd0"});
    EXPECT_EQ(map.LetterOf("fd0"), 'A');
    EXPECT_EQ(map.DevicePathOf('B'), "");
    EXPECT_EQ(map.LetterOf(mounts[0].blockName), 'D');
    EXPECT_EQ(map.LetterOf(mounts[22].blockName), 'Z');
    EXPECT_EQ(map.LetterOf(mounts[23].blockName), '\0'); // no letters left
    EXPECT_EQ(map.Letters().size(), 1u + 23u);
}

TEST(DriveLetterMap, PathMapsThroughTheDeviceOfItsNearestExistingAncestor) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    // The entry carries the real device number of "/". The missing path below "/" therefore maps
    // through "/" to C, while a map without mounts gives no letter.
    const auto map = CDriveLetterMap::Build({Mount("rootdev", "/", st.st_dev)}, {}, {});
    EXPECT_EQ(map.LetterOfPath("/"), 'C');
    EXPECT_EQ(map.LetterOfPath("/no/such/folder/below/root"), 'C');
    const auto empty = CDriveLetterMap::Build({}, {}, {});
    EXPECT_EQ(empty.LetterOfPath("/"), '\0');
}

TEST(DriveLetterMap, ThisMachineRootHasC) {
    const auto mounts = platform::ReadMountTable();
    ASSERT_FALSE(mounts.empty());
    bool rootOnBlock = false;
    for (const auto& m : mounts) {
        rootOnBlock |= m.target == "/" && !m.blockName.empty();
    }
    // Inside containers the root is often not a block device, and then no C can be expected.
    if (!rootOnBlock) {
        GTEST_SKIP() << "the root file system is not on a block device here";
    }
    const auto map = CDriveLetterMap::FromSystem();
    EXPECT_EQ(map.LetterOfPath("/"), 'C');
    EXPECT_FALSE(map.DevicePathOf('C').empty());
}

} // namespace
