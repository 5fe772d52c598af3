/*
 * Keeps the rescue map of an image as a std::map of blocks keyed by start position, always
 * contiguous from 0 to extent_, and reads and writes it in the mapfile text form. Parse resets the
 * map and builds it line by line, filling gaps with not-tried blocks and joining neighbours of
 * equal status. Load and Save wrap Parse and Format with file handling, and Save replaces the file
 * through a temporary. Mark is the one editing path: SplitAt cuts blocks at both ends of the
 * range, the range is replaced by one block, and JoinAround merges it with equal neighbours. The
 * queries locate blocks through upper_bound, which relies on a block starting at 0 whenever the
 * extent is above zero.
 */
#include "storage/RescueMap.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rescue {

namespace {

// A whole map file is read into memory; one this large cannot be a map of kMaxBlocks blocks.
constexpr uint64_t kMaxMapFileBytes = uint64_t {RescueMap::kMaxBlocks} * 64;

// The words of one line, comments ('#' at the start or after a blank) removed.
std::vector<std::string_view> Words(std::string_view line) {
    // At most eight words are collected; any word after the eighth is ignored, but eight words
    // still fail the two- and three-word checks in Parse. A '#' only starts a comment at the start
    // of a word, so "12#x" stays one word.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size() && words.size() < 8) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A non-negative integer written as a C++ integer constant: decimal, 0x hexadecimal, 0 octal.
bool ParseInteger(std::string_view word, uint64_t& value) {
    unsigned base = 10;
    // "0x" alone has only two characters, so it falls to the octal branch, leaves "x" and fails;
    // "0" alone stays decimal and parses as zero.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    } else if (word.size() > 1 && word[0] == '0') {
        base = 8;
        word.remove_prefix(1);
    }
    if (word.empty()) {
        return false;
    }
    value = 0;
    for (char c : word) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // A digit too large for the base rejects the word ("09" as octal, "1A" as decimal). The
        // second test keeps value * base + digit within uint64_t, so an overflowing number is
        // refused rather than wrapped.
        if (digit >= base || value > (UINT64_MAX - digit) / base) {
            return false;
        }
        value = value * base + digit;
    }
    return true;
}

// Always returns false, so that callers can return Fail(...) directly. The error text is prefixed
// with the one-based number of the line.
bool Fail(std::string* error, size_t lineNumber, const std::string& what) {
    if (error != nullptr) {
        *error = "line " + std::to_string(lineNumber) + ": " + what;
    }
    return false;
}

} // namespace

RescueMap::RescueMap(uint64_t extent) { Extend(extent); }

bool RescueMap::IsBlockStatus(char c) {
    return c == kNonTried || c == kNonTrimmed || c == kNonScraped || c == kBadSector || c == kFinished;
}

bool RescueMap::IsPhaseStatus(char c) { return IsBlockStatus(c) || c == 'F' || c == 'G'; }

