#pragma once
// The journal of an ext3/ext4 volume read as a store of older copies of metadata blocks: every
// descriptor block still in the journal area, whether of the live log or of transactions long
// since checkpointed, names the file-system blocks whose copies follow it. Copies whose data
// blocks were overwritten by a later pass of the log are left out (checksums with csum v2/v3,
// journal header blocks, and for runs that wrap past the journal's end the commit block).

#include "ext/ExtVolume.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ext {

struct JournalSuper {
    uint32_t blockSize = 0;
    uint32_t maxLen = 0;   // journal blocks
    uint32_t first = 0;    // first log block
    uint32_t incompat = 0; // v2 only
    uint32_t csumSeed = 0; // crc32c of the journal UUID (csum v2/v3)
    uint32_t tagBytes = 8; // bytes of one descriptor tag without the UUID
    bool CsumV2or3() const;
};

// Checks the journal superblock (v1 or v2, block size equal to the file system's).
std::optional<JournalSuper> ParseJournalSuperblock(std::span<const uint8_t> block, uint32_t fsBlockSize);

struct JournalTag {
    uint64_t fsBlock = 0;
    uint32_t checksum = 0; // 0 when the journal keeps none
    uint32_t flags = 0;
};

// The tags of one descriptor block (header checked by the caller), in order; stops at the
// last-tag flag or the end of the block (less the checksum tail with csum v2/v3).
std::vector<JournalTag> ParseDescriptorTags(std::span<const uint8_t> block, const JournalSuper& js);

// One older copy of a file-system block.
struct JournalCopy {
    uint64_t fsBlock = 0;
    uint64_t logBlock = 0;   // the file-system block holding the copy
    uint32_t sequence = 0;   // transaction
    bool escaped = false;    // the copy's first four bytes were the journal magic
};

class ExtJournal {
public:
    // Reads the journal inode and scans the whole journal area. False when the volume has no
    // internal journal or it cannot be read.
    bool Load(ExtVolume& vol);

    // Copies of `fsBlock`, oldest first (by transaction number).
    std::span<const JournalCopy> CopiesOf(uint64_t fsBlock) const;
    bool HasCopy(uint64_t fsBlock) const { return !CopiesOf(fsBlock).empty(); }
    const std::vector<JournalCopy>& Copies() const { return copies_; }
    // The copy's bytes, the escaped magic put back.
    bool Read(ExtVolume& vol, const JournalCopy& copy, std::vector<uint8_t>& out) const;
    // The journal's own blocks.
    const std::vector<uint64_t>& LogBlocks() const { return logBlocks_; }

private:
    std::vector<JournalCopy> copies_; // sorted by fsBlock, then sequence
    std::vector<uint64_t> logBlocks_; // journal block -> file-system block (0 = hole)
};

} // namespace ext
