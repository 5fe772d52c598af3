#pragma once
// A found file's extents: ordered stretches {start, length} in the allocation units of the
// file's own volume (clusters for NTFS and FAT, sectors for carved files). start == -1 marks a
// sparse stretch that reads as zeros. The list owns its extents; it is filled once by the
// engine that made the file and afterwards only read (the cursor makes it single-reader).

#include <cstddef>
#include <cstdint>
#include <vector>

struct Extent {
    int64_t start = 0;   // first unit, or kSparseExtentStart
    uint64_t length = 0; // units
};
static_assert(sizeof(Extent) == 16);

constexpr int64_t kSparseExtentStart = -1;

class IDataRunList {
public:
    virtual ~IDataRunList() = default;
    IDataRunList(const IDataRunList&) = delete;
    IDataRunList& operator=(const IDataRunList&) = delete;

    virtual bool IsResident() const { return false; }
    virtual int32_t GetResidentOffset() const { return 0; }

    // Appends a copy, growing the last extent instead when it is not sparse and the new one
    // starts right where it ends (chain walkers that produce one unit at a time).
    void AddExtent(const Extent& extent);
    // Appends a copy, never merging (one extent per decoded data run).
    void AppendExtent(const Extent& extent);

    // Cursor walk: First returns the first extent (or nullptr when empty), Next the following
    // one (nullptr at the end); IsAtEnd is true once the cursor is past the last extent.
    const Extent* First();
    const Extent* Next();
    bool IsAtEnd() const { return cursor_ >= extents_.size(); }

    // Cursor-free access for readers that must not disturb a walk in progress.
    size_t GetCount() const { return extents_.size(); }
    const Extent& At(size_t i) const { return extents_[i]; }
    // Sum of the lengths of all extents (saturating).
    uint64_t TotalUnits() const;

protected:
    IDataRunList() = default;

private:
    std::vector<Extent> extents_;
    size_t cursor_ = 0;
};