bool RescueMap::Parse(std::string_view text, std::string* error) {
    // Every field, the status line members included, is reset first, so a failed Parse never
    // leaves parts of the previous map.
    blocks_.clear();
    extent_ = 0;
    currentPosition = 0;
    currentStatus = kNonTried;
    currentPass = 1;
    bool haveStatusLine = false;
    size_t lineNumber = 0;
    size_t start = 0;
    // Appends a block after the last one, joined with it when the status is the same.
    auto append = [&](uint64_t position, uint64_t size, char status) {
        // Merging with the last block keeps equal statuses joined, for example "0 0x200 +" then
        // "0x200 0x200 +" become one block 0..0x400. Without this a parsed map would hold
        // neighbours of one status, which Mark never produces.
        if (!blocks_.empty()) {
            auto last = std::prev(blocks_.end());
            if (last->second.status == status) {
                last->second.size += size;
                extent_ = position + size;
                return;
            }
        }
        blocks_.emplace(position, Entry {size, status});
        extent_ = position + size;
    };
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // Text ending in '\n' ends the loop here, because start then equals text.size() and no
        // empty trailing line is counted.
        start = end + 1;
        ++lineNumber;
        if (line.size() > kMaxLine) {
            blocks_.clear();
            extent_ = 0;
            return Fail(error, lineNumber, "line too long");
        }
        const auto words = Words(line);
        if (words.empty()) {
            continue;
        }
        bool ok = true;
        std::string what;
        if (!haveStatusLine) {
            uint64_t pass = 1;
            // The first non-empty line must be the status line; the pass is optional and defaults
            // to 1. The position is parsed straight into currentPosition, which the failure path
            // leaves as parsed.
            ok = (words.size() == 2 || words.size() == 3) && ParseInteger(words[0], currentPosition) &&
                 words[1].size() == 1 && IsPhaseStatus(words[1][0]) &&
                 (words.size() == 2 || (ParseInteger(words[2], pass) && pass >= 1 && pass <= 1000000));
            what = "not a status line (position, status, pass)";
            if (ok) {
                currentStatus = words[1][0];
                currentPass = static_cast<int>(pass);
                haveStatusLine = true;
            }
        } else {
            uint64_t position = 0;
            uint64_t size = 0;
            ok = words.size() == 3 && ParseInteger(words[0], position) && ParseInteger(words[1], size) &&
                 words[2].size() == 1 && IsBlockStatus(words[2][0]);
            what = "not a block line (position, size, status)";
            // Checked before the extent test so that position + size cannot wrap when it becomes
            // the new extent.
            if (ok && size > UINT64_MAX - position) {
                ok = false;
                what = "block runs past the largest position";
            } else if (ok && position < extent_) {
                ok = false;
                what = "block overlaps the one before or is out of order";
            } else if (ok && blocks_.size() >= kMaxBlocks) {
                ok = false;
                what = "more blocks than a map may hold";
            }
            // Zero-size blocks pass the ordering checks but add nothing. A gap, for example extent
            // 0x400 and a block at 0x600, first gets a not-tried block of 0x200 at 0x400.
            if (ok && size != 0) {
                if (position > extent_) {
                    append(extent_, position - extent_, kNonTried);
                }
                append(position, size, words[2][0]);
            }
        }
        if (!ok) {
            blocks_.clear();
            extent_ = 0;
            return Fail(error, lineNumber, what);
        }
    }
    // A text with no words at all, such as an empty file, fails here with the count of lines seen.
    if (!haveStatusLine) {
        return Fail(error, lineNumber, "no status line");
    }
    return true;
}

bool RescueMap::Load(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) {
            *error = std::string("cannot open: ") + std::strerror(errno);
        }
        return false;
    }
    struct stat st {};
    std::string text;
    // Only a regular file no larger than kMaxMapFileBytes is read, and its size from fstat decides
    // how much is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxMapFileBytes;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            // An interrupted read is retried. A return of 0 before the whole size arrives, for a
            // file that shrank, makes the load fail.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    ::close(fd);
    if (!ok) {
        if (error != nullptr) {
            *error = "not a readable map file of a plausible size";
        }
        return false;
    }
    return Parse(text, error);
}

std::string RescueMap::Format(const std::vector<std::string>& comments) const {
    std::string out;
    // Reserves room for the headers plus a rough size per block line, so appending rarely
    // reallocates.
    out.reserve(160 + blocks_.size() * 36);
    for (const auto& c : comments) {
        out += "# " + c + "\n";
    }
    char line[96];
    // Positions and sizes are written as upper-case hexadecimal padded to at least eight digits,
    // the form ddrescue writes. Parse reads them back through the 0x prefix.
    std::snprintf(line, sizeof line, "# current_pos  current_status  current_pass\n0x%08" PRIX64 "     %c               %d\n",
                  currentPosition, currentStatus, currentPass);
    out += line;
    out += "#      pos        size  status\n";
    for (const auto& [position, entry] : blocks_) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", position, entry.size, entry.status);
        out += line;
    }
    return out;
}

