#pragma once
// The carving file-type table: every file type that carving can list, with its numeric type
// code, upper-case extension, English description and group. Built once, read-only after.
// Carved files are named with the extension and grouped by the group of their type.

#include "base/ScanOptions.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raw {

// Groups in the order the table lists them. FileTypeEntry::group holds these values.
enum RawFileGroup : int {
    kGroupMultimedia = 0,
    kGroupGraphics = 1,
    kGroupDocuments = 2,
    kGroupArchives = 3,
    kGroupEmail = 4,
    kGroupDatabases = 5,
    kGroupCount = 6,
};

// Type codes that appear in code (analysers that decide between several types).
enum RawTypeCode : int {
    kType3GP = 1, kTypeADP = 2, kTypeANI = 3, kTypeAI = 4, kTypeASF = 5, kTypeAU = 6,
    kTypeAVI = 7, kTypeBMP = 8, kTypeCAB = 9, kTypeCDR = 10, kTypeCHM = 11, kTypeCorelArc = 12,
    kTypeCMX = 13, kTypeCRW = 15, kTypeCSL = 16, kTypeCUR = 17, kTypeDBX = 18, kTypeDOC = 20,
    kTypeDWG = 21, kTypeDXF = 22, kTypeEMF = 23, kTypeEPS = 24, kTypeFH11 = 26, kTypeGIF = 27,
    kTypeGZ = 28, kTypeHTM = 30, kTypeICO = 31, kTypeJPG = 32, kTypeMAX = 34, kTypeMID = 35,
    kTypeMDB = 36, kTypeOLE = 38, kTypeMOV = 39, kTypeMP3 = 40, kTypeMP4 = 41, kTypeMPP = 42,
    kTypeOLEAnalyser = 43, kTypeONE = 44, kTypePDF = 45, kTypePNG = 46, kTypePPT = 47,
    kTypePUB = 48, kTypePSD = 49, kTypePST = 51, kTypeCorelOffice = 52, kTypeRAR = 53,
    kTypeRIFF = 54, kTypeRTF = 55, kTypeQuattroSummary = 56, kTypeSWF = 57, kTypeTAR = 58,
    kTypeTIF = 59, kTypeVSD = 61, kTypeWAV = 62, kTypePerfectOffice = 63,
    kTypePerfectOfficeNoClass = 64, kTypeXLS = 66, kTypeZIP = 67, kType7Z = 68, kTypeCR2 = 69,
    kTypeDNG = 70, kTypeARW = 71, kTypeSR2 = 72, kTypeFLV = 73, kTypeOGG = 74, kTypeOGM = 75,
    kTypeOGV = 76, kTypeMKV = 77, kTypeWEBM = 78, kTypeEBML = 79, kTypeMLV = 80, kTypeAMR = 81,
    kTypeDJV = 82, kTypeDPX = 83, kTypeFLP = 84,
};

// Highest type code any analyser produces; per-type arrays are sized kMaxTypeCode + 1.
constexpr int kMaxTypeCode = 84;

struct RawFileType {
    int code;
    const char* extension;    // upper case, as carved files are named
    const char16_t* description;
    RawFileGroup group;
};

// The whole table in listing order (groups in order, entries in order within a group).
std::span<const RawFileType> FileTypeTable();

// The entry of a type code, or nullptr for codes without an entry.
const RawFileType* FindFileType(int code);

// The descriptions are localisable texts: the string ids 110 to 171 belong to the first 62
// entries in table order (the first entry 110, the next 111, ...). The entries after them
// have no id and keep their English description in every language.
constexpr int kFirstDescriptionStringId = 110;
constexpr int kLastDescriptionStringId = 171;
// The string id of a type's description, or 0 when it has none.
int DescriptionStringId(int code);
// The entry whose description has string id `id`, or nullptr.
const RawFileType* FileTypeOfDescriptionId(int id);

// String id of a group's caption ("Graphics" 173 ... "Databases and Financials" 178) and its
// English text.
int GroupCaptionId(RawFileGroup group);
const char16_t* GroupCaption(RawFileGroup group);

// Sets `options.Mode` and fills `options.SelectedFileTypes` the way the recovery mode selects
// types: Digital Media Recovery takes the multimedia and graphics groups, every other mode all
// six groups. The list is emptied first and keeps the table order.
void FillSelectedFileTypes(ScanOptions& options, RecoveryMode mode);
// The options of a scan in `mode`: the default settings with the mode's file types.
ScanOptions ScanOptionsFor(RecoveryMode mode);

// The type codes of a selection, in order.
std::vector<int> SelectedTypeCodes(const ScanOptions& options);

} // namespace raw
