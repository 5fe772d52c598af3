#include "ext/ExtTreeBuilder.h"

#include "ext/CExtFileProperties.h"
#include "ext/ExtJournal.h"
#include "ext/ExtStructs.h"
#include "ext/ExtVolume.h"
#include "scan/CFileSystemNode.h"
#include "scan/CMyFileProperties.h"
#include "scan/IDIRBuildCallback.h"
#include "scan/Recoverability.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace ext {
namespace {

using bytes::Le16Or0;
using bytes::Le32Or0;

constexpr uint64_t kMaxDirBlocks = 1u << 22;      // a folder's blocks read (16 GiB of 4 KiB blocks)
constexpr uint64_t kMaxNodes = 50'000'000;        // nodes of one tree
constexpr uint64_t kMaxTrackedBlocks = 1ull << 30; // blocks of the live-block map (128 MiB of bits)

// True when the inode still says where its data is: extents, block pointers, inline data or
// a short link's text.
bool HasMap(const Inode& inode) {
    const auto area = inode.BlockArea();
    if (area.empty()) {
        return false;
    }
    if (inode.Flags() & kInodeInlineDataFl) {
        return true;
    }
    if (inode.Flags() & kInodeExtentsFl) {
        return Le16Or0(area, 0) == kExtentMagic && Le16Or0(area, 2) > 0;
    }
    for (uint32_t i = 0; i < 15; ++i) {
        if (Le32Or0(area, i * 4) != 0) {
            return true;
        }
    }
    return false;
}

// A hash-tree root: "." of 12 bytes, ".." spanning the rest, root info of 8 bytes.
bool IsDxRootBlock(std::span<const uint8_t> block) {
    const uint32_t size = static_cast<uint32_t>(block.size());
    return size >= 40 && Le16Or0(block, 4) == 12 && DecodeRecLen(Le16Or0(block, 16), size) == size - 12 &&
           Le32Or0(block, kDxRootInfoOffset) == 0 && block[kDxRootInfoOffset + 5] == 8;
}

// The inode of the "." entry when `block` starts a folder ("." then ".."), else 0.
uint32_t DotInode(std::span<const uint8_t> block) {
    if (block.size() < 24 || Le16Or0(block, 4) != 12 || block[6] != 1 || block[8] != '.' || block[18] != 2 ||
        block[20] != '.' || block[21] != '.') {
        return 0;
    }
    return Le32Or0(block, 0);
}

class Builder {
public:
    Builder(ExtVolume& vol, IDIRBuildCallback* progress, CFileNode* volumeNode)
        : vol_(vol), progress_(progress), volumeNode_(volumeNode) {}

    bool Run() {
        const Superblock& sb = vol_.Super();
        if (progress_ != nullptr) {
            progress_->BeginPhase(u"Building directory tree...", sb.inodesCount);
        }
        // Blocks past the device's end hold nothing to recover, so the map stops there.
        const uint64_t deviceBlocks = vol_.Device()->GetSectorCount() / sb.SectorsPerBlock();
        liveBlocks_.assign(static_cast<size_t>(std::min({sb.blocksCount, deviceBlocks, kMaxTrackedBlocks})), false);
        hasJournal_ = journal_.Load(vol_);
        if (hasJournal_) {
            IndexJournalCopies();
        }
        dirs_.push_back({kRootInode, volumeNode_, false, {}});
        visited_.insert(kRootInode);
        named_.insert(kRootInode);
        std::deque<size_t> queue{0};
        // Live folders first, so that every block in use by a live file is known before any
        // deleted file's blocks are judged.
        while (!queue.empty()) {
            const size_t d = queue.front();
            queue.pop_front();
            if (Cancelled()) {
                return false;
            }
            std::vector<DirEntry> entries;
            ReadLiveDir(d, entries);
            AddLive(d, entries, queue);
        }
        // Then the removed entries, and the removed folders they lead to.
        std::deque<size_t> removedDirs;
        while (!pending_.empty() || !removedDirs.empty()) {
            if (Cancelled()) {
                return false;
            }
            if (!pending_.empty()) {
                auto batch = std::move(pending_);
                pending_.clear();
                for (const auto& [d, e] : batch) {
                    AddRemoved(d, e, removedDirs);
                }
                continue;
            }
            const size_t d = removedDirs.front();
            removedDirs.pop_front();
            ReadRemovedDir(d);
        }
        AddLostFiles();
        return true;
    }

private:
    struct DirInfo {
        uint32_t inode;
        CFileNode* node;
        bool deleted;
        std::set<std::pair<uint32_t, std::string>> names; // entries given a node
    };
    struct InodeCopyRef {
        uint32_t sequence;
        size_t copy;     // index into the journal's copies
        uint32_t offset; // in the block
    };

