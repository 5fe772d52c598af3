#pragma once
// The map of a disk image made from a failing disk: which byte ranges of the source were
// copied, which failed and how far the rescue has gone with them. The text form is the mapfile
// of GNU ddrescue, so that its tools read our maps and we read theirs:
//
//   # comment lines
//   0x00120000     ?               1         <- status line: current position, phase, pass
//   0x00000000  0x00117000  +                <- blocks: position, size, status
//   0x00117000  0x00000200  -
//
// Block status: '?' not tried, '*' failed and not trimmed, '/' failed and not scraped,
// '-' bad sector(s), '+' finished (copied into the image). The phase character of the status
// line is one of "?*/-FG+". Numbers may be decimal, hexadecimal (0x) or octal (leading 0).
//
// The map always covers [0, Extent()) without gaps: a parsed map's gaps read as not tried.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rescue {

enum BlockStatus : char {
    kNonTried = '?',
    kNonTrimmed = '*',
    kNonScraped = '/',
    kBadSector = '-',
    kFinished = '+',
};

struct MapBlock {
    uint64_t position = 0;
    uint64_t size = 0;
    char status = kNonTried;
};

class RescueMap {
public:
    // Blocks a parsed map may hold: a disk failing everywhere gives many, but not more than this.
    static constexpr size_t kMaxBlocks = 4u << 20;
    // Longest line read from a map file.
    static constexpr size_t kMaxLine = 1024;

    RescueMap() = default;
    // One not-tried block over [0, extent).
    explicit RescueMap(uint64_t extent);

    // Replaces the map by the text of a mapfile. False with `error` set when the text is not
    // one (no status line, a bad number or status, blocks out of order or overlapping, too many
    // blocks); the map is then empty.
    bool Parse(std::string_view text, std::string* error = nullptr);
    bool Load(const std::string& path, std::string* error = nullptr);

    // The mapfile text: the comment lines given (each without '#'), the status line, the blocks.
    std::string Format(const std::vector<std::string>& comments = {}) const;
    // Writes Format(comments) to `path` atomically: a temporary file in the same folder, fsync,
    // rename over `path`, fsync of the folder. False with `error` set on any failure (the
    // previous map then stays as it was).
    bool Save(const std::string& path, const std::vector<std::string>& comments, std::string* error = nullptr) const;

    // Grows the map to `extent` with a not-tried block (never shrinks it).
    void Extend(uint64_t extent);
    // Sets [position, position + size) to `status` (clipped to the extent), joining neighbours
    // of the same status.
    void Mark(uint64_t position, uint64_t size, char status);

    uint64_t Extent() const { return extent_; }
    size_t BlockCount() const { return blocks_.size(); }
    std::vector<MapBlock> Blocks() const;
    // The status of the byte at `position` ('?' past the extent).
    char StatusAt(uint64_t position) const;
    // Whether every byte of [position, position + size) is finished (false past the extent).
    bool IsFinished(uint64_t position, uint64_t size) const;
    // The first block at or after `position` (the one holding it included) whose status is
    // `status`; false when there is none.
    bool FindNext(uint64_t position, char status, MapBlock& block) const;
    // The last block that starts before `end` with status `status`; false when there is none.
    bool FindPrevious(uint64_t end, char status, MapBlock& block) const;
    // Bytes and blocks of one status.
    uint64_t BytesWith(char status) const;
    size_t BlocksWith(char status) const;
    // Bytes and blocks of every status in one walk.
    struct Totals {
        uint64_t bytes[5] = {};  // by StatusIndex
        uint64_t blocks[5] = {};
    };
    Totals Summarize() const;
    // 0..4 for '?', '*', '/', '-', '+'.
    static int StatusIndex(char status);

    // The status line.
    uint64_t currentPosition = 0;
    char currentStatus = kNonTried;
    int currentPass = 1;

    static bool IsBlockStatus(char c);
    static bool IsPhaseStatus(char c);

private:
    struct Entry {
        uint64_t size;
        char status;
    };
    // Splits the block holding `position` so that a block starts there.
    void SplitAt(uint64_t position);
    void JoinAround(uint64_t position);

    std::map<uint64_t, Entry> blocks_; // by position, contiguous from 0
    uint64_t extent_ = 0;
};

// The map that belongs beside an image file: IMAGE.map, else the image's name with ".map" in
// place of its extension. Empty when neither exists (or `imagePath` is not a regular file).
std::string FindMapBeside(const std::string& imagePath);

} // namespace rescue
