/*
 * Holds the fixed table of carvable file types and answers lookups over it. Each entry has a
 * numeric code, an extension, an English description and a group. Codes are not in table order, so
 * FindFileType and DescriptionStringId scan linearly, while a description string id maps to an
 * entry by table position. FillSelectedFileTypes copies table entries into scan options.
 * SelectedTypeCodes reads their codes back out, which is how RawTreeOptionsOf learns which types
 * to list.
 */
#include "raw/RawFileTypes.h"

#include <array>

namespace raw {

namespace {

// Table order matters: an entry's position fixes its description string id, so inserting or
// reordering entries shifts the ids of every later entry. Codes must stay unique for FindFileType
// to find the intended entry.
constexpr std::array<RawFileType, 64> kTable{{
    {1, "3GP", u"3GP Multimedia file(.3gp)", kGroupMultimedia},
    {5, "ASF", u"Audio Streaming Format file(.asf)", kGroupMultimedia},
    {6, "AU", u"AU file(.au)", kGroupMultimedia},
    {7, "AVI", u"Audio Video Interleave file(.avi)", kGroupMultimedia},
    {35, "MID", u"Musical Instrument Digital Interface file(.mid)", kGroupMultimedia},
    {39, "MOV", u"MOV Multimedia file(.mov)", kGroupMultimedia},
    {40, "MP3", u"MP3 Music file(.mp3)", kGroupMultimedia},
    {41, "MP4", u"MP4 Multimedia file(.mp4)", kGroupMultimedia},
    {57, "SWF", u"ShockWave Flash file(.swf)", kGroupMultimedia},
    {62, "WAV", u"WAVE Multimedia file(.wav)", kGroupMultimedia},
    {73, "FLV", u"Macromedia Flash Video file(.flv)", kGroupMultimedia},
    {74, "OGG", u"OGG audio(.ogg)", kGroupMultimedia},
    {76, "OGV", u"Ogg video file(.ogv)", kGroupMultimedia},
    {75, "OGM", u"Ogg video file(.ogm)", kGroupMultimedia},
    {77, "MKV", u"matroska file(.mkv)", kGroupMultimedia},
    {78, "WEBM", u"webm file(.webm)", kGroupMultimedia},
    {79, "EBML", u"ebml file(.ebml)", kGroupMultimedia},
    {80, "MLV", u"Magic Lantern Video(.mlv)", kGroupMultimedia},
    {81, "AMR", u"Adaptive Multi-Rate(.amr)", kGroupMultimedia},
    {84, "FLP", u"Fruity Loop file(.flp)", kGroupMultimedia},
    {34, "MAX", u"3d Studio Max file(.max)", kGroupGraphics},
    {4, "AI", u"Adobe Illustrator file(.ai)", kGroupGraphics},
    {8, "BMP", u"Bitmap file(.bmp)", kGroupGraphics},
    {10, "CDR", u"COREL Draw file(.cdr)", kGroupGraphics},
    {13, "CMX", u"Corel Draw Vector Image file(.cmx)", kGroupGraphics},
    {21, "DWG", u"AutoCAD Drawing file(.dwg)", kGroupGraphics},
    {22, "DXF", u"AutoCad DX File(.dxf)", kGroupGraphics},
    {23, "EMF", u"Enhanced Metafile(.emf)", kGroupGraphics},
    {24, "EPS", u"Encapsulated Postscript file(.eps)", kGroupGraphics},
    {26, "FH11", u"Freehand 10 file(.fh11)", kGroupGraphics},
    {27, "GIF", u"GIF graphics file(.gif)", kGroupGraphics},
    {31, "ICO", u"Icon file(.ico)", kGroupGraphics},
    {32, "JPG", u"JPEG Graphics file(.jpg.jpeg)", kGroupGraphics},
    {46, "PNG", u"Portable Network Graphic file(.png)", kGroupGraphics},
    {49, "PSD", u"Adobe Photoshop file(.psd)", kGroupGraphics},
    {15, "CRW", u"Canon Raw graphics file(.crw)", kGroupGraphics},
    {69, "CR2", u"Cannon raw image(.cr2)", kGroupGraphics},
    {71, "ARW", u"Sony raw image(.arw)", kGroupGraphics},
    {72, "SR2", u"Sony raw image(.sr2)", kGroupGraphics},
    {70, "DNG", u"Cannon raw image(.dng)", kGroupGraphics},
    {59, "TIF", u"Tagged Image File(.tif)", kGroupGraphics},
    {83, "DPX", u"Cineon image file(.dpx)", kGroupGraphics},
    {20, "DOC", u"Microsoft Word Document(.doc)", kGroupDocuments},
    {11, "CHM", u"CHM file(.chm)", kGroupDocuments},
    {30, "HTM", u"HTML Documents file(.htm/.html)", kGroupDocuments},
    {42, "MPP", u"Microsoft Project file(.mpp)", kGroupDocuments},
    {44, "ONE", u"Microsoft OneNote file(.one)", kGroupDocuments},
    {45, "PDF", u"Adobe Portable Document(.pdf)", kGroupDocuments},
    {47, "PPT", u"Microsoft PowerPoint Presentation file(.ppt)", kGroupDocuments},
    {48, "PUB", u"Microsoft Publisher Document(.pub)", kGroupDocuments},
    {55, "RTF", u"Rich Text Document(.rtf)", kGroupDocuments},
    {61, "VSD", u"Microsoft Visio Drawing(.vsd)", kGroupDocuments},
    {66, "XLS", u"Microsoft Excel XML Documents(.xls)", kGroupDocuments},
    {82, "DJV", u"DjVu file(.djv)", kGroupDocuments},
    {9, "CAB", u"Cabinet file(.cab)", kGroupArchives},
    {28, "GZ", u"GZIP compression file(.gz)", kGroupArchives},
    {53, "RAR", u"RAR compression file(.rar)", kGroupArchives},
    {58, "TAR", u"TAR archive file(.tar)", kGroupArchives},
    {67, "ZIP", u"Zip compression file(.zip)", kGroupArchives},
    {68, "7Z", u"7zip archive file(.7z)", kGroupArchives},
    {18, "DBX", u"Outlook Express Email file(.dbx)", kGroupEmail},
    {51, "PST", u"Outlook Email file(.pst)", kGroupEmail},
    {2, "ADP", u"Access Project file(.adp)", kGroupDatabases},
    {36, "MDB", u"Access Database file(.mdb)", kGroupDatabases},
}};

// Exposes the table as a span, so callers iterate or index it without copying entries.
std::span<const RawFileType> Table() { return kTable; }

} // namespace

// Public view of the same table, in table order.
std::span<const RawFileType> FileTypeTable() { return Table(); }

const RawFileType* FindFileType(int code) {
    // Linear scan that returns the first entry with the code. A code no entry uses, such as 3,
    // gives null.
    for (const RawFileType& t : Table()) {
        if (t.code == code) {
            return &t;
        }
    }
    return nullptr;
}

// The one place that ties description string ids to entries: table position i (from 0) has
// id 110 + i while that stays within 110..171.
int DescriptionStringId(int code) {
    const std::span<const RawFileType> table = Table();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].code == code) {
            // Example: MP3 sits at position 6, so its id is the first id plus 6. An entry whose
            // position passes the last id gets 0, and its tree folder then uses the English
            // description.
            const int id = kFirstDescriptionStringId + static_cast<int>(i);
            return id <= kLastDescriptionStringId ? id : 0;
        }
    }
    // Unknown codes also give 0.
    return 0;
}