    bool Cancelled() {
        return progress_ != nullptr && (progress_->SetPosition(std::min<uint64_t>(seen_, vol_.Super().inodesCount)) == -1 ||
                                        progress_->IsCancelled() == -1);
    }

    // ---- journal ----

    // Finds the inode-table blocks and the first blocks of folders among the journal's copies.
    void IndexJournalCopies() {
        const Superblock& sb = vol_.Super();
        const uint64_t tableBlocks = (uint64_t{sb.inodesPerGroup} * sb.inodeSize + sb.blockSize - 1) / sb.blockSize;
        std::vector<std::pair<uint64_t, uint32_t>> tables; // first block, group
        for (uint32_t g = 0; g < vol_.Groups().size(); ++g) {
            if (vol_.Groups()[g].inodeTable != 0) {
                tables.push_back({vol_.Groups()[g].inodeTable, g});
            }
        }
        std::sort(tables.begin(), tables.end());
        std::vector<uint8_t> block;
        const auto& copies = journal_.Copies();
        for (size_t i = 0; i < copies.size(); ++i) {
            const JournalCopy& c = copies[i];
            auto it = std::upper_bound(tables.begin(), tables.end(), std::make_pair(c.fsBlock, UINT32_MAX));
            const bool inTable = it != tables.begin() && c.fsBlock < std::prev(it)->first + tableBlocks;
            if (!journal_.Read(vol_, c, block)) {
                continue;
            }
            if (!inTable) {
                if (const uint32_t dot = DotInode(block); dot != 0 && dot <= sb.inodesCount) {
                    dotBlocks_[dot].insert(c.fsBlock);
                }
                continue;
            }
            const auto [first, group] = *std::prev(it);
            const uint64_t firstIndex = (c.fsBlock - first) * (sb.blockSize / sb.inodeSize);
            for (uint32_t off = 0; off + sb.inodeSize <= sb.blockSize; off += sb.inodeSize) {
                const uint64_t index = firstIndex + off / sb.inodeSize;
                if (index >= sb.inodesPerGroup) {
                    break;
                }
                const std::span<const uint8_t> raw(block.data() + off, sb.inodeSize);
                if (Le16Or0(raw, offsetof(InodeLayout, mode)) == 0 || Le16Or0(raw, offsetof(InodeLayout, linksCount)) == 0 ||
                    Le32Or0(raw, offsetof(InodeLayout, dtime)) != 0) {
                    continue;
                }
                const auto number = static_cast<uint32_t>(uint64_t{group} * sb.inodesPerGroup + index + 1);
                inodeCopies_[number].push_back({c.sequence, i, off});
            }
        }
    }

    bool ReadInodeCopy(uint32_t number, const InodeCopyRef& ref, Inode& out) {
        std::vector<uint8_t> block;
        if (!journal_.Read(vol_, journal_.Copies()[ref.copy], block)) {
            return false;
        }
        out.number = number;
        out.raw.assign(block.begin() + ref.offset, block.begin() + ref.offset + vol_.Super().inodeSize);
        return true;
    }