bool RescueMap::Save(const std::string& path, const std::vector<std::string>& comments, std::string* error) const {
    const std::string text = Format(comments);
    // mkstemp replaces the trailing XXXXXX with a unique name. The temporary sits beside `path`,
    // so the rename stays within one filesystem.
    std::string temp = path + ".XXXXXX";
    auto failed = [&](const char* what) {
        if (error != nullptr) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        return false;
    };
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return failed("cannot create the temporary map");
    }
    // mkstemp creates the file readable only by its owner, and 0644 gives the saved map the usual
    // permissions.
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is kept before close, which may overwrite it, so a write or fsync failure reports its
    // own cause.
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    // Any failure removes the temporary and leaves the file at `path` untouched. If only the
    // rename failed, errno still holds the rename's error.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (ok) {
            failed("cannot rename the temporary map");
        } else {
            errno = savedErrno;
            failed("cannot write the map");
        }
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself becomes durable with the folder.
    const size_t slash = path.rfind('/');
    // "img.map" gives ".", "/img.map" gives "/", and "a/b.map" gives "a".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not turn the save into a failure.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void RescueMap::Extend(uint64_t extent) {
    if (extent <= extent_) {
        return;
    }
    // A trailing not-tried block is lengthened instead of adding a second one beside it. An empty
    // map gets its first block at 0.
    if (!blocks_.empty() && std::prev(blocks_.end())->second.status == kNonTried) {
        std::prev(blocks_.end())->second.size += extent - extent_;
    } else {
        blocks_.emplace(extent_, Entry {extent - extent_, kNonTried});
    }
    extent_ = extent;
}

void RescueMap::SplitAt(uint64_t position) {
    // A block always starts at 0, and nothing lies at or past the extent, so both cases need no
    // split.
    if (position == 0 || position >= extent_) {
        return;
    }
    // upper_bound gives the first block starting after `position`, and the one before it holds
    // `position`. For example, block 0x1000 of size 0x800 split at 0x1200 becomes 0x1000/0x200 and
    // 0x1200/0x600.
    auto it = std::prev(blocks_.upper_bound(position));
    if (it->first == position) {
        return;
    }
    const uint64_t end = it->first + it->second.size;
    it->second.size = position - it->first;
    blocks_.emplace_hint(std::next(it), position, Entry {end - position, it->second.status});
}

void RescueMap::JoinAround(uint64_t position) {
    auto it = blocks_.find(position);
    if (it == blocks_.end()) {
        return;
    }
    // The next block is merged first because merging into the previous block erases `it`, and the
    // next block could no longer be reached after that.
    auto next = std::next(it);
    if (next != blocks_.end() && next->second.status == it->second.status) {
        it->second.size += next->second.size;
        blocks_.erase(next);
    }
    if (it != blocks_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.status == it->second.status) {
            prev->second.size += it->second.size;
            blocks_.erase(it);
        }
    }
}

void RescueMap::Mark(uint64_t position, uint64_t size, char status) {
    if (position >= extent_ || size == 0 || !IsBlockStatus(status)) {
        return;
    }
    // The end is clipped without computing position + size first, so a huge size cannot wrap. With
    // extent 0x1000, Mark(0xF00, 0x400) ends at 0x1000.
    const uint64_t end = size > extent_ - position ? extent_ : position + size;
    SplitAt(position);
    SplitAt(end);
    // After both splits, blocks start exactly at position and end, so the erase removes whole
    // blocks only. The new block then covers the same bytes they did.
    blocks_.erase(blocks_.lower_bound(position), blocks_.lower_bound(end));
    blocks_.emplace(position, Entry {end - position, status});
    JoinAround(position);
}

std::vector<MapBlock> RescueMap::Blocks() const {
    std::vector<MapBlock> out;
    out.reserve(blocks_.size());
    for (const auto& [position, entry] : blocks_) {
        out.push_back(MapBlock {position, entry.size, entry.status});
    }
    return out;
}

