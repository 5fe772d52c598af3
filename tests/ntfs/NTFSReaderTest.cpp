// Compressed data through 16-cluster units and LZNT1 chunks.
#include "NtfsTestImage.h"
#include "ntfs/NTFSFileReader.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "storage/CMemoryDev.h"

#include <gtest/gtest.h>

using namespace ntfstest;

namespace {

// Tests reading of compressed NTFS data. ReadCompressedData walks a data run list in 16-cluster
// compression units over an in-memory disk and writes the result to a memory sink.
// Lznt1DecompressChunk expands a single LZNT1 chunk body. In these tests a unit with fewer than 16
// allocated clusters is decompressed chunk by chunk, a fully sparse unit gives zeros and a fully
// allocated unit is copied as stored. kSpc counts 512-byte sectors, so 8 gives 4096-byte clusters,
// and kUnitBytes is one unit of 65536 bytes.
constexpr uint32_t kSpc = 8; // 4 KiB clusters
constexpr uint64_t kUnitBytes = 16 * 4096;

// One compressed chunk standing for `count` copies of `c` (count 4..4098): a literal, then one
// back-reference of count - 1 bytes at offset 1.
Bytes RunChunk(uint8_t c, size_t count) {
    // At output position 1 a token keeps 12 bits for the length and its high 4 bits for the offset
    // minus 1, and the length is the field plus 3. With offset 1 the high bits are zero, so the
    // field is count - 4 and the reference copies count - 1 bytes after the literal. For example,
    // count 100 gives token 96 and 99 copied bytes.
    const uint16_t token = uint16_t(count - 1 - 3); // offset 1 -> high bits 0
    // Flag byte 0x02 marks the first item as a literal and the second as a reference; the token
    // follows in little-endian order.
    Bytes data{0x02, c, uint8_t(token), uint8_t(token >> 8)};
    Bytes chunk(2);
    // The header's low 12 bits hold the whole chunk length minus 3, here 4 data bytes + 2 header
    // bytes - 3 = 3, and 0xB000 supplies the high bits that mark the chunk as compressed.
    Put16(chunk, 0, 0xB000 | (data.size() + 2 - 3));
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

// Holds a zeroed 64-cluster disk and the run list a test fills. Each Read builds a fresh device
// over the disk, so edits made to disk between reads are seen.
struct Fixture {
    Bytes disk = Bytes(64 * 4096, 0);
    CNoneResidentNTFSDataRunList list;
    std::vector<uint8_t> Read(uint64_t size, int* result = nullptr, uint32_t spc = kSpc) {
        CMemoryDev dev(disk);
        // No callback is passed, and spc can be overridden to test other cluster sizes.
        ExtentReadContext ctx{nullptr, &dev, 0, spc};
        CMemorySink sink(1u << 24);
        // The sink's data is returned even when ReadCompressedData fails, and result receives the
        // code only when a pointer is passed.
        const int r = ReadCompressedData(list, ctx, sink, size);
        if (result != nullptr) *result = r;
        return sink.Data();
    }
};

TEST(NTFSCompressed, StoredClustersThenSparseAreDecompressed) {
    Fixture f;
    Bytes stored;
    for (int i = 0; i < 16; ++i) {
        Bytes c = RunChunk(uint8_t('a' + i), 4096);
        stored.insert(stored.end(), c.begin(), c.end());
    }
    std::memcpy(f.disk.data() + 10 * 4096, stored.data(), stored.size());
    // Sixteen 6-byte chunks, 96 bytes in all, fit inside the first of the 4 allocated clusters.
    // The 12 sparse clusters that follow make this 16-cluster unit count as compressed.
    f.list.AppendExtent({10, 4});
    f.list.AppendExtent({-1, 12});
    int result = -1;
    auto out = f.Read(kUnitBytes, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(out.size(), kUnitBytes);
    // Each chunk fills exactly one 4096-byte block, so block i starts and ends with the letter 'a'
    // + i.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i * 4096], 'a' + i);
        EXPECT_EQ(out[i * 4096 + 4095], 'a' + i);
    }
}

TEST(NTFSCompressed, ShortChunksAndAnEarlyEndLeaveZerosInTheirPlace) {
    Fixture f;
    // This chunk expands to only 100 bytes, so the remaining 3996 bytes of its block stay zero
    // while the next chunk still starts at 4096.
    Bytes stored = RunChunk('x', 100);
    Bytes second = RunChunk('y', 4096);
    stored.insert(stored.end(), second.begin(), second.end());
    std::memcpy(f.disk.data() + 10 * 4096, stored.data(), stored.size());
    f.list.AppendExtent({10, 1});
    f.list.AppendExtent({-1, 15});
    f.list.AppendExtent({20, 16}); // a second unit, stored as is
    std::memset(f.disk.data() + 20 * 4096, 'S', 16 * 4096);
    // Asking for 10 bytes less than two units shows that the last unit is cut to the requested
    // size.
    auto out = f.Read(2 * kUnitBytes - 10);
    ASSERT_EQ(out.size(), 2 * kUnitBytes - 10);
    EXPECT_EQ(out[99], 'x');
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(out[4096], 'y');
    EXPECT_EQ(out[8191], 'y');
    // Nothing follows the two chunks on the disk because the rest of cluster 10 is zero, and the
    // unit's bytes from 8192 on come out as zeros.
    EXPECT_EQ(out[8192], 0);
    EXPECT_EQ(out[kUnitBytes - 1], 0);
    EXPECT_EQ(out[kUnitBytes], 'S');
    EXPECT_EQ(out.back(), 'S');
}

TEST(NTFSCompressed, SparseUnitIsZerosAndStoredUnitIsCopied) {
    Fixture f;
    // uint8_t(i * 13) wraps modulo 256 and gives neighbouring bytes different values, so any shift
    // in the copy would fail the equal check.
    for (size_t i = 0; i < 16 * 4096; ++i) f.disk[30 * 4096 + i] = uint8_t(i * 13);
    f.list.AppendExtent({-1, 16});
    f.list.AppendExtent({30, 16});
    auto out = f.Read(2 * kUnitBytes);
    ASSERT_EQ(out.size(), 2 * kUnitBytes);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kUnitBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + kUnitBytes, out.end(), f.disk.begin() + 30 * 4096));
}