    // The bit of `block` in the newest journal copy of its group's block bitmap: -1 without one.
    int JournalBitmapBit(uint64_t block) {
        const Superblock& sb = vol_.Super();
        if (!hasJournal_ || block < sb.firstDataBlock) {
            return -1;
        }
        const uint64_t group = (block - sb.firstDataBlock) / sb.blocksPerGroup;
        const uint64_t bit = (block - sb.firstDataBlock) % sb.blocksPerGroup;
        if (group >= vol_.Groups().size()) {
            return -1;
        }
        auto it = newestBitmaps_.find(group);
        if (it == newestBitmaps_.end()) {
            std::vector<uint8_t> copy;
            const auto copies = journal_.CopiesOf(vol_.Groups()[group].blockBitmap);
            if (vol_.Groups()[group].blockBitmap == 0 || copies.empty() || !journal_.Read(vol_, copies.back(), copy)) {
                copy.clear();
            }
            it = newestBitmaps_.emplace(group, std::move(copy)).first;
        }
        if (it->second.empty()) {
            return -1;
        }
        return (it->second[bit / 8] >> (bit % 8)) & 1;
    }

    // A deleted file's block is taken as its own when no live file holds it, the journal holds
    // no metadata copy of it, and neither the block bitmap nor its newest journal copy marks it.
    bool BlockFreeForDeleted(uint64_t block) {
        if (block < liveBlocks_.size() && liveBlocks_[block]) {
            return false;
        }
        if (hasJournal_ && journal_.HasCopy(block)) {
            return false;
        }
        return vol_.BlockInUse(block) != 1 && JournalBitmapBit(block) != 1;
    }

    // ---- folders ----

    void MarkLive(const std::vector<Extent>& extents, const std::vector<uint64_t>& meta) {
        if (liveBlocks_.empty()) {
            return;
        }
        for (const auto& x : extents) {
            if (x.start == kSparseExtentStart) {
                continue;
            }
            const uint64_t first = static_cast<uint64_t>(x.start);
            for (uint64_t b = first; b < first + x.length && b < liveBlocks_.size(); ++b) {
                liveBlocks_[b] = true;
            }
        }
        for (uint64_t b : meta) {
            if (b < liveBlocks_.size()) {
                liveBlocks_[b] = true;
            }
        }
    }

    // The folder's blocks in logical order (0 for holes) through its map.
    std::vector<uint64_t> DirBlocks(const Inode& dir, bool live) {
        const Superblock& sb = vol_.Super();
        const uint64_t count = std::min<uint64_t>((dir.Size() + sb.blockSize - 1) / sb.blockSize, kMaxDirBlocks);
        std::vector<Extent> extents;
        std::vector<uint64_t> meta;
        vol_.MapBlocks(dir, count, extents, &meta); // a broken map still gives the blocks before the break
        if (live) {
            MarkLive(extents, meta);
        }
        std::vector<uint64_t> blocks;
        for (const Extent& e : extents) {
            for (uint64_t i = 0; i < e.length && blocks.size() < count; ++i) {
                blocks.push_back(e.start == kSparseExtentStart ? 0 : static_cast<uint64_t>(e.start) + i);
            }
        }
        return blocks;
    }

    void ParseInline(const Inode& dir, std::vector<DirEntry>& out) {
        const Superblock& sb = vol_.Super();
        // Four bytes of parent inode, then entries in the rest of i_block, then entries in the
        // "system.data" attribute, each part its own record-length chain.
        const std::vector<uint8_t> data = vol_.InlineData(dir, dir.Size());
        const std::span<const uint8_t> all(data);
        if (all.size() > 4) {
            ParseDirBlock(all.subspan(4, std::min<size_t>(all.size(), kInodeBlockBytes) - 4), sb.HasFiletype(),
                          sb.inodesCount, out);
        }
        if (all.size() > kInodeBlockBytes) {
            ParseDirBlock(all.subspan(kInodeBlockBytes), sb.HasFiletype(), sb.inodesCount, out);
        }
    }

