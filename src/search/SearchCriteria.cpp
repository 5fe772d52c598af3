/*
 * Builds the criteria of the "Search files" dialog and tests found files against them.
 * MeetsCriteria checks the name and each section whose bit is set in `sections`, and
 * MeetsRecoverability checks the Recoverability section. SearchTree keeps the non-folder nodes
 * below `top` that pass both.
 */
#include "search/SearchCriteria.h"

namespace search {

SearchCriteria SearchCriteria::Make(std::u16string_view nameText, bool caseSensitive, bool includeEncrypted) {
    SearchCriteria c;
    // An empty text becomes "*". The name is tested whatever `sections` holds, so this is what
    // lets an empty field keep every name.
    c.name = NameMatcher(nameText.empty() ? std::u16string_view(u"*") : nameText, caseSensitive, false,
                         NameMatcher::kModeSearch);
    c.caseSensitive = caseSensitive;
    // Called last so that `attributes` agrees with the flag. The encrypted-only mask it sets is
    // read only when encrypted files are excluded.
    c.SetIncludeEncrypted(includeEncrypted);
    return c;
}

void SearchCriteria::SetIncludeEncrypted(bool include) {
    includeEncrypted = include;
    attributes = CFileAttributeFilter(include ? 0xFFFFFFFFu : uint32_t{kFileAttrEncrypted});
}

bool MeetsCriteria(const SearchCriteria& c, const IFileProperties& file) {
    // A file that the encrypted-only filter matches is dropped, but only while the Other section
    // is on and encrypted files are excluded.
    if ((c.sections & kSectionOther) != 0 && !c.includeEncrypted && c.attributes.Matches(file)) {
        return false;
    }
    if (!c.name.Matches(file)) {
        return false;
    }
    if ((c.sections & kSectionType) != 0 && !c.type.Matches(file)) {
        return false;
    }
    const uint32_t valid = file.GetValidProperties();
    if ((c.sections & kSectionDate) != 0) {
        FILETIME time = 0;
        uint32_t bit = 0;
        switch (c.dateKind) {
        case kDateCreated:
            bit = kValidCreationTime;
            time = file.GetCreationTime();
            break;
        case kDateAccessed:
            bit = kValidAccessTime;
            time = file.GetAccessTime();
            break;
        default:
            bit = kValidModificationTime;
            time = file.GetModificationTime();
            break;
        }
        // Both bounds are inclusive, and a file whose chosen time is not marked valid never
        // passes.
        if ((valid & bit) == 0 || time < c.from || time > c.to) {
            return false;
        }
    }
    if ((c.sections & kSectionSize) != 0) {
        if ((valid & kValidSize) == 0) {
            return false;
        }
        const uint64_t size = file.GetFileSize();
        // Both relations are inclusive. With sizeLimit 100, kSizeBigger keeps 100 and drops 99,
        // and kSizeSmaller keeps 100 and drops 101.
        if (c.sizeRelation == kSizeBigger ? size < c.sizeLimit : size > c.sizeLimit) {
            return false;
        }
    }
    return true;
}

bool MeetsRecoverability(const SearchCriteria& c, Recoverability kind) {
    if ((c.sections & kSectionRecoverability) == 0) {
        return true;
    }
    switch (c.states) {
    case kStatesNotOverwritten:
        return IsRecoverable(kind);
    case kStatesWhole:
        return kind == Recoverability::Good || kind == Recoverability::Complete;
    case kStatesDamaged:
        return kind == Recoverability::Partly || kind == Recoverability::Overwritten || kind == Recoverability::None;
    // kStatesAny and any unknown value keep every state.
    default:
        return true;
    }
}

std::vector<CFileNode*> SearchTree(CFileNode* top, const SearchCriteria& criteria, const std::atomic<bool>* cancel) {
    std::vector<CFileNode*> results;
    if (top == nullptr) {
        return results;
    }
    // Depth first without recursion: after a node come its children, then its next sibling,
    // then the next siblings of its ancestors up to `top`.
    uint64_t visited = 0;
    CFileNode* node = top->GetFirstChild();
    while (node != nullptr) {
        // The flag is read only when the counter's low twelve bits are zero, which is every 4096th
        // node, so a cancel can take up to 4095 more nodes to stop the walk.
        if (cancel != nullptr && (++visited & 0xFFF) == 0 && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        const IFileProperties* file = node->GetFoundFile();
        // A node without a found file counts as a folder: it is never a result, but its children
        // are still visited.
        const bool folder = file == nullptr || file->IsFolder();
        if (!folder && MeetsCriteria(criteria, *file) && MeetsRecoverability(criteria, node->GetRecoverability().kind)) {
            results.push_back(node);
        }
        if (node->GetFirstChild() != nullptr) {
            node = node->GetFirstChild();
            continue;
        }
        // Climbs until an ancestor has a next sibling or `top` is reached. The next step then ends
        // the walk at `top` instead of moving on to top's own siblings.
        while (node != nullptr && node != top && node->GetNextSibling() == nullptr) {
            node = node->GetParent();
        }
        node = (node == nullptr || node == top) ? nullptr : node->GetNextSibling();
    }
    return results;
}

} // namespace search