TEST(NTFSCompressed, LargeClustersFailAndCallbacksStop) {
    Fixture f;
    f.list.AppendExtent({-1, 16});
    int result = -1;
    // With spc 128 a cluster is 64 KiB, and ReadCompressedData returns code 1 even though the only
    // run is sparse.
    f.Read(100, &result, 128);
    EXPECT_EQ(result, 1);

    // Stop cancels through CheckCancel when cancelAt is 0 and through OnBytesWritten when it is 1;
    // every other hook lets the read go on.
    struct Stop : IFileRecoverCallback {
        int cancelAt;
        explicit Stop(int c) : cancelAt(c) {}
        void BeginRecovery(uint32_t, uint64_t) override {}
        int OnFileDone(uint32_t) override { return 0; }
        int OnBytesWritten(uint64_t) override { return cancelAt == 1 ? -1 : 0; }
        int OnBytesRetracted(uint32_t) override { return 0; }
        int OnFileBegin(const std::u16string&) override { return 0; }
        int CheckCancel() override { return cancelAt == 0 ? -1 : 0; }
    };
    CMemoryDev dev(f.disk);
    for (int at : {0, 1}) {
        Stop stop(at);
        ExtentReadContext ctx{&stop, &dev, 0, kSpc};
        CMemorySink sink(1u << 20);
        // A cancel from CheckCancel gives 1 and a refusal from OnBytesWritten gives 2, so the two
        // stop paths stay distinguishable.
        EXPECT_EQ(ReadCompressedData(f.list, ctx, sink, 1000), at == 0 ? 1 : 2) << at;
    }
}

TEST(NTFSLznt1, BackReferenceBeforeTheStartGivesZeros) {
    // First item is a reference (offset 1, length 3) with nothing before it; then 'k'.
    Bytes data{0x01, 0x00, 0x00, 'k'};
    std::vector<uint8_t> out;
    // The reference at position 0 has no earlier output to copy, and the decoder writes zeros for
    // it instead of failing.
    Lznt1DecompressChunk(data.data(), data.size(), out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 'k'}));
    // The split of length and offset bits moves with the position: at position 17 (p - 1 = 16
    // must be halved once) a token 0x1003 means offset 1 + (0x1003 >> 11) = 3, length 3 + 3 = 6.
    Bytes d2{0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
             0x02, 'q', 0x03, 0x10};
    // out is reused here, and the size check shows that this call replaces what the first call
    // left. Counting back 3 from position 17 reaches 'o', and because the 6-byte copy overlaps its
    // own output it repeats "opq" twice.
    Lznt1DecompressChunk(d2.data(), d2.size(), out);
    ASSERT_EQ(out.size(), 17u + 6u);
    EXPECT_EQ(std::string(out.begin() + 17, out.end()), "opqopq");
}

} // namespace