    // Entries of one folder block's content: none for hash-tree roots and interior nodes.
    void ParseContent(std::span<const uint8_t> block, std::vector<DirEntry>& out, bool asDeleted) {
        const Superblock& sb = vol_.Super();
        if (IsDxRootBlock(block) || IsDxNodeBlock(block, sb.HasMetadataCsum())) {
            return;
        }
        std::vector<DirEntry> found;
        ParseDirBlock(block, sb.HasFiletype(), sb.inodesCount, found);
        for (auto& e : found) {
            e.deleted = e.deleted || asDeleted;
            out.push_back(std::move(e));
        }
    }

    // Every older copy the journal holds of `block`, parsed as folder content.
    void ParseCopies(uint64_t block, std::vector<DirEntry>& out) {
        if (!hasJournal_ || block == 0) {
            return;
        }
        std::vector<uint8_t> copy;
        for (const JournalCopy& c : journal_.CopiesOf(block)) {
            if (journal_.Read(vol_, c, copy)) {
                ParseContent(copy, out, true);
            }
        }
    }

    void ReadLiveDir(size_t d, std::vector<DirEntry>& out) {
        Inode dir;
        if (!vol_.ReadInode(dirs_[d].inode, dir) || !dir.IsDir()) {
            return;
        }
        if (dir.Flags() & kInodeInlineDataFl) {
            ParseInline(dir, out);
            return;
        }
        std::vector<uint8_t> block;
        for (uint64_t b : DirBlocks(dir, true)) {
            if (b != 0 && vol_.ReadBlock(b, block)) {
                ParseContent(block, out, false);
            }
            ParseCopies(b, out);
        }
    }

    // A removed folder: its blocks from its inode (or the newest journal copy of it that still
    // maps them) and the journal's first blocks that name it as "."; each read from the journal's
    // copies and, when no live file took it, from the disk.
    void ReadRemovedDir(size_t d) {
        std::vector<DirEntry> entries;
        std::set<uint64_t> blocks;
        if (auto inode = ResolveRemoved(dirs_[d].inode, kFileTypeDir)) {
            if (inode->Flags() & kInodeInlineDataFl) {
                ParseInline(*inode, entries);
                for (auto& e : entries) {
                    e.deleted = true;
                }
            } else if (HasMap(*inode)) {
                for (uint64_t b : WithJournalMaps([&] { return DirBlocks(*inode, false); })) {
                    if (b != 0) {
                        blocks.insert(b);
                    }
                }
            }
        }
        if (auto it = dotBlocks_.find(dirs_[d].inode); it != dotBlocks_.end()) {
            blocks.insert(it->second.begin(), it->second.end());
        }
        std::vector<uint8_t> block;
        for (uint64_t b : blocks) {
            if (BlockFreeForDeleted(b) && vol_.ReadBlock(b, block)) {
                ParseContent(block, entries, true);
            }
            ParseCopies(b, entries);
        }
        for (auto& e : entries) {
            pending_.push_back({d, std::move(e)});
        }
    }

    // Runs `f` with block-map blocks read from their newest journal copy that still holds a map
    // (a truncate empties extent-tree and indirect blocks before it frees them).
    template <typename F>
    std::invoke_result_t<F> WithJournalMaps(F f) {
        if (hasJournal_) {
            vol_.SetMapBlockReader([this](uint64_t block, std::vector<uint8_t>& out) {
                const auto copies = journal_.CopiesOf(block);
                for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
                    if (journal_.Read(vol_, *it, out) && MapBlockHoldsMap(out)) {
                        return true;
                    }
                }
                return vol_.ReadBlock(block, out);
            });
        }
        auto result = f();
        vol_.SetMapBlockReader({});
        return result;
    }

    static bool MapBlockHoldsMap(const std::vector<uint8_t>& block) {
        if (Le16Or0(block, 0) == kExtentMagic) {
            return Le16Or0(block, 2) > 0;
        }
        return std::any_of(block.begin(), block.end(), [](uint8_t b) { return b != 0; });
    }

