// Dynamic-disk volumes: the database fields and records, crafted disk groups of every layout,
// hostile databases, and the sector mapping of every layout with missing and failing members.
// The Windows-made disk group is read in tests/partitions (it needs the file-system probes).

#include "storage/DynamicVolumes.h"
#include "FakeRawDevice.h"
#include "storage/CDiskDev.h"
#include "storage/CMemoryDev.h"
#include "storage/LdmDatabase.h"
#include "storage/VolumeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Crafted database bytes -------------------------------------------------------------------

void PutBe(Bytes& b, size_t offset, uint64_t value, size_t width) {
    // Writes the low width bytes of value most significant first and drops higher bytes. For
    // example, 0x0102 with width 2 gives 01 02, and with width 1 gives 02.
    for (size_t i = 0; i < width; ++i) {
        b[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// Grows the buffer first, then writes at the new tail.
void AppendBe(Bytes& b, uint64_t value, size_t width) {
    b.resize(b.size() + width);
    PutBe(b, b.size() - width, value, width);
}

// Encodes a variable-length number as a length byte, then the value big-endian with no leading
// zero bytes. 0x042B gives {2, 0x04, 0x2B}, and zero still takes one digit, {1, 0}.
Bytes Num(uint64_t v) {
    Bytes digits;
    do {
        digits.insert(digits.begin(), static_cast<uint8_t>(v));
        v >>= 8;
    } while (v != 0);
    digits.insert(digits.begin(), static_cast<uint8_t>(digits.size()));
    return digits;
}

// Encodes text as a length byte followed by the unterminated characters. The length is one byte,
// and every string passed here is short.
Bytes Txt(const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = static_cast<uint8_t>(s.size());
    std::transform(s.begin(), s.end(), b.begin() + 1, [](char c) { return static_cast<uint8_t>(c); });
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// One database record: its type code, the flags byte written into the block header, and the
// payload.
struct Record {
    uint8_t type;
    uint8_t flags;
    Bytes data;
};

// The VBLK blocks of one record: a first block and as many continuation blocks as it needs.
std::vector<Bytes> Blocks(uint32_t group, const Record& r, int countOverride = -1) {
    // The first block carries up to 104 payload bytes at offset 24, and each continuation block up
    // to 112 at offset 16. So more is the ceiling of (size - 104) / 112: 256 bytes need (152 +
    // 111) / 112 = 2 continuation blocks. A count override writes a wrong block count while still
    // emitting every block the length needs.
    const size_t more = r.data.size() > 104 ? (r.data.size() - 104 + 111) / 112 : 0;
    const uint16_t count = countOverride >= 0 ? static_cast<uint16_t>(countOverride) : static_cast<uint16_t>(1 + more);
    std::vector<Bytes> blocks;
    Bytes first(128, 0);
    std::memcpy(first.data(), "VBLK", 4);
    // Header fields, all big-endian: group at offset 8 (4 bytes), block number at 12 (left 0 in
    // the first block), block count at 14, flags at 0x12, type at 0x13 and payload length at 0x14.
    PutBe(first, 8, group, 4);
    PutBe(first, 14, count, 2);
    first[0x12] = r.flags;
    first[0x13] = r.type;
    PutBe(first, 0x14, r.data.size(), 4);
    std::copy_n(r.data.begin(), std::min<size_t>(104, r.data.size()), first.begin() + 24);
    blocks.push_back(first);
    for (size_t k = 1; k <= more; ++k) {
        Bytes b(128, 0);
        std::memcpy(b.data(), "VBLK", 4);
        PutBe(b, 8, group, 4);
        // Continuation blocks are numbered from 1 and repeat the first block's group and count, so
        // they can be matched whatever their order in the area.
        PutBe(b, 12, k, 2);
        PutBe(b, 14, count, 2);
        // from is where this block's slice of the payload begins; the last block takes the
        // remainder and its tail stays zero.
        const size_t from = 104 + (k - 1) * 112;
        std::copy_n(r.data.begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(112, r.data.size() - from),
                    b.begin() + 16);
        blocks.push_back(b);
    }
    return blocks;
}

// Lays blocks back to back, 128 bytes each, as they sit in the database area.
Bytes Area(const std::vector<Bytes>& blocks) {
    Bytes area;
    for (const Bytes& b : blocks) {
        area.insert(area.end(), b.begin(), b.end());
    }
    return area;
}

// The GUID bytes derive from the id, so each volume's GUID differs. volumeType 4 is paired with
// the text raid5 and the others with gen. The byte 0x07 near the end is the partition type that
// the checks below expect to map to NTFS.
Record VolumeRecord(uint64_t id, const std::string& name, uint8_t volumeType, uint64_t components, uint64_t size) {
    Bytes state = Zeros(14);
    std::memcpy(state.data(), "ACTIVE", 6);
    Bytes guid(16);
    for (size_t i = 0; i < guid.size(); ++i) {
        guid[i] = static_cast<uint8_t>(id + i);
    }
    return {ldm::kRecordVolume, 0,
            Cat({Num(id), Txt(name), Txt(volumeType == 4 ? "raid5" : "gen"), Zeros(1), state, Bytes {volumeType, 1, 0},
                 Zeros(3), Bytes {0x11}, Num(components), Zeros(16), Num(size), Zeros(4), Bytes {0x07}, guid})};
}

// In the cases below the type byte picks the layout: 2 for simple, spanned and mirror sides, 1 for
// striped, 3 for RAID-5. children is the number of partitions and parent is the volume id.
Record ComponentRecord(uint64_t id, uint8_t type, uint64_t children, uint64_t parent) {
    return {ldm::kRecordComponent, 0,
            Cat({Num(id), Txt("Comp"), Txt("ACTIVE"), Bytes {type}, Zeros(4), Num(children), Zeros(16), Num(parent)})};
}

// start and volumeOffset are fixed 8-byte big-endian fields, unlike the variable-length numbers
// after them. parent is the component id, disk is the disk record id (100 + index, from WithDisks)
// and column is the position in a stripe row.
Record PartitionRecord(uint64_t id, uint64_t start, uint64_t volumeOffset, uint64_t size, uint64_t parent,
                       uint64_t disk, uint64_t column) {
    Bytes fixed;
    AppendBe(fixed, start, 8);
    AppendBe(fixed, volumeOffset, 8);
    return {ldm::kRecordPartition, 0x08,
            Cat({Num(id), Txt("Part"), Zeros(12), fixed, Num(size), Num(parent), Num(disk), Num(column)})};
}

// The GUID text is the same GuidOf string that DynamicDiskBytes writes into the matching disk's
// PRIVHEAD.
Record DiskRecord(uint64_t id, const std::string& guid) {
    return {ldm::kRecordDisk, 0, Cat({Num(id), Txt("Disk"), Txt(guid), Txt("SCSI\\DISK&VEN_TEST&PROD_TEST")})};
}

// A crafted disk has 4096 sectors. Partition starts are counted from the logical start 63, and the
// database area begins at sector 3072.
constexpr uint64_t kDiskSectors = 4096;
constexpr uint64_t kLogicalStart = 63;
constexpr uint64_t kConfigStart = 3072;

// The result differs only in the last digit of its first group; indexes 0 to 9 keep the
// 36-character GUID form.
std::string GuidOf(int disk) { return "0000000" + std::to_string(disk) + "-1111-2222-3333-444444444444"; }

// A dynamic disk in memory: MBR entry of type 0x42, PRIVHEAD at sector 6, the database at the
// configuration start. Data sectors carry (disk, sector) tags in their first bytes.
Bytes DynamicDiskBytes(int index, const std::vector<Record>& records, uint64_t sectors = kDiskSectors) {
    // Tags every sector before the database with (index << 32) | sector, big-endian in its first 8
    // bytes, so any read can be traced to its disk and sector. Sectors 0 and 6 are then cleared
    // and rewritten.
    Bytes bytes(sectors * kSectorSize, 0);
    for (uint64_t s = 0; s < kConfigStart; ++s) {
        PutBe(bytes, s * kSectorSize, (uint64_t(index) << 32) | s, 8);
    }
    std::fill_n(bytes.begin(), kSectorSize, 0);
    bytes[446 + 4] = 0x42;
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    uint8_t* head = bytes.data() + 6 * kSectorSize;
    std::fill_n(head, kSectorSize, 0);
    std::memcpy(head, "PRIVHEAD", 8);
    const std::string guid = GuidOf(index);
    std::memcpy(head + 0x30, guid.data(), guid.size());
    std::memcpy(head + 0xF0, "TestGroup", 9);
    // fields is indexed by PRIVHEAD offsets, so the two 8-byte values land at 0x11B (logical
    // start) and 0x12B (configuration start). The range 0x11B to 0x13B is then copied into the
    // header.
    Bytes fields(0x140, 0);
    PutBe(fields, 0x11B, kLogicalStart, 8);
    PutBe(fields, 0x12B, kConfigStart, 8);
    std::copy(fields.begin() + 0x11B, fields.begin() + 0x13B, head + 0x11B);
    std::vector<Bytes> blocks;
    // Each record gets its own group number, from 10 upward, shared by all of its blocks.
    uint32_t group = 10;
    for (const Record& r : records) {
        for (const Bytes& b : Blocks(group++, r)) {
            blocks.push_back(b);
        }
    }
    const Bytes area = Area(blocks);
    // The VBLK area starts 17 sectors into the configuration, leaving 1007 sectors before the disk
    // end: room for 4028 blocks of 128 bytes.
    std::copy(area.begin(), area.end(), bytes.begin() + static_cast<std::ptrdiff_t>((kConfigStart + 17) * kSectorSize));
    return bytes;
}

std::unique_ptr<CMemoryDev> DynamicDisk(int index, const std::vector<Record>& records) {
    return std::make_unique<CMemoryDev>(DynamicDiskBytes(index, records));
}

// Reads the first 8 bytes big-endian, the inverse of the tag written by PutBe with width 8.
uint64_t TagAt(const uint8_t* sector) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | sector[i];
    }
    return v;
}

// ---- Variable-length fields --------------------------------------------------------------------

TEST(LdmRecordReader, VariableLengthNumbersAndTexts) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool isText;
        uint64_t number;
        std::string text;
        size_t consumed;
    };
    // Invalid numbers (length 0, over 64, or running beyond the data) give kBadNumber, and text
    // running past the data comes back empty. Each of these consumes only the length byte and
    // leaves ok() true; only the valid cases move past their payload.
    const Case cases[] = {
        {"two-byte number", {2, 0x04, 0x2B, 0xEE}, false, 0x042B, "", 3},
        {"eight-byte number", {8, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0x0102030405060708, "", 9},
        {"zero length", {0, 5, 5}, false, ldm::kBadNumber, "", 1},
        {"length above 64", {65, 1, 2}, false, ldm::kBadNumber, "", 1},
        {"length beyond the data", {4, 1, 2}, false, ldm::kBadNumber, "", 1},
        {"text", {3, 'g', 'e', 'n', 9}, true, 0, "gen", 4},
        {"empty text", {0, 'x'}, true, 0, "", 1},
        {"text beyond the data", {5, 'a', 'b'}, true, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ldm::RecordReader r(c.bytes);
        if (c.isText) {
            EXPECT_EQ(r.Text(), c.text);
        } else {
            EXPECT_EQ(r.Number(), c.number);
        }
        EXPECT_EQ(r.Position(), c.consumed);
        EXPECT_TRUE(r.ok());
    }
    // A fixed-size field past the end makes the record corrupt; nothing is read beyond.
    const Bytes shortData {1, 2, 3};
    // Skipping 2 of 3 bytes leaves 1 byte where Be64 needs 8. It returns 0 and marks the reader
    // failed, after which even Number returns kBadNumber.
    ldm::RecordReader r(shortData);
    r.Skip(2);
    EXPECT_EQ(r.Be64(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.Number(), ldm::kBadNumber);
}

// ---- Records over several blocks ---------------------------------------------------------------

TEST(LdmVblk, RecordsOverContinuationBlocks) {
    // i * 7 + 1 takes each of the 256 byte values once, so any slice placed wrong changes the
    // reassembled payload.
    Bytes payload(256);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const Record r {ldm::kRecordDisk, 0, payload};
    const auto all = Blocks(5, r); // 104 + 112 + 40 bytes: three blocks
    ASSERT_EQ(all.size(), 3u);
    // A block with the signature but an all-zero header, placed among the record's blocks in the
    // first case.
    Bytes freeBlock(128, 0);
    std::memcpy(freeBlock.data(), "VBLK", 4);
    // A second record of 150 bytes in group 6, two blocks long, interleaved with group 5's blocks.
    const auto foreign = Blocks(6, {ldm::kRecordDisk, 0, Bytes(150, 0xAB)});

    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        bool kept;
    };
    // Group 5 is kept only when all of its blocks are present, in any order. Counts of 2 and 1 are
    // below the three blocks that the 256-byte length needs, so the record is rejected even though
    // the blocks carry its data.
    const Case cases[] = {
        {"blocks out of order among others", {all[2], freeBlock, foreign[0], all[0], foreign[1], all[1]}, true},
        {"last block missing", {all[0], all[1], foreign[0], foreign[1]}, false},
        {"middle block missing", {all[0], all[2]}, false},
        {"count below the length", Blocks(5, r, 2), false},
        {"one block shorter than its length", Blocks(5, r, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = ldm::CollectVblkRecords(Area(c.blocks));
        const auto it = std::find_if(records.begin(), records.end(), [](const ldm::VblkRecord& v) { return v.group == 5; });
        ASSERT_EQ(it != records.end(), c.kept);
        if (c.kept) {
            EXPECT_EQ(it->data, payload);
            EXPECT_EQ(it->blockCount, 3);
        }
    }
}

// ---- Crafted disk groups ------------------------------------------------------------------------

struct Group {
    std::vector<std::unique_ptr<CMemoryDev>> disks;
    // Hands out non-owning pointers; the Group keeps the devices alive while they are used.
    std::vector<IStorageDev*> Devices() const {
        std::vector<IStorageDev*> out;
        for (const auto& d : disks) {
            out.push_back(d.get());
        }
        return out;
    }
};

// Every disk of the group carries the same database.
Group MakeGroup(int diskCount, const std::vector<Record>& records) {
    // Disk i gets tag index i and GUID GuidOf(i), all carrying the same records.
    Group g;
    for (int i = 0; i < diskCount; ++i) {
        g.disks.push_back(DynamicDisk(i, records));
    }
    return g;
}

// Adds one disk record per disk with ids 100, 101 and so on, the ids that the partition records
// name.
std::vector<Record> WithDisks(std::vector<Record> records, int diskCount) {
    for (int i = 0; i < diskCount; ++i) {
        records.push_back(DiskRecord(100 + i, GuidOf(i)));
    }
    return records;
}

TEST(DynamicVolumes, CraftedLayoutsAreBuiltOnceFromEveryDisk) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        const char16_t* kind;
        uint64_t size;
        size_t members;
    };
    // Sizes follow the layouts: spanned is 600 + 300, striped 2 x 256, RAID-5 is 3 x 384 less one
    // column of parity (768), and a mirror is the size of one side. A 100000-sector partition
    // cannot fit a 4096-sector disk, yet the volume is still built with the record's 777. Disk id
    // 999, a component with no partition and volume type 9 each produce no entry.
    const Case cases[] = {
        {"simple", {VolumeRecord(1, "V", 3, 1, 500), ComponentRecord(2, 2, 1, 1), PartitionRecord(3, 0, 0, 500, 2, 100, 0)},
         u"SIMPLE", 500, 1},
        {"spanned",
         {VolumeRecord(1, "V", 3, 1, 900), ComponentRecord(2, 2, 2, 1), PartitionRecord(3, 100, 600, 300, 2, 101, 0),
          PartitionRecord(4, 0, 0, 600, 2, 100, 0)},
         u"SPANNED", 900, 2},
        {"striped",
         {VolumeRecord(1, "V", 3, 1, 512), ComponentRecord(2, 1, 2, 1), PartitionRecord(3, 0, 0, 256, 2, 100, 0),
          PartitionRecord(4, 0, 0, 256, 2, 101, 1)},
         u"STRIPPED", 512, 2},
        {"raid-5",
         {VolumeRecord(1, "V", 4, 1, 768), ComponentRecord(2, 3, 3, 1), PartitionRecord(3, 0, 0, 384, 2, 100, 0),
          PartitionRecord(4, 0, 0, 384, 2, 101, 1), PartitionRecord(5, 0, 0, 384, 2, 102, 2)},
         u"RAID5", 768, 3},
        {"mirror: the size of one side",
         {VolumeRecord(1, "V", 3, 2, 400), ComponentRecord(2, 2, 1, 1), PartitionRecord(3, 0, 0, 400, 2, 100, 0),
          ComponentRecord(4, 2, 1, 1), PartitionRecord(5, 0, 0, 400, 4, 101, 0)},
         u"MIRROR", 400, 2},
        {"member beyond its disk, no file system: the record's size",
         {VolumeRecord(1, "V", 3, 1, 777), ComponentRecord(2, 2, 1, 1), PartitionRecord(3, 0, 0, 100000, 2, 100, 0)},
         u"SIMPLE", 777, 1},
        {"partition on an unknown disk", {VolumeRecord(1, "V", 3, 1, 500), ComponentRecord(2, 2, 1, 1), PartitionRecord(3, 0, 0, 500, 2, 999, 0)},
         nullptr, 0, 0},
        {"component without partitions", {VolumeRecord(1, "V", 3, 1, 500), ComponentRecord(2, 2, 1, 1)}, nullptr, 0, 0},
        {"volume of another type", {VolumeRecord(1, "V", 9, 1, 500), ComponentRecord(2, 2, 1, 1), PartitionRecord(3, 0, 0, 500, 2, 100, 0)},
         nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = MakeGroup(3, WithDisks(c.records, 3));
        std::vector<DynamicVolumeEntry> entries;
        // Reads the database from each of the three disks; since all three hold the same records,
        // the volume must come out once.
        BuildDynamicVolumes(g.Devices(), VolumeRegistry {}, entries);
        if (c.kind == nullptr) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u); // the same volume is in the database of all three disks
        EXPECT_EQ(entries[0].kindName, c.kind);
        EXPECT_EQ(entries[0].size, c.size);
        EXPECT_EQ(entries[0].device->GetSectorCount(), c.size);
        // Nothing identifies the tagged sectors: the type is the volume record's partition type
        // byte (0x07) mapped.
        EXPECT_EQ(entries[0].fileSystemType, FileSystemKind::NTFS);
        std::vector<MemberExtent> members;
        entries[0].device->GetMembers(members);
        ASSERT_EQ(members.size(), c.members);
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_NE(members[i].disk, nullptr);
            EXPECT_GE(members[i].start, kLogicalStart); // partition start + the disk's logical start
            if (i > 0) {
                // Members are ordered by volume offset. In the spanned case, partition 4 at offset
                // 0 comes before partition 3 at 600, though the database lists it second.
                EXPECT_LE(members[i - 1].volumeOffset, members[i].volumeOffset);
            }
        }
    }
}

TEST(DynamicVolumes, HostileDatabasesAreBounded) {
    // A component with more partitions than any volume has: left out.
    std::vector<Record> crowded {VolumeRecord(1, "V", 3, 1, 10000), ComponentRecord(2, 2, 300, 1)};
    // 300 one-sector partitions under the one component, each with its own start and offset.
    for (uint64_t i = 0; i < 300; ++i) {
        crowded.push_back(PartitionRecord(1000 + i, i, i, 1, 2, 100, 0));
    }
    {
        Group g = MakeGroup(1, WithDisks(crowded, 1));
        std::vector<DynamicVolumeEntry> entries;
        // The return value is the number of entries built.
        EXPECT_EQ(BuildDynamicVolumes(g.Devices(), VolumeRegistry {}, entries), 0u);
    }
    // Absurd lengths and counts, ids that point back at themselves, truncated records: nothing
    // is built from them and nothing is read or allocated beyond the area.
    {
        Record huge {ldm::kRecordVolume, 0, Bytes(20, 0xFF)};
        // Count 0xFFFF and length 0xFFFFFFFF, but the 20-byte payload yields a single block, so
        // the record can never be completed.
        auto blocks = Blocks(7, huge, 0xFFFF);
        PutBe(blocks[0], 0x14, 0xFFFFFFFF, 4);
        const auto records = ldm::CollectVblkRecords(Area(blocks));
        EXPECT_TRUE(records.empty());
        // Component 5 names itself as its parent and so does partition 6. No component points to
        // volume 7. The last volume record holds id 7, then a text length of 60 with no bytes
        // behind it.
        Group g = MakeGroup(2, WithDisks({ComponentRecord(5, 2, 1, 5), PartitionRecord(6, 0, 0, 10, 6, 100, 0),
                                          VolumeRecord(7, "V", 3, 1, 10), Record {ldm::kRecordVolume, 0, Bytes {2, 0, 7, 60}}},
                                         2));
        std::vector<DynamicVolumeEntry> entries;
        EXPECT_EQ(BuildDynamicVolumes(g.Devices(), VolumeRegistry {}, entries), 0u);
    }
    // Random databases: every block a VBLK with random header fields and data.
    std::mt19937 rng(1234);
    // The fixed seed makes every round repeatable.
    for (int round = 0; round < 40; ++round) {
        Group g = MakeGroup(2, {});
        for (auto& disk : g.disks) {
            uint8_t* area = disk->Bytes().data() + kConfigStart * kSectorSize;
            const size_t size = (kDiskSectors - kConfigStart) * kSectorSize;
            for (size_t i = 0; i < size; ++i) {
                area[i] = static_cast<uint8_t>(rng());
            }
            // Each 128-byte slot gets the signature, and its header bytes are pushed into small
            // ranges: group high bytes 0, block number 0 to 2, block count 1 to 3 and one of five
            // type codes. This lets random blocks assemble into records and reach the volume
            // builder.
            for (size_t off = 0; off + 128 <= size; off += 128) {
                std::memcpy(area + off, "VBLK", 4);
                area[off + 8] = 0;
                area[off + 9] = 0;
                area[off + 12] = 0;
                area[off + 14] = 0;
                area[off + 13] = static_cast<uint8_t>(rng() % 3);
                area[off + 15] = static_cast<uint8_t>(1 + rng() % 3);
                area[off + 0x13] = std::array<uint8_t, 5> {0x32, 0x33, 0x34, 0x44, 0x51}[rng() % 5];
                area[off + 0x14] = 0; // lengths up to 255: one to three blocks
                area[off + 0x15] = 0;
                area[off + 0x16] = 0;
            }
        }
        std::vector<DynamicVolumeEntry> entries;
        BuildDynamicVolumes(g.Devices(), VolumeRegistry {}, entries);
        for (auto& e : entries) {
            Bytes buf(4 * kSectorSize);
            // The read's result is ignored; each device that was built only has to survive the
            // read.
            e.device->ReadSectors(buf.data(), 0, 4); // any answer, but no crash
        }
    }
}

// Disks of 1.5 TiB (only their first sectors hold bytes): volumes up to 2 TiB become drive-list
// records with one extent per member and the member disks' texts; larger ones are left out.
TEST(DynamicVolumes, DriveListRecordsAndTheTwoTebibyteLimit) {
    // 2^31 sectors of 512 bytes are 1 TiB, so Edge is exactly 2^32 sectors (2 TiB) and is kept,
    // while Big is 16 sectors more and is left out.
    constexpr uint64_t kHalf = uint64_t {1} << 31; // sectors: 1 TiB
    const std::vector<Record> records = WithDisks(
        {VolumeRecord(1, "Edge", 3, 1, 2 * kHalf), ComponentRecord(2, 2, 2, 1), PartitionRecord(3, 0, 0, kHalf, 2, 100, 0),
         PartitionRecord(4, 0, kHalf, kHalf, 2, 101, 0),
         VolumeRecord(5, "Big", 3, 1, 2 * kHalf + 16), ComponentRecord(6, 2, 2, 5),
         PartitionRecord(7, 0, 0, kHalf + 8, 6, 100, 0), PartitionRecord(8, 0, kHalf + 8, kHalf + 8, 6, 101, 0),
         VolumeRecord(9, "Small", 3, 1, 500), ComponentRecord(10, 2, 1, 9), PartitionRecord(11, 100, 0, 500, 10, 101, 0)},
        2);
    DiskList disks;
    for (int i = 0; i < 2; ++i) {
        auto raw = std::make_unique<FakeRawDevice>();
        raw->geometry = Chs(200512);
        // 200512 x 255 x 63 = 3221225280 sectors, more than Big's kHalf + 8 plus the logical
        // start.
        raw->length = uint64_t {200512} * 255 * 63 * 512;
        raw->data = DynamicDiskBytes(i, records, kConfigStart + ldm::kMaxDatabaseSectors);
        // Disk 0 is ATA with no vendor and disk 1 is SCSI with vendor Maker; the information texts
        // below are built from these descriptors.
        raw->descriptor.busType = i == 0 ? platform::kBusAta : platform::kBusScsi;
        raw->descriptor.vendor = i == 0 ? "" : "Maker";
        raw->descriptor.product = "Disk" + std::to_string(i);
        disks.push_back(std::make_unique<CDiskDev>(i, std::move(raw)));
    }
    VolumeList volumes;
    AppendDynamicVolumes(disks, volumes, VolumeRegistry {});
    // Edge and Small come out, in that order; Big is dropped for exceeding 2 TiB.
    ASSERT_EQ(volumes.size(), 2u);

    const DriveRecord& edge = volumes[0];
    EXPECT_EQ(edge.kind, 1);
    EXPECT_EQ(edge.device->GetSectorCount(), 2 * kHalf);
    ASSERT_EQ(edge.extents.size(), 2u);
    EXPECT_EQ(edge.extents[0].disk, disks[0].get());
    // The extent start is the partition start 0 plus the disk's logical start.
    EXPECT_EQ(edge.extents[0].start, kLogicalStart);
    EXPECT_EQ(edge.extents[0].count, kHalf);
    EXPECT_EQ(edge.extents[1].disk, disks[1].get());
    // Member disk texts are joined with ';' in member order, disk 0 first.
    EXPECT_EQ(edge.information, "Disk0;Maker  Disk1 SCSI Disk Device");

    const DriveRecord& small = volumes[1];
    EXPECT_EQ(small.device->GetSectorCount(), 500u);
    ASSERT_EQ(small.extents.size(), 1u);
    // Partition start 100 on disk 1 plus logical start 63; only disk 1's text appears.
    EXPECT_EQ(small.extents[0].start, kLogicalStart + 100);
    EXPECT_EQ(small.information, "Maker  Disk1 SCSI Disk Device");
    ClearDriveLists(volumes, disks);
}

// ---- Sector mapping of the layouts --------------------------------------------------------------

constexpr uint64_t kMemberStart = 10;

// Each sector's first 8 bytes hold the (index, sector) tag. The remaining bytes follow a pattern
// of index, sector and position, wrapping at 256, so XOR parity and byte-for-byte comparisons have
// varied data to work on.
std::unique_ptr<CMemoryDev> TaggedDisk(int index, uint64_t sectors) {
    Bytes bytes(sectors * kSectorSize, 0);
    for (uint64_t s = 0; s < sectors; ++s) {
        PutBe(bytes, s * kSectorSize, (uint64_t(index) << 32) | s, 8);
        for (size_t i = 8; i < kSectorSize; ++i) {
            bytes[s * kSectorSize + i] = static_cast<uint8_t>(index * 31 + s * 7 + i);
        }
    }
    return std::make_unique<CMemoryDev>(std::move(bytes));
}

// Owns the disks; each extent's disk pointer refers into disks.
struct Members {
    std::vector<std::unique_ptr<CMemoryDev>> disks;
    std::vector<MemberExtent> extents;
};

// `sizes` members, each starting at kMemberStart of its own disk; spanned members follow one
// another, the others all have volume offset 0.
Members MakeMembers(const std::vector<uint64_t>& sizes, bool spanned) {
    Members m;
    uint64_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Each disk is kMemberStart + size + 8 sectors, so a member fits with 8 spare sectors
        // after it.
        m.disks.push_back(TaggedDisk(static_cast<int>(i), kMemberStart + sizes[i] + 8));
        MemberExtent e;
        e.column = static_cast<uint32_t>(i);
        e.diskGuid = GuidOf(static_cast<int>(i));
        e.start = kMemberStart;
        e.volumeOffset = spanned ? offset : 0;
        e.size = sizes[i];
        e.disk = m.disks.back().get();
        m.extents.push_back(e);
        offset += sizes[i];
    }
    return m;
}

