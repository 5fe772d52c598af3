// Reading whole found files into memory: the bytes of the file's extents, the size cap, and the
// files that are never read (folders, encrypted files).
#include "recover/RecoveryReader.h"
#include "scan/CEngineFileProperties.h"
#include "scan/CMyFileProperties.h"
#include "scan/CRAWDataRunList.h"
#include "scan/FileTree.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

namespace {

struct Volume {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 512);
    TreeHandle root{MakeRootNode()};
    Volume() {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512 + 1);
        static_cast<CFileSystemNode*>(root.get())->SetVolumeInfo(0, 1);
    }
    CFileNode* File(uint64_t size, uint16_t attributes, int64_t firstSector, uint64_t sectors) {
        FileSummary s;
        s.name = u"f.bin";
        s.size = size;
        s.attributes = attributes;
        auto extents = std::make_unique<CRAWDataRunList>();
        extents->AppendExtent({firstSector, sectors});
        s.extents = std::move(extents);
        auto* node = new CFileNode(new CEngineFileProperties(std::move(s)));
        AddChild(root.get(), node);
        return node;
    }
};

TEST(RecoveryReader, ReadsTheFileBytesUpToTheCap) {
    struct Case {
        uint64_t size;
        uint16_t attributes;
        uint64_t cap;
        bool ok;
        size_t expectedSize;
    };
    const Case cases[] = {
        {1000, 0, 4096, true, 1000},                 // two sectors, cut to the size
        {1024, 0, 1024, true, 1024},                 // exactly at the cap
        {1025, 0, 1024, false, 0},                   // over the cap: nothing read
        {1000, kFileAttrEncrypted, 4096, false, 0},  // encrypted files are never read
        {0, 0, 4096, true, 0},                       // empty file
    };
    for (const Case& c : cases) {
        Volume v;
        CMemoryDev dev(v.bytes);
        CFileNode* node = v.File(c.size, c.attributes, 10, 3);
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(ReadFileToMemory(dev, *node, out, c.cap), c.ok) << c.size << " " << c.attributes;
        ASSERT_EQ(out.size(), c.expectedSize);
        if (!out.empty()) {
            EXPECT_EQ(out.front(), 11);
            EXPECT_EQ(out.back(), c.size > 512 ? 12 : 11);
        }
    }
}

TEST(RecoveryReader, FoldersAndUnreadableSectors) {
    Volume v;
    CMemoryDev dev(v.bytes);
    auto* folder = new CFileNode(CMyFileProperties::MakeFolder(u"dir"));
    AddChild(v.root.get(), folder);
    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadFileToMemory(dev, *folder, out, 1 << 20));

    dev.FailSector(21);
    CFileNode* node = v.File(3 * 512, 0, 20, 3);
    ASSERT_TRUE(ReadFileToMemory(dev, *node, out, 1 << 20));
    ASSERT_EQ(out.size(), 3u * 512);
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(out[512], 0); // the failed sector reads as zeros
    EXPECT_EQ(out[1024], 23);
}

TEST(RecoveryReader, LargeFileFromTwoExtentsIsByteExact) {
    // 6 MiB + 100 bytes in two extents, the second before the first on the device: large enough
    // for the buffer reserved whole and advised for huge pages.
    constexpr uint64_t kSectors = 12 * 1024 + 2;
    std::vector<uint8_t> bytes(kSectors * 512 + 512);
    uint32_t seed = 5;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    TreeHandle root{MakeRootNode()};
    static_cast<CFileSystemNode*>(root.get())->SetVolumeInfo(0, 1);
    const uint64_t size = 6 * 1024 * 1024 + 100;
    const uint64_t half = 6 * 1024;
    FileSummary s;
    s.name = u"big.bin";
    s.size = size;
    auto extents = std::make_unique<CRAWDataRunList>();
    extents->AppendExtent({static_cast<int64_t>(half + 1), half});
    extents->AppendExtent({1, half + 1});
    s.extents = std::move(extents);
    auto* node = new CFileNode(new CEngineFileProperties(std::move(s)));
    AddChild(root.get(), node);
    CMemoryDev dev(bytes);
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReadFileToMemory(dev, *node, out, size));
    ASSERT_EQ(out.size(), size);
    std::vector<uint8_t> expected(bytes.begin() + static_cast<std::ptrdiff_t>((half + 1) * 512),
                                  bytes.begin() + static_cast<std::ptrdiff_t>((2 * half + 1) * 512));
    expected.insert(expected.end(), bytes.begin() + 512,
                    bytes.begin() + 512 + static_cast<std::ptrdiff_t>(size - expected.size()));
    EXPECT_TRUE(out == expected);
    // One byte under the size: refused, nothing kept.
    EXPECT_FALSE(ReadFileToMemory(dev, *node, out, size - 1));
    EXPECT_TRUE(out.empty());
}

} // namespace