const RawFileType* FileTypeOfDescriptionId(int id) {
    // Reverses DescriptionStringId; ids outside the range give null.
    if (id < kFirstDescriptionStringId || id > kLastDescriptionStringId) {
        return nullptr;
    }
    const size_t i = static_cast<size_t>(id - kFirstDescriptionStringId);
    // The position check also covers an id range longer than the table.
    return i < Table().size() ? &Table()[i] : nullptr;
}

int GroupCaptionId(RawFileGroup group) {
    // Each group has a fixed caption id; an unknown group gives 0.
    switch (group) {
    case kGroupGraphics: return 173;
    case kGroupDocuments: return 174;
    case kGroupArchives: return 175;
    case kGroupMultimedia: return 176;
    case kGroupEmail: return 177;
    case kGroupDatabases: return 178;
    default: return 0;
    }
}

const char16_t* GroupCaption(RawFileGroup group) {
    // English fallback captions; an unknown group gives an empty string.
    switch (group) {
    case kGroupGraphics: return u"Graphics";
    case kGroupDocuments: return u"Documents";
    case kGroupArchives: return u"Archives";
    case kGroupMultimedia: return u"Multimedia";
    case kGroupEmail: return u"Email";
    case kGroupDatabases: return u"Databases and Financials";
    default: return u"";
    }
}

void FillSelectedFileTypes(ScanOptions& options, RecoveryMode mode) {
    options.Mode = mode;
    // Earlier selections are discarded and the list is rebuilt. DigitalMedia keeps only Multimedia
    // and Graphics entries; any other mode keeps all 64, in table order.
    options.SelectedFileTypes.clear();
    for (const RawFileType& t : Table()) {
        if (mode == RecoveryMode::DigitalMedia && t.group != kGroupMultimedia && t.group != kGroupGraphics) {
            continue;
        }
        // Each entry mirrors its table row, so the code comes back unchanged through
        // SelectedTypeCodes.
        FileTypeEntry e;
        e.code = static_cast<uint32_t>(t.code);
        e.extension = t.extension;
        e.description = t.description;
        e.group = t.group;
        options.SelectedFileTypes.push_back(std::move(e));
    }
}

ScanOptions ScanOptionsFor(RecoveryMode mode) {
    // A default-constructed ScanOptions with only the mode and file types filled in.
    ScanOptions options;
    FillSelectedFileTypes(options, mode);
    return options;
}

std::vector<int> SelectedTypeCodes(const ScanOptions& options) {
    std::vector<int> codes;
    // Converts back to int, the form RawTreeBuilder range-checks against 0..kMaxTypeCode. Order
    // and duplicates stay as in the options.
    codes.reserve(options.SelectedFileTypes.size());
    for (const FileTypeEntry& e : options.SelectedFileTypes) {
        codes.push_back(static_cast<int>(e.code));
    }
    return codes;
}

} // namespace raw
