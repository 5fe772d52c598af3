#pragma once
// The format analysers of carving. Each one registers its signatures, tests a candidate
// sector (Match) and sizes a matched file (ComputeSize) by its own structure. Sizes never
// exceed the maximal size (scan setting MaxRawFileSize). The compound-document analyser and
// the raw-camera-image analyser have headers of their own.

#include "raw/CRawAnalyserBase.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class CRawReader;

// ---- Multimedia ----

// 3GP: "ftyp3g2a"/"ftyp3gp4"/"ftyp3gp5" at 4; sized by its boxes.
class File3GPAnalyser : public CRawAnalyserBase {
public:
    File3GPAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// ASF: header object identifier; sized by its header, data and index objects.
class FileASFAnalyser : public CRawAnalyserBase {
public:
    FileASFAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Sun audio: ".snd"; size = data offset + data size.
class FileAUAnalyser : public CRawAnalyserBase {
public:
    FileAUAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// RIFF containers; the form type decides WAV, AVI, ANI, CMX, CDR and the Corel forms.
class FileRIFFAnalyser : public CRawAnalyserBase {
public:
    FileRIFFAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// Standard MIDI file; sized by its tracks.
class FileMIDAnalyser : public CRawAnalyserBase {
public:
    FileMIDAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// QuickTime movie; sized by its top-level atoms.
class FileMOVAnalyser : public CRawAnalyserBase {
public:
    FileMOVAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// MP3 with ID3v2 tags or starting with a frame sync; sized by tags and frames.
class FileMP3Analyser : public CRawAnalyserBase {
public:
    FileMP3Analyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// MP4: "ftypisom"/"ftypmp42"/"ftypM4V " at 4; sized by its boxes.
class FileMP4Analyser : public CRawAnalyserBase {
public:
    FileMP4Analyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Flash movie: "FWS" sized by its header, "CWS" by inflating it, "ZWS" by its LZMA length.
class FileSWFAnalyser : public CRawAnalyserBase {
public:
    FileSWFAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Flash video; sized by its tags.
class FileAnalyser_flv : public CRawAnalyserBase {
public:
    FileAnalyser_flv();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Ogg streams (OGG, OGM, OGV); sized by its pages.
class FileAnalyser_ogg : public CRawAnalyserBase {
public:
    FileAnalyser_ogg();
    bool Covers(int typeCode) const override;
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// EBML files (MKV, WEBM, EBML); sized by the segment.
class FileAnalyser_mkv : public CRawAnalyserBase {
public:
    FileAnalyser_mkv();
    bool Covers(int typeCode) const override;
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Magic Lantern video; sized by its blocks.
class FileAnalyser_mlv : public CRawAnalyserBase {
public:
    FileAnalyser_mlv();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// AMR narrow-band speech; sized by its frames.
class FileAnalyser_amr : public CRawAnalyserBase {
public:
    FileAnalyser_amr();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// FL Studio project; size from the data chunk.
class FileAnalyser_flp : public CRawAnalyserBase {
public:
    FileAnalyser_flp();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// ---- Graphics ----

// Windows bitmap with a version 3 or version 5 header.
class FileBMPAnalyser : public CRawAnalyserBase {
public:
    FileBMPAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// Canon CRW ("HEAPCCDR"); sized by a scan for its trailer.
class FileCRWAnalyser : public CRawAnalyserBase {
public:
    FileCRWAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// AutoCAD drawing; sized by its sections.
class FileDWGAnalyser : public CRawAnalyserBase {
public:
    FileDWGAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// ASCII DXF (a comment first, CR LF or LF line ends); ends after its "EOF" line.
class FileDXFAnalyser : public CRawAnalyserBase {
public:
    FileDXFAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Enhanced metafile; size from the header.
class FileEMFAnalyser : public CRawAnalyserBase {
public:
    FileEMFAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// EPS with a binary DOS header; size from the header.
class FileEPSAnalyser : public CRawAnalyserBase {
public:
    FileEPSAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// FreeHand 11; ends at its "Decode" trailer.
class FileFH11Analyser : public CRawAnalyserBase {
public:
    FileFH11Analyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// GIF 87a/89a; sized by its blocks.
class FileGIFAnalyser : public CRawAnalyserBase {
public:
    FileGIFAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Icons and cursors; size from the directory.
class FileICOAnalyser : public CRawAnalyserBase {
public:
    FileICOAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// JPEG (JFIF, Exif, plain); sized by markers and the end-of-image marker.
class FileJPGAnalyser : public CRawAnalyserBase {
public:
    FileJPGAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// PNG; sized by its chunks.
class FilePNGAnalyser : public CRawAnalyserBase {
public:
    FilePNGAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Photoshop image; sized by its sections and image data.
class FilePSDAnalyser : public CRawAnalyserBase {
public:
    FilePSDAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// TIFF; sized by the strips of its first directory.
class FileTIFAnalyser : public CRawAnalyserBase {
public:
    FileTIFAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// DPX image; size from the header.
class FileAnalyser_dpx : public CRawAnalyserBase {
public:
    FileAnalyser_dpx();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// ---- Documents ----

// OneNote section; carved at a fixed size.
class FileONEAnalyser : public CRawAnalyserBase {
public:
    FileONEAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// PDF (and Illustrator files inside PDF); ends after the last "%%EOF".
class FilePDFAnalyser : public CRawAnalyserBase {
public:
    FilePDFAnalyser();
    bool Covers(int typeCode) const override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Compiled HTML help; size from the header section table.
class FileCHMAnalyser : public CRawAnalyserBase {
public:
    FileCHMAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// Word for DOS / Word 2 documents; size from the header.
class FileLowDocAnalyser : public CRawAnalyserBase {
public:
    FileLowDocAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// HTML in UTF-8 or a single-byte encoding: documents and fragments; ends after the last
// closing html tag or at the first byte that cannot be text.
class FileHTMAnalyser : public CRawAnalyserBase {
public:
    FileHTMAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// UTF-16 HTML with a byte-order mark.
class FileUnicodeHTMAnalyser : public CRawAnalyserBase {
public:
    FileUnicodeHTMAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Rich text; ends where its braces close.
class FileRTFAnalyser : public CRawAnalyserBase {
public:
    FileRTFAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// DjVu; size from the IFF form header.
class FileAnalyser_djv : public CRawAnalyserBase {
public:
    FileAnalyser_djv();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// ---- Archives, e-mail and databases ----

// Microsoft cabinet; size from the header.
class FileCABAnalyser : public CRawAnalyserBase {
public:
    FileCABAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// gzip; sized by inflating its members.
class FileGZAnalyser : public CRawAnalyserBase {
public:
    FileGZAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// RAR 1.5-4.x; sized by its blocks.
class FileRARAnalyser : public CRawAnalyserBase {
public:
    FileRARAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// POSIX tar ("ustar" at 257); sized by its headers.
class FileTARAnalyser : public CRawAnalyserBase {
public:
    FileTARAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// ZIP; sized by its local, central and end records.
class FileZIPAnalyser : public CRawAnalyserBase {
public:
    FileZIPAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;

private:
    // The search for the end record of archives whose entries carry data descriptors. Every
    // such archive of a span would search the same bytes again; the records met on the way are
    // kept (device positions, by the archive start they fit), so the span is searched once.
    // What is kept holds for one scan: the analysers of a scan are made for it and read one
    // device, and a file matched outside a scan (no controller) is sized without it.
    struct EndSearch {
        const void* scan = nullptr;   // the scan (controller) and device searched
        const void* device = nullptr;
        uint64_t keptFrom = 0;  // every end record in [keptFrom, keptTo) of the device is kept
        uint64_t keptTo = 0;
        std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> byStart; // start -> (position, end)
        std::vector<std::pair<uint64_t, uint64_t>> anyStart; // records that fit any start
        size_t kept = 0;

        // The offset after the end record (and its comment) that closes the archive read by
        // `r`, searched from `from` up to `max` bytes after its start; 0 when there is none.
        uint64_t Find(CRawReader& r, uint64_t from, uint64_t max, const void* scanOwner);
        void Reset(const void* scanOwner, const void* deviceSearched, uint64_t at);
        void Keep(uint64_t at, uint64_t fitsStart, bool any, uint64_t end, uint64_t current);
    };
    EndSearch endSearch_;
    CRAWSearchController* matchedIn_ = nullptr; // the scan of the last match, if any
};

// 7z; size from the start header.
class File7zAnalyser : public CRawAnalyserBase {
public:
    File7zAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Outlook Express store; size from the header.
class FileDBXAnalyser : public CRawAnalyserBase {
public:
    FileDBXAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// Outlook store; size from the header by its version.
class FilePSTAnalyser : public CRawAnalyserBase {
public:
    FilePSTAnalyser();
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
};

// Jet database; sized by its pages.
class FileMDBAnalyser : public CRawAnalyserBase {
public:
    FileMDBAnalyser();
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};