char RescueMap::StatusAt(uint64_t position) const {
    if (position >= extent_) {
        return kNonTried;
    }
    // position < extent_ means the map is not empty, and the block at 0 guarantees upper_bound has
    // a predecessor.
    return std::prev(blocks_.upper_bound(position))->second.status;
}

bool RescueMap::IsFinished(uint64_t position, uint64_t size) const {
    if (size == 0) {
        return true;
    }
    // Written as a subtraction so that position + size is computed only after it is known not to
    // pass the extent.
    if (position >= extent_ || size > extent_ - position) {
        return false;
    }
    const uint64_t end = position + size;
    // Walks from the block holding `position` through every block that starts before `end`. A
    // single block of another status makes the range unfinished.
    for (auto it = std::prev(blocks_.upper_bound(position)); it != blocks_.end() && it->first < end; ++it) {
        if (it->second.status != kFinished) {
            return false;
        }
    }
    return true;
}

bool RescueMap::FindNext(uint64_t position, char status, MapBlock& block) const {
    if (position >= extent_) {
        return false;
    }
    // The block returned is whole, so its position may lie before `position` when the block
    // holding `position` matches.
    for (auto it = std::prev(blocks_.upper_bound(position)); it != blocks_.end(); ++it) {
        if (it->second.status == status) {
            block = MapBlock {it->first, it->second.size, it->second.status};
            return true;
        }
    }
    return false;
}

bool RescueMap::FindPrevious(uint64_t end, char status, MapBlock& block) const {
    // lower_bound gives the first block starting at or after `end`. Stepping back visits blocks
    // that start before `end`, and the one found may extend past it.
    auto it = blocks_.lower_bound(end);
    while (it != blocks_.begin()) {
        --it;
        if (it->second.status == status) {
            block = MapBlock {it->first, it->second.size, it->second.status};
            return true;
        }
    }
    return false;
}

uint64_t RescueMap::BytesWith(char status) const {
    uint64_t bytes = 0;
    for (const auto& [position, entry] : blocks_) {
        if (entry.status == status) {
            bytes += entry.size;
        }
    }
    return bytes;
}

size_t RescueMap::BlocksWith(char status) const {
    size_t count = 0;
    for (const auto& [position, entry] : blocks_) {
        count += entry.status == status ? 1 : 0;
    }
    return count;
}

int RescueMap::StatusIndex(char status) {
    switch (status) {
    case kNonTried: return 0;
    case kNonTrimmed: return 1;
    case kNonScraped: return 2;
    case kBadSector: return 3;
    // Any other character, not only '+', gets index 4, so Summarize counts unknown statuses
    // together with finished ones.
    default: return 4;
    }
}

RescueMap::Totals RescueMap::Summarize() const {
    Totals totals;
    for (const auto& [position, entry] : blocks_) {
        const int i = StatusIndex(entry.status);
        totals.bytes[i] += entry.size;
        ++totals.blocks[i];
    }
    return totals;
}

std::string FindMapBeside(const std::string& imagePath) {
    struct stat st {};
    // No map is looked for beside a path that does not exist or is not a regular file.
    if (imagePath.empty() || ::stat(imagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    auto isFile = [](const std::string& p) {
        struct stat s {};
        return ::stat(p.c_str(), &s) == 0 && S_ISREG(s.st_mode);
    };
    std::string candidate = imagePath + ".map";
    if (isFile(candidate)) {
        return candidate;
    }
    const size_t slash = imagePath.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    // For "disk.img" the second candidate is "disk.map". The dot must lie inside the last path
    // component and after its first character, so "dir.d/image" and ".hidden" get no second
    // candidate, and a name already ending in ".map" gets none either.
    const size_t dot = imagePath.rfind('.');
    if (dot != std::string::npos && dot > leaf && imagePath.compare(dot, std::string::npos, ".map") != 0) {
        candidate = imagePath.substr(0, dot) + ".map";
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace rescue