    // ---- entries ----

    void AddLive(size_t d, std::vector<DirEntry>& entries, std::deque<size_t>& queue) {
        for (const auto& e : entries) {
            if (!e.deleted) {
                dirs_[d].names.insert({e.inode, e.name});
            }
        }
        for (auto& e : entries) {
            if (e.deleted) {
                pending_.push_back({d, std::move(e)});
                continue;
            }
            if (nodes_ >= kMaxNodes) {
                return;
            }
            ++seen_;
            Inode inode;
            if (!vol_.ReadInode(e.inode, inode)) {
                continue;
            }
            auto props = MakeProperties(e.name, e.inode, e.fileType, inode, false);
            named_.insert(e.inode);
            const bool isDir = props->IsFolder();
            auto* node = new CFileNode(props.release());
            AddChild(dirs_[d].node, node);
            ++nodes_;
            if (isDir && visited_.insert(e.inode).second) {
                dirs_.push_back({e.inode, node, false, {}});
                queue.push_back(dirs_.size() - 1);
            }
        }
    }

    void AddRemoved(size_t d, const DirEntry& e, std::deque<size_t>& removedDirs) {
        if (nodes_ >= kMaxNodes || !dirs_[d].names.insert({e.inode, e.name}).second) {
            return; // live under that name, or already added
        }
        if (e.fileType == kFileTypeDir && visited_.count(e.inode) != 0) {
            return; // a folder that lives on under another name or place
        }
        auto inode = ResolveRemoved(e.inode, e.fileType);
        if (!inode) {
            return;
        }
        ++seen_;
        auto props = MakeProperties(e.name, e.inode, e.fileType, *inode, true);
        named_.insert(e.inode);
        const bool isDir = props->IsFolder();
        auto* node = new CFileNode(props.release());
        AddChild(dirs_[d].node, node);
        ++nodes_;
        if (isDir && visited_.insert(e.inode).second) {
            dirs_.push_back({e.inode, node, true, {}});
            removedDirs.push_back(dirs_.size() - 1);
        }
    }

    static bool TypeAgrees(const Inode& inode, uint8_t fileType) {
        if (fileType == 0 || inode.Mode() == 0) {
            return true;
        }
        return (fileType == kFileTypeDir) == inode.IsDir();
    }

    // The inode a removed entry names, as it was while the file lived: the inode itself when it
    // still maps its data (and no live file took it), else the newest journal copy that maps data
    // (of another generation than a live file's that took the number since), else the inode as
    // it is, for the name alone. None when a live file holds the number and no older copy is
    // known.
    std::optional<Inode> ResolveRemoved(uint32_t number, uint8_t fileType) {
        Inode current;
        const bool haveCurrent = vol_.ReadInode(number, current);
        const bool currentLive = haveCurrent && current.Links() > 0 && current.Dtime() == 0 &&
                                 vol_.InodeInUse(number) == 1;
        if (haveCurrent && !currentLive && HasMap(current) && TypeAgrees(current, fileType) &&
            vol_.InodeChecksumOk(current)) {
            return current;
        }
        if (auto it = inodeCopies_.find(number); it != inodeCopies_.end()) {
            const auto& refs = it->second;
            for (auto r = refs.rbegin(); r != refs.rend(); ++r) {
                Inode copy;
                if (!ReadInodeCopy(number, *r, copy) || !HasMap(copy) || !TypeAgrees(copy, fileType) ||
                    (copy.Mode() & kModeTypeMask) == 0 || !vol_.InodeChecksumOk(copy)) {
                    continue;
                }
                if (currentLive && copy.Generation() == current.Generation()) {
                    continue;
                }
                return copy;
            }
        }
        if (!haveCurrent || currentLive || !TypeAgrees(current, fileType)) {
            return std::nullopt;
        }
        return current;
    }

