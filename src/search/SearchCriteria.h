#pragma once
// What "Search files" looks for, and the walk that collects the results below a folder of a
// found-file tree. The walk reads the tree only; it runs on a worker thread and stops when its
// cancel flag is set.

#include "scan/CFileAttributeFilter.h"
#include "scan/CFileNode.h"
#include "search/NameMatcher.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace search {

enum SearchSection : uint32_t {
    kSectionType = 1,
    kSectionDate = 2,
    kSectionSize = 4,
    kSectionOther = 8,
    kSectionRecoverability = 16,
};

// Which recoverability states the Recoverability section keeps.
enum RecoverabilityChoice : int {
    kStatesAny = 0,
    kStatesNotOverwritten = 1, // good, complete, truncated
    kStatesWhole = 2,          // good, complete
    kStatesDamaged = 3,        // partly, overwritten, none
};

enum DateKind : int { kDateModified = 1, kDateCreated = 2, kDateAccessed = 4 };
enum SizeRelation : int { kSizeSmaller = 1, kSizeBigger = 2 };

struct SearchCriteria {
    NameMatcher name;
    uint32_t sections = 0;
    TypeMatcher type;
    int dateKind = kDateModified;
    FILETIME from = 0;
    FILETIME to = 0;
    int sizeRelation = kSizeSmaller;
    uint64_t sizeLimit = 0;
    bool caseSensitive = false;
    bool includeEncrypted = true;
    // Mask 0x40 when encrypted files are left out, -1 otherwise.
    CFileAttributeFilter attributes{0xFFFFFFFFu};
    int states = kStatesAny; // with kSectionRecoverability

    // The criteria of the dialog's fields. An empty name text searches every name ("*").
    static SearchCriteria Make(std::u16string_view nameText, bool caseSensitive, bool includeEncrypted);
    void SetIncludeEncrypted(bool include);
};

// Whether one file (not a folder) meets the criteria (the Recoverability section aside).
bool MeetsCriteria(const SearchCriteria& criteria, const IFileProperties& file);
// Whether a file of recoverability `kind` passes the Recoverability section.
bool MeetsRecoverability(const SearchCriteria& criteria, Recoverability kind);

// The files below `top` (depth first, each node before its children, siblings in order) that
// meet the criteria, their recoverability included. Folders are never results but are always descended into. `cancel` (may
// be null) stops the walk early; the results found until then are returned.
std::vector<CFileNode*> SearchTree(CFileNode* top, const SearchCriteria& criteria,
                                   const std::atomic<bool>* cancel = nullptr);

// FILETIME arithmetic of the Date section.
constexpr FILETIME kFileTimeDay = 864000000000ull;

} // namespace search
