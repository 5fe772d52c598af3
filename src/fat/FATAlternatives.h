#pragma once
// Second locations for the files of a rebuilt FAT32 tree: a carved file of the same type
// whose start sector agrees with a rebuilt file's start sector in the low 16 bits (the bits
// that survive when a deleted FAT32 entry loses its high cluster word) becomes "name#2.ext".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFileNode;

namespace fat {

// A carved file as the alternatives need it: where it starts and its file-type code.
struct CarvedRef {
    uint64_t startSector = 0;
    int32_t typeCode = 0;
};

// The carved files whose start sector S satisfies dataAreaStart < S <= partitionEnd, ordered
// by the low 16 bits of S; equal keys keep the order of `resultSet`.
std::vector<CarvedRef> CollectCarvedInPartition(uint64_t dataAreaStart, uint64_t partitionEnd,
                                                const std::vector<CarvedRef>& resultSet);

// The file-type code of an extension (text after the last '.'), 0 when the table has none.
using TypeOfExtension = std::function<int32_t(const std::u16string& extension)>;

// Walks `folder` (a rebuilt FAT32 volume node or any folder below it) and inserts, right after
// each file, one alternative per matching carved file of `carved` (from
// CollectCarvedInPartition). Folders of carved files (kind RAW) are not entered.
void AddFAT32Alternatives(CFileNode* folder, const std::vector<CarvedRef>& carved, const TypeOfExtension& typeOf);

} // namespace fat