    std::unique_ptr<CExtFileProperties> MakeProperties(const std::string& nameBytes, uint32_t number,
                                                       uint8_t fileType, const Inode& inode, bool deleted) {
        const Superblock& sb = vol_.Super();
        auto props = std::make_unique<CExtFileProperties>();
        props->SetName(NameBytesToUtf16(nameBytes));
        props->SetInode(number);
        props->SetTimes(inode.CreationTime(), inode.ModificationTime(), inode.AccessTime());
        props->SetState(deleted ? FileStateDeleted : 0);
        const bool isDir = inode.IsDir() || (inode.Mode() == 0 && fileType == kFileTypeDir);
        if (isDir) {
            props->SetAttributes(kFileAttrDirectory);
            return props;
        }
        const bool symlink = inode.IsSymlink();
        props->SetAttributes(symlink ? kExtLinkAttribute : 0);
        if (!inode.IsRegular() && !symlink) {
            return props; // devices, pipes, sockets: no data
        }
        const uint64_t size = inode.Size();
        props->SetSize(size);
        if (size == 0) {
            return props;
        }
        if (inode.Flags() & kInodeInlineDataFl) {
            props->SetInlineData(vol_.InlineData(inode, size));
            return props;
        }
        const auto area = inode.BlockArea();
        const bool treeRoot = (inode.Flags() & kInodeExtentsFl) && Le16Or0(area, 0) == kExtentMagic;
        if (symlink && size < kInodeBlockBytes && !treeRoot) {
            props->SetInlineData(std::vector<uint8_t>(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(size)));
            return props;
        }
        const uint64_t blocks = (size + sb.blockSize - 1) / sb.blockSize;
        std::vector<Extent> extents;
        std::vector<uint64_t> meta;
        const bool ok = deleted ? WithJournalMaps([&] { return vol_.MapBlocks(inode, blocks, extents, &meta); })
                                : vol_.MapBlocks(inode, blocks, extents, &meta);
        uint64_t mapped = 0;
        bool any = false;
        for (const auto& x : extents) {
            mapped += x.length;
            any = any || x.start != kSparseExtentStart;
        }
        if (!deleted) {
            MarkLive(extents, meta);
        }
        if (!ok || (deleted && !any)) {
            return props; // no usable map: listed without data
        }
        // A deleted file keeps its map even where blocks were taken again: the recoverability
        // assessment measures that share against InUseNow.
        auto list = std::make_unique<CExtDataRunList>();
        for (const auto& x : extents) {
            list->AppendExtent(x);
        }
        if (mapped < blocks) {
            list->AppendExtent(Extent{kSparseExtentStart, blocks - mapped}); // a hole at the end
        }
        props->SetExtents(std::move(list));
        return props;
    }

public:
    // The blocks in use now, for the recoverability of deleted files: the block bitmaps, or-ed
    // with the newest journal copy of each, and every block the journal holds a metadata copy of
    // (a folder, extent-tree or inode-table block then). The live files' blocks are added by the
    // assessment itself.
    CClusterBitmap InUseNow() {
        const Superblock& sb = vol_.Super();
        CClusterBitmap map(std::min<uint64_t>(sb.blocksCount, CClusterBitmap::kMaxUnits));
        std::vector<uint8_t> bitmap;
        for (uint32_t g = 0; g < vol_.Groups().size(); ++g) {
            const GroupDesc& gd = vol_.Groups()[g];
            const uint64_t first = sb.firstDataBlock + uint64_t{g} * sb.blocksPerGroup;
            if (first >= map.Size()) {
                break;
            }
            if (gd.blockBitmap == 0 || (gd.flags & kBgBlockUninit)) {
                continue;
            }
            if (vol_.ReadBlock(gd.blockBitmap, bitmap)) {
                SetBits(map, first, bitmap, sb.blocksPerGroup);
            }
            if (hasJournal_) {
                const auto copies = journal_.CopiesOf(gd.blockBitmap);
                if (!copies.empty() && journal_.Read(vol_, copies.back(), bitmap)) {
                    SetBits(map, first, bitmap, sb.blocksPerGroup);
                }
            }
        }
        if (hasJournal_) {
            for (const JournalCopy& c : journal_.Copies()) {
                map.Set(c.fsBlock);
            }
        }
        return map;
    }

private:
    static void SetBits(CClusterBitmap& map, uint64_t first, const std::vector<uint8_t>& bits, uint32_t count) {
        const uint64_t n = std::min<uint64_t>(count, uint64_t{bits.size()} * 8);
        for (uint64_t i = 0; i < n; ++i) {
            if (bits[i / 8] == 0) {
                i |= 7; // a whole free byte
                continue;
            }
            if ((bits[i / 8] >> (i % 8)) & 1) {
                map.Set(first + i);
            }
        }
    }

