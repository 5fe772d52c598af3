// Damaged volumes: fixture images with random bytes overwritten in their boot sectors, FATs
// and directories. Every build must end (gtest's timeout catches a hang) without a crash, and
// every extent of every file must lie inside the device's data area.

#include "FATTestSupport.h"

#include "fat/FATDirectoryBuild.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace fattest;

std::vector<uint8_t> ReadPrefix(const std::string& path, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data(maxBytes);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(maxBytes));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

// Checks that the tree is finite and its extents stay below `limit` units.
void CheckTree(CFileNode* root, uint64_t limit) {
    size_t nodes = 0;
    WalkDepthFirst(root, [&](CFileNode* n) {
        ++nodes;
        const IDataRunList* runs = n->GetFoundFile() != nullptr ? n->GetFoundFile()->GetDataRunList() : nullptr;
        for (size_t i = 0; runs != nullptr && i < runs->GetCount(); ++i) {
            EXPECT_GE(runs->At(i).start, 0);
            EXPECT_LE(static_cast<uint64_t>(runs->At(i).start) + runs->At(i).length, limit);
        }
        return nodes < 200000;
    });
    EXPECT_LT(nodes, 200000u);
}

struct MutationCase {
    const char* image;
    FileSystemKind kind;
    size_t prefixBytes; // bytes of the image used as the device
    // Mutations fall into [hotBegin, hotEnd) three times in four, else into [0, wideEnd).
    size_t hotBegin;
    size_t hotEnd;
    size_t wideEnd;
};

class FATMutation : public ::testing::TestWithParam<MutationCase> {};

TEST_P(FATMutation, DamagedVolumesEndWithoutCrashOrRunaway) {
    const MutationCase& c = GetParam();
    const std::string dir = FixtureDir();
    if (dir.empty() || !std::filesystem::exists(dir + "/" + c.image)) {
        REKVORA_FIXTURE_MISSING(std::string(c.image) + " not made");
    }
    const std::vector<uint8_t> original = ReadPrefix(dir + "/" + c.image, c.prefixBytes);
    ASSERT_GE(original.size(), c.wideEnd);
    ASSERT_GE(original.size(), c.hotEnd);
    std::mt19937 rng(20261213);
    int built = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = original;
        const int flips = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < flips; ++k) {
            const bool wide = rng() % 4 == 0;
            const size_t at = wide ? rng() % c.wideEnd : c.hotBegin + rng() % (c.hotEnd - c.hotBegin);
            bytes[at] = static_cast<uint8_t>(rng());
        }
        CMemoryDev dev(std::move(bytes), kDevVolume);
        const VolumeTree owner = c.kind == FileSystemKind::exFAT
                                     ? fat::BuildDeletedExFATTree(nullptr, dev, 0)
                                     : fat::BuildDeletedFATTree(nullptr, dev, 0, c.kind, ScanOptions{});
        CFileSystemNode* root = owner.get();
        if (root == nullptr) {
            continue;
        }
        ++built;
        // Units are clusters of at least one sector: none may start past the device.
        CheckTree(root, dev.GetSectorCount());
    }
    RecordProperty("built", built);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FATMutation,
                         // FAT: boot sector, FATs and root. exFAT (FAT at sector 2048, heap at
                         // 4096 as mkfs.exfat lays out 64 MiB): FAT and the first directory
                         // clusters; the checksummed boot region only through the wide range.
                         ::testing::Values(MutationCase{"fat12.img", FileSystemKind::FAT12, 1474560,
                                                        0, 64 * 1024, 200 * 1024},
                                           MutationCase{"fat16.img", FileSystemKind::FAT16, 4 << 20,
                                                        0, 64 * 1024, 512 * 1024},
                                           MutationCase{"exfat.img", FileSystemKind::exFAT, 8 << 20,
                                                        2048 * 512, 4096 * 512 + 256 * 1024,
                                                        8 << 20}),
                         [](const ::testing::TestParamInfo<MutationCase>& p) {
                             return std::string(p.param.image).substr(0, 5);
                         });

} // namespace
