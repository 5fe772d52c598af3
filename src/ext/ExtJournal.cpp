/*
 * Collects older copies of file-system blocks from an ext journal. Load maps the journal inode's
 * blocks into logBlocks_ and checks the journal superblock with ParseJournalSuperblock. It then
 * walks every log block from first, reads each descriptor's tags with ParseDescriptorTags, and
 * pairs the tags with the data blocks that follow, wrapping back to first. The kept copies are
 * sorted by fsBlock, then sequence; CopiesOf depends on that order for its binary search. Read
 * fetches one copy's bytes, so both CopiesOf and Read give results only after a Load.
 */
#include "ext/ExtJournal.h"

#include "ext/ExtStructs.h"
#include "storage/ByteReader.h"

#include <algorithm>

namespace ext {
namespace {

// Short or missing bytes read as 0, which is not kJournalMagic, so a truncated block fails the
// checks instead of faulting.
uint32_t Be32Or0(std::span<const uint8_t> b, uint64_t o) { return bytes::Be32(b, o).value_or(0); }

constexpr uint32_t kMaxJournalBlocks = 1u << 21; // 8 GiB of 4 KiB blocks; journals hold at most 1 GiB
// Load stops scanning once adding one more descriptor's copies would pass this count.
constexpr size_t kMaxCopies = 1u << 24;

bool IsHeader(std::span<const uint8_t> block) { return Be32Or0(block, 0) == kJournalMagic; }

} // namespace

bool JournalSuper::CsumV2or3() const { return (incompat & (kJournalCsumV2 | kJournalCsumV3)) != 0; }

// The first log block must lie in [1, maxLen), since journal block 0 is this superblock. A v1
// superblock has no feature bits, so its tagBytes stays 8.
std::optional<JournalSuper> ParseJournalSuperblock(std::span<const uint8_t> b, uint32_t fsBlockSize) {
    if (b.size() < sizeof(JournalSuperblockLayout) || Be32Or0(b, 0) != kJournalMagic) {
        return std::nullopt;
    }
    const uint32_t type = Be32Or0(b, offsetof(JournalHeaderLayout, blockType));
    if (type != kJournalSuperV1 && type != kJournalSuperV2) {
        return std::nullopt;
    }
    JournalSuper js;
    js.blockSize = Be32Or0(b, offsetof(JournalSuperblockLayout, blockSize));
    js.maxLen = Be32Or0(b, offsetof(JournalSuperblockLayout, maxLen));
    js.first = Be32Or0(b, offsetof(JournalSuperblockLayout, first));
    if (js.blockSize != fsBlockSize || js.maxLen < 2 || js.maxLen > kMaxJournalBlocks || js.first == 0 ||
        js.first >= js.maxLen) {
        return std::nullopt;
    }
    if (type == kJournalSuperV2) {
        js.incompat = Be32Or0(b, offsetof(JournalSuperblockLayout, featureIncompat));
    }
    if (js.CsumV2or3()) {
        // The seed is crc32c, started from ~0, over the 16 UUID bytes.
        js.csumSeed = Crc32c(~0u, b.subspan(offsetof(JournalSuperblockLayout, uuid), 16));
    }
    if (js.incompat & kJournalCsumV3) {
        js.tagBytes = sizeof(JournalTag3Layout);
    } else {
        // Example: csum v2 with 64bit gives 8 + 2 + 4 = 14 bytes. With neither feature it is 8.
        // csum v3 is always 16, with or without 64bit.
        js.tagBytes = 8 + ((js.incompat & kJournalCsumV2) ? 2 : 0) + ((js.incompat & kJournal64Bit) ? 4 : 0);
    }
    return js;
}

std::vector<JournalTag> ParseDescriptorTags(std::span<const uint8_t> block, const JournalSuper& js) {
    std::vector<JournalTag> tags;
    if (block.size() < sizeof(JournalHeaderLayout) + kJournalBlockTailBytes) {
        return tags;
    }
    // The 4-byte checksum tail is excluded only when checksums are on.
    const size_t end = block.size() - (js.CsumV2or3() ? kJournalBlockTailBytes : 0);
    const bool v3 = (js.incompat & kJournalCsumV3) != 0;
    const bool wide = (js.incompat & kJournal64Bit) != 0;
    size_t pos = sizeof(JournalHeaderLayout);
    // Each tag takes at least tagBytes, so the loop ends within the block.
    while (pos + js.tagBytes <= end) {
        JournalTag tag;
        tag.fsBlock = Be32Or0(block, pos);
        if (v3) {
            tag.flags = Be32Or0(block, pos + 4);
            if (wide) {
                tag.fsBlock |= uint64_t{Be32Or0(block, pos + 8)} << 32;
            }
            tag.checksum = Be32Or0(block, pos + 12);
        } else {
            // The classic tag keeps the 16-bit checksum at +4 and the flags at +6.
            tag.checksum = bytes::Be16(block, pos + 4).value_or(0);
            tag.flags = bytes::Be16(block, pos + 6).value_or(0);
            if (wide) {
                tag.fsBlock |= uint64_t{Be32Or0(block, pos + 8)} << 32;
            }
        }
        pos += js.tagBytes;
        // A 16-byte UUID follows unless SAME_UUID is set. Example: with 8-byte tags, the first tag
        // at 12 is followed by the next at 36. A tag whose UUID would run past end is dropped.
        if ((tag.flags & kJournalTagSameUuid) == 0) {
            pos += 16;
            if (pos > end) {
                break;
            }
        }
        tags.push_back(tag);
        if (tag.flags & kJournalTagLast) {
            break;
        }
    }
    return tags;
}

bool ExtJournal::Load(ExtVolume& vol) {
    // copies_ stays empty on every false return, because copies are only added after the last one.
    copies_.clear();
    logBlocks_.clear();
    const Superblock& sb = vol.Super();
    if ((sb.compat & kCompatHasJournal) == 0 || sb.journalInum == 0) {
        return false;
    }
    Inode inode;
    if (!vol.ReadInode(sb.journalInum, inode)) {
        return false;
    }
    // The journal length is counted in whole blocks, with any partial block dropped, and capped at
    // kMaxJournalBlocks.
    const uint64_t blocks = std::min<uint64_t>(inode.Size() / sb.blockSize, kMaxJournalBlocks);
    std::vector<Extent> extents;
    if (!vol.MapBlocks(inode, blocks, extents)) {
        return false;
    }
    for (const Extent& e : extents) {
        for (uint64_t i = 0; i < e.length; ++i) {
            // Each block of a hole maps to 0, which the scan treats as unreadable.
            logBlocks_.push_back(e.start == kSparseExtentStart ? 0 : static_cast<uint64_t>(e.start) + i);
        }
    }
    std::vector<uint8_t> block;
    if (logBlocks_.empty() || logBlocks_[0] == 0 || !vol.ReadBlock(logBlocks_[0], block)) {
        return false;
    }
    auto js = ParseJournalSuperblock(block, sb.blockSize);
    if (!js) {
        return false;
    }
    // Capping at the mapped count keeps every index below inside logBlocks_.
    const uint64_t len = std::min<uint64_t>(js->maxLen, logBlocks_.size());
    if (js->first >= len) {
        return false;
    }
    // Wraps to first, not 0. Example: with len 1024 and first 1, next(1023) is 1.
    auto next = [&](uint64_t j) { return j + 1 >= len ? js->first : j + 1; };
    std::vector<uint8_t> data;
    // Every block is scanned, old transactions included. The superblock's start and sequence are
    // not used.
    for (uint64_t j = js->first; j < len; ++j) {
        if (logBlocks_[j] == 0 || !vol.ReadBlock(logBlocks_[j], block) || !IsHeader(block) ||
            Be32Or0(block, offsetof(JournalHeaderLayout, blockType)) != kJournalDescriptor) {
            continue;
        }
        const uint32_t sequence = Be32Or0(block, offsetof(JournalHeaderLayout, sequence));
        const auto tags = ParseDescriptorTags(block, *js);
        std::vector<JournalCopy> found;
        uint64_t d = j;
        bool wrapped = false;
        bool broken = false;
        for (const JournalTag& tag : tags) {
            const uint64_t before = d;
            d = next(d);
            wrapped = wrapped || d < before;
            // Reaching j again means the run has gone all the way round the journal.
            if (d == j || logBlocks_[d] == 0 || !vol.ReadBlock(logBlocks_[d], data)) {
                broken = true;
                break;
            }
            if (IsHeader(data)) {
                broken = true; // a later log's block: this run was overwritten from here on
                break;
            }
            if (js->CsumV2or3()) {
                // The data checksum is crc32c(seed, big-endian sequence, then the data). csum v2
                // compares only its low 16 bits.
                uint8_t seq[4] = {static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                                  static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
                uint32_t crc = Crc32c(js->csumSeed, std::span<const uint8_t>(seq, 4));
                crc = Crc32c(crc, data);
                const uint32_t want = (js->incompat & kJournalCsumV3) ? crc : (crc & 0xFFFF);
                if (want != tag.checksum) {
                    continue; // not this transaction's copy any more
                }
            }
            // The tag is skipped, but its data block has already been stepped over, so later tags
            // stay aligned.
            if (tag.fsBlock >= sb.blocksCount || (tag.flags & kJournalTagDeleted)) {
                continue;
            }
            found.push_back({tag.fsBlock, logBlocks_[d], sequence, (tag.flags & kJournalTagEscape) != 0});
        }
        // A broken run still keeps the copies found before the break.
        if (broken && found.empty()) {
            continue;
        }
        if (wrapped && !js->CsumV2or3()) {
            // A run past the journal's end: kept only when its transaction's commit or next
            // descriptor still follows it.
            const uint64_t after = next(d);
            // Here d is the run's last data block, so after is the block right behind the run.
            if (logBlocks_[after] == 0 || !vol.ReadBlock(logBlocks_[after], data) || !IsHeader(data) ||
                Be32Or0(data, offsetof(JournalHeaderLayout, sequence)) != sequence) {
                continue;
            }
        }
        // This ends the whole scan, not only this descriptor.
        if (copies_.size() + found.size() > kMaxCopies) {
            break;
        }
        copies_.insert(copies_.end(), found.begin(), found.end());
    }
    // Each block's copies become contiguous and ordered by transaction number.
    std::sort(copies_.begin(), copies_.end(), [](const JournalCopy& a, const JournalCopy& b) {
        return a.fsBlock != b.fsBlock ? a.fsBlock < b.fsBlock : a.sequence < b.sequence;
    });
    return true;
}

// lower_bound finds the first copy, a linear step finds the end of the run, and an absent block
// gives an empty span.
std::span<const JournalCopy> ExtJournal::CopiesOf(uint64_t fsBlock) const {
    auto lo = std::lower_bound(copies_.begin(), copies_.end(), fsBlock,
                               [](const JournalCopy& c, uint64_t b) { return c.fsBlock < b; });
    auto hi = lo;
    while (hi != copies_.end() && hi->fsBlock == fsBlock) {
        ++hi;
    }
    return std::span<const JournalCopy>(copies_.data() + (lo - copies_.begin()), static_cast<size_t>(hi - lo));
}

bool ExtJournal::Read(ExtVolume& vol, const JournalCopy& copy, std::vector<uint8_t>& out) const {
    if (!vol.ReadBlock(copy.logBlock, out)) {
        return false;
    }
    // These four bytes are kJournalMagic in big-endian order. A block shorter than 4 bytes is
    // returned unchanged.
    if (copy.escaped && out.size() >= 4) {
        out[0] = 0xC0;
        out[1] = 0x3B;
        out[2] = 0x39;
        out[3] = 0x98;
    }
    return true;
}

} // namespace ext