// Volume info with fixed names and the given size in sectors.
DynamicVolumeInfo InfoOfSize(uint64_t size) {
    DynamicVolumeInfo info;
    info.groupName = "G";
    info.volumeName = "V";
    info.size = size;
    return info;
}

TEST(DynamicVolumeDevices, SectorMappingOfEachLayout) {
    struct Case {
        const char* name;
        int kind;
        std::vector<uint64_t> sizes;
        uint64_t volumeSector;
        int member;
        uint64_t memberSector; // relative to the member's start
    };
    // Stripes are 128 sectors. Striped over two members, volume sector 300 is stripe 2 (row 1,
    // column 0) at offset 44, so member sector 128 + 44 = 172. A RAID-5 row holds two data stripes
    // plus parity in column 2 - row % 3, with data starting in the column after parity. Sector 389
    // is stripe 3, the second data stripe of row 1 (parity in column 1), so it sits in column 0 at
    // 128 + 5 = 133.
    const Case cases[] = {
        {"simple", kDynSimple, {400}, 5, 0, 5},
        {"spanned first member", kDynSpanned, {100, 50}, 99, 0, 99},
        {"spanned second member", kDynSpanned, {100, 50}, 100, 1, 0},
        {"spanned end", kDynSpanned, {100, 50}, 149, 1, 49},
        {"striped 0", kDynStriped, {512, 512}, 0, 0, 0},
        {"striped 128 -> second member", kDynStriped, {512, 512}, 128, 1, 0},
        {"striped 256 -> first member row 1", kDynStriped, {512, 512}, 256, 0, 128},
        {"striped 300", kDynStriped, {512, 512}, 300, 0, 172},
        {"raid-5 row 0 column 0", kDynRaid5, {512, 512, 512}, 0, 0, 0},
        {"raid-5 row 0 column 1", kDynRaid5, {512, 512, 512}, 128, 1, 0},
        {"raid-5 row 1 column 2", kDynRaid5, {512, 512, 512}, 256, 2, 128},
        {"raid-5 row 1 column 0", kDynRaid5, {512, 512, 512}, 384 + 5, 0, 133},
        {"raid-5 row 2 column 1", kDynRaid5, {512, 512, 512}, 512, 1, 256},
        {"raid-5 row 2 column 2", kDynRaid5, {512, 512, 512}, 640, 2, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Members m = MakeMembers(c.sizes, c.kind == kDynSpanned);
        uint64_t size = 0;
        for (uint64_t s : c.sizes) {
            size += s;
        }
        // RAID-5 capacity is the total less one member's worth: 3 x 512 gives 1024.
        if (c.kind == kDynRaid5) {
            size = size / c.sizes.size() * (c.sizes.size() - 1);
        }
        std::unique_ptr<IDynamicDevice> dev;
        switch (c.kind) {
        case kDynSimple:
            dev = CSimpleVolumeDevice::Create(m.extents, InfoOfSize(size));
            break;
        case kDynSpanned:
            dev = CSpannedVolumeDevice::Create(m.extents, InfoOfSize(size));
            break;
        case kDynStriped:
            dev = CStripedVolumeDevice::Create(m.extents, InfoOfSize(size));
            break;
        default:
            dev = CRaid5VolumeDevice::Create(m.extents, InfoOfSize(size));
            break;
        }
        ASSERT_NE(dev, nullptr);
        Bytes sector(kSectorSize);
        ASSERT_TRUE(dev->ReadSectors(sector.data(), c.volumeSector, 1));
        EXPECT_EQ(TagAt(sector.data()), (uint64_t(c.member) << 32) | (kMemberStart + c.memberSector));
        // The same sector inside a longer read that crosses stripe and member boundaries.
        const uint64_t from = c.volumeSector >= 70 ? c.volumeSector - 70 : 0;
        // from starts up to 70 sectors before the target, and the run is at most 300 sectors, cut
        // at the volume end (spanned end: 79 to 149, 71 sectors). The multi-sector path must
        // therefore return the same bytes as the single-sector read.
        const uint64_t runLength = std::min<uint64_t>(300, size - from);
        Bytes run(runLength * kSectorSize);
        ASSERT_TRUE(dev->ReadSectors(run.data(), from, runLength));
        EXPECT_EQ(0, std::memcmp(run.data() + (c.volumeSector - from) * kSectorSize, sector.data(), kSectorSize));
    }
}

TEST(DynamicVolumeDevices, EndOfVolumeAndMissingMembers) {
    // A request running past the end is cut there: the tail stays zero. One starting beyond
    // the end is refused.
    Members m = MakeMembers({100, 50}, true);
    auto spanned = CSpannedVolumeDevice::Create(m.extents, InfoOfSize(150));
    Bytes buf(10 * kSectorSize, 0xEE);
    // Only sectors 145 to 149 exist. The other five come back zero although the buffer was filled
    // with 0xEE, and the call still succeeds.
    ASSERT_TRUE(spanned->ReadSectors(buf.data(), 145, 10));
    EXPECT_EQ(TagAt(buf.data() + 4 * kSectorSize), (uint64_t {1} << 32) | (kMemberStart + 49));
    EXPECT_TRUE(std::all_of(buf.begin() + 5 * kSectorSize, buf.end(), [](uint8_t b) { return b == 0; }));
    // Start 151 lies past the 150-sector end.
    EXPECT_FALSE(spanned->ReadSectors(buf.data(), 151, 1));

    // Striped and spanned volumes read zeros where a member disk is missing.
    Members s = MakeMembers({256, 256}, false);
    // With member 1 gone, volume sectors 128 to 255 (its first stripe) read as zeros while member
    // 0's stripe reads normally. Disk 0's tag is just the sector number, 10.
    s.extents[1].disk = nullptr;
    auto striped = CStripedVolumeDevice::Create(s.extents, InfoOfSize(512));
    Bytes two(256 * kSectorSize, 0xEE);
    ASSERT_TRUE(striped->ReadSectors(two.data(), 0, 256));
    EXPECT_EQ(TagAt(two.data()), kMemberStart);
    EXPECT_TRUE(std::all_of(two.begin() + 128 * kSectorSize, two.end(), [](uint8_t b) { return b == 0; }));

    // A simple volume needs its disk; RAID-5 tolerates one missing disk, not two.
    Members one = MakeMembers({10}, false);
    one.extents[0].disk = nullptr;
    // Create returns null when a simple volume's only disk is missing, or when two of three RAID-5
    // members are missing.
    EXPECT_EQ(CSimpleVolumeDevice::Create(one.extents, InfoOfSize(10)), nullptr);
    Members r = MakeMembers({256, 256, 256}, false);
    r.extents[0].disk = nullptr;
    r.extents[2].disk = nullptr;
    EXPECT_EQ(CRaid5VolumeDevice::Create(r.extents, InfoOfSize(512)), nullptr);
}

TEST(DynamicVolumeDevices, Raid5RebuildsAMissingOrFailingMember) {
    // Three members whose parity stripes really are the XOR of the data stripes.
    Members m = MakeMembers({512, 512, 512}, false);
    // Rows 0 to 3 cover member sectors 0 to 511. Parity goes in column 2 - row % 3, matching the
    // mapping above, and is rewritten as the XOR of the other two columns at the same offset.
    for (uint64_t row = 0; row < 4; ++row) {
        const uint32_t parity = static_cast<uint32_t>(2 - row % 3);
        for (uint64_t b = 0; b < 128 * kSectorSize; ++b) {
            uint8_t x = 0;
            for (uint32_t c = 0; c < 3; ++c) {
                if (c != parity) {
                    x ^= m.disks[c]->Bytes()[(kMemberStart + row * 128) * kSectorSize + b];
                }
            }
            m.disks[parity]->Bytes()[(kMemberStart + row * 128) * kSectorSize + b] = x;
        }
    }
    // Four rows of two 128-sector data stripes make 1024 sectors.
    const uint64_t size = 1024;
    auto whole = CRaid5VolumeDevice::Create(m.extents, InfoOfSize(size));
    Bytes expected(size * kSectorSize);
    // This full read with all members present is the reference that each degraded read must match.
    ASSERT_TRUE(whole->ReadSectors(expected.data(), 0, size));
    for (size_t missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        auto extents = m.extents;
        extents[missing].disk = nullptr;
        auto degraded = CRaid5VolumeDevice::Create(extents, InfoOfSize(size));
        ASSERT_NE(degraded, nullptr);
        Bytes got(size * kSectorSize);
        ASSERT_TRUE(degraded->ReadSectors(got.data(), 0, size));
        EXPECT_EQ(got, expected);
    }
    // A failing sector is rebuilt from the others; with another member missing too, it fails.
    m.disks[1]->FailSector(kMemberStart + 3);
    Bytes got(size * kSectorSize);
    ASSERT_TRUE(whole->ReadSectors(got.data(), 0, size));
    EXPECT_EQ(got, expected);
    auto extents = m.extents;
    extents[0].disk = nullptr;
    EXPECT_FALSE(CRaid5VolumeDevice::Create(extents, InfoOfSize(size))->ReadSectors(got.data(), 128, 10));
}

TEST(DynamicVolumeDevices, AFailingMemberSectorFailsTheReadInsteadOfReadingAsZeros) {
    // Spanned {100, 50} and striped {256, 256}: one unreadable sector on the second member.
    struct Case {
        const char* name;
        bool spanned;
        std::vector<uint64_t> sizes;
        uint64_t badVolumeSector;
    };
    // The bad sector is member 1's sector 3: volume sector 100 + 3 when spanned, and stripe 1
    // offset 3 (131) when striped.
    for (const Case& c : {Case{"spanned", true, {100, 50}, 103}, Case{"striped", false, {256, 256}, 128 + 3}}) {
        SCOPED_TRACE(c.name);
        Members m = MakeMembers(c.sizes, c.spanned);
        m.disks[1]->FailSector(kMemberStart + 3);
        const uint64_t size = c.sizes[0] + c.sizes[1];
        std::unique_ptr<IDynamicDevice> dev;
        if (c.spanned) {
            dev = CSpannedVolumeDevice::Create(m.extents, InfoOfSize(size));
        } else {
            dev = CStripedVolumeDevice::Create(m.extents, InfoOfSize(size));
        }
        // The whole read fails (it used to succeed with the member's part all zeros); read
        // again sector by sector, only the bad one fails and every other one is the member's.
        Bytes all(size * kSectorSize, 0xEE);
        EXPECT_FALSE(dev->ReadSectors(all.data(), 0, size));
        Bytes one(kSectorSize);
        for (uint64_t s = 0; s < size; ++s) {
            if (s == c.badVolumeSector) {
                EXPECT_FALSE(dev->ReadSectors(one.data(), s, 1));
                continue;
            }
            ASSERT_TRUE(dev->ReadSectors(one.data(), s, 1)) << s;
            // Expected mapping: spanned members follow one another, while striped sector s lies in
            // column (s / 128) % 2 at member sector s / 256 * 128 + s % 128.
            const uint64_t member = c.spanned ? (s < c.sizes[0] ? 0 : 1) : (s / 128) % 2;
            const uint64_t inMember = c.spanned ? (s < c.sizes[0] ? s : s - c.sizes[0]) : s / 256 * 128 + s % 128;
            EXPECT_EQ(TagAt(one.data()), (member << 32) | (kMemberStart + inMember)) << s;
        }
    }
}

TEST(DynamicVolumeDevices, MirrorTakesEachBlockFromASideThatReadsIt) {
    Members a = MakeMembers({200}, false);
    Members b = MakeMembers({200}, false);
    // Both sides hold the same bytes (b's disk is a copy of a's).
    b.disks[0]->Bytes() = a.disks[0]->Bytes();
    a.disks[0]->FailSector(kMemberStart + 5);
    a.disks[0]->FailSector(kMemberStart + 7);
    // Sector 5 fails only on side a and must come from b; sector 7 fails on both sides.
    b.disks[0]->FailSector(kMemberStart + 7);
    std::vector<std::unique_ptr<CDynamicVolumeDevice>> sides;
    sides.push_back(CSimpleVolumeDevice::Create(a.extents, InfoOfSize(200)));
    sides.push_back(CSimpleVolumeDevice::Create(b.extents, InfoOfSize(200)));
    auto mirror = CMirrorVolumeDevice::Create(std::move(sides), InfoOfSize(200));
    Bytes buf(200 * kSectorSize, 0xEE);
    // Sector 7 is unreadable on both sides: the read fails, with every other sector filled.
    EXPECT_FALSE(mirror->ReadSectors(buf.data(), 0, 200));
    for (uint64_t s = 0; s < 200; ++s) {
        SCOPED_TRACE(s);
        if (s == 7) {
            // The unreadable sector is zero-filled although the buffer started as 0xEE.
            EXPECT_TRUE(std::all_of(buf.begin() + 7 * kSectorSize, buf.begin() + 8 * kSectorSize,
                                    [](uint8_t v) { return v == 0; }));
        } else {
            EXPECT_EQ(0, std::memcmp(buf.data() + s * kSectorSize, b.disks[0]->Bytes().data() + (kMemberStart + s) * kSectorSize,
                                     kSectorSize));
        }
    }

    // A spanned side with a missing disk would read zeros and succeed: the complete side is
    // asked first, whatever the database order.
    Members c = MakeMembers({100, 100}, true);
    Members d = MakeMembers({200}, false);
    // Sector 150 lies in c's second member, whose disk is missing, so c would answer with zeros.
    // The expected tag (disk index 0, sector 10 + 150) shows the read came from d.
    c.extents[1].disk = nullptr;
    std::vector<std::unique_ptr<CDynamicVolumeDevice>> uneven;
    uneven.push_back(CSpannedVolumeDevice::Create(c.extents, InfoOfSize(200)));
    uneven.push_back(CSimpleVolumeDevice::Create(d.extents, InfoOfSize(200)));
    auto mixed = CMirrorVolumeDevice::Create(std::move(uneven), InfoOfSize(200));
    Bytes sector(kSectorSize);
    ASSERT_TRUE(mixed->ReadSectors(sector.data(), 150, 1));
    EXPECT_EQ(TagAt(sector.data()), kMemberStart + 150);
}

} // namespace