    // Regular files the journal still maps that no name reached, by inode number.
    void AddLostFiles() {
        CFileNode* lost = nullptr;
        std::vector<uint32_t> numbers;
        for (const auto& [number, refs] : inodeCopies_) {
            if (named_.count(number) == 0 && number >= vol_.Super().firstIno) {
                numbers.push_back(number);
            }
        }
        std::sort(numbers.begin(), numbers.end());
        for (uint32_t number : numbers) {
            if (nodes_ >= kMaxNodes) {
                return;
            }
            auto inode = ResolveRemoved(number, 0);
            if (!inode || !inode->IsRegular() || inode->Size() == 0) {
                continue;
            }
            const std::string name = std::to_string(number);
            auto props = MakeProperties(name, number, 0, *inode, true);
            if (props->GetDataRunList() == nullptr) {
                continue;
            }
            if (lost == nullptr) {
                const std::u16string lostName =
                    progress_ != nullptr ? progress_->GetString(kStrLostFiles) : DefaultEngineString(kStrLostFiles);
                lost = new CFileNode(CMyFileProperties::MakeFolder(lostName, FileStateLostRoot));
                AddChild(volumeNode_, lost);
            }
            AddChild(lost, new CFileNode(props.release()));
            ++nodes_;
        }
    }

    ExtVolume& vol_;
    IDIRBuildCallback* progress_;
    CFileNode* volumeNode_;
    ExtJournal journal_;
    bool hasJournal_ = false;
    std::vector<DirInfo> dirs_;
    std::vector<std::pair<size_t, DirEntry>> pending_;
    std::unordered_set<uint32_t> visited_;
    std::unordered_set<uint32_t> named_;
    std::vector<bool> liveBlocks_;
    std::unordered_map<uint32_t, std::vector<InodeCopyRef>> inodeCopies_;
    std::unordered_map<uint32_t, std::set<uint64_t>> dotBlocks_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> newestBitmaps_;
    uint64_t nodes_ = 0;
    uint64_t seen_ = 0;
};

} // namespace

VolumeTree BuildExtTree(IStorageDev& device, uint64_t start, IDIRBuildCallback* progress, int partitionNumber,
                        uint64_t deviceOffset) {
    ExtVolume vol;
    if (!vol.Open(device, start)) {
        return nullptr;
    }
    const Superblock& sb = vol.Super();
    auto props = std::make_unique<CExtFileProperties>();
    const std::string name = std::to_string(partitionNumber + 1) + " " + FileSystemKindName(KindOf(sb));
    props->SetName(std::u16string(name.begin(), name.end()));
    props->SetAttributes(kFileAttrDirectory);
    props->SetInode(kRootInode);
    VolumeTree root(new CFileSystemNode(props.release()));
    root->SetVolumeInfo(deviceOffset + start, sb.SectorsPerBlock());
    root->SetFileSystemKind(KindOf(sb));
    root->SetLabel(NameBytesToUtf16(sb.label));
    Builder builder(vol, progress, root.get());
    if (!builder.Run()) {
        return nullptr;
    }
    AssessRecoverability(root.get(), builder.InUseNow());
    return root;
}

} // namespace ext
