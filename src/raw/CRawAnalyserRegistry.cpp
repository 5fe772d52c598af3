/*
 * Maps numeric file type codes to analyser instances. Create appends the analysers for one code.
 * CreateAnalysers walks the selection in order and skips a code once any analyser already in the
 * list reports Covers for it. It sets the maximal size only on the analysers it has just appended.
 * Several codes share one analyser class, so when that class's Covers claims them, only the first
 * such code creates an instance.
 */
#include "raw/CRawAnalyserRegistry.h"

#include "raw/FileOLEAnalyser.h"
#include "raw/RawAnalysers.h"
#include "raw/TiffFiles.h"

#include <algorithm>

namespace {

// Arguments are passed on by value to T's constructor; only TiffFiles receives one, its own code.
template <typename T, typename... Args>
void Add(RawAnalyserList& out, Args... args) {
    out.push_back(std::make_unique<T>(args...));
}

void Create(int code, RawAnalyserList& out) {
    switch (code) {
    case 1: Add<File3GPAnalyser>(out); break;
    case 44: Add<FileONEAnalyser>(out); break;
    // One analyser class serves all these codes; whether a second selected code creates another
    // instance depends on that analyser's Covers.
    case 3: case 7: case 10: case 12: case 13: case 16: case 54: case 62:
        Add<FileRIFFAnalyser>(out);
        break;
    case 4: case 45: Add<FilePDFAnalyser>(out); break;
    case 5: Add<FileASFAnalyser>(out); break;
    case 6: Add<FileAUAnalyser>(out); break;
    case 8: Add<FileBMPAnalyser>(out); break;
    case 9: Add<FileCABAnalyser>(out); break;
    case 11: Add<FileCHMAnalyser>(out); break;
    case 15: Add<FileCRWAnalyser>(out); break;
    case 18: Add<FileDBXAnalyser>(out); break;
    case 20:
        // Code 20 appends two analysers. Through Build's list order and stable sort, this order
        // decides which is offered a sector first when their signatures share a key.
        Add<FileOLEAnalyser>(out);
        Add<FileLowDocAnalyser>(out);
        break;
    case 21: Add<FileDWGAnalyser>(out); break;
    case 22: Add<FileDXFAnalyser>(out); break;
    case 23: Add<FileEMFAnalyser>(out); break;
    case 24: Add<FileEPSAnalyser>(out); break;
    case 26: Add<FileFH11Analyser>(out); break;
    case 27: Add<FileGIFAnalyser>(out); break;
    case 28: Add<FileGZAnalyser>(out); break;
    case 30:
        Add<FileHTMAnalyser>(out);
        Add<FileUnicodeHTMAnalyser>(out);
        break;
    case 31: Add<FileICOAnalyser>(out); break;
    case 32: Add<FileJPGAnalyser>(out); break;
    // The same container analyser as code 20, without the second one. Its ComputeSize picks the
    // concrete type from the directory entries.
    case 2: case 34: case 38: case 42: case 43: case 47: case 48: case 52: case 56: case 61:
    case 63: case 64: case 66:
        Add<FileOLEAnalyser>(out);
        break;
    case 35: Add<FileMIDAnalyser>(out); break;
    case 36: Add<FileMDBAnalyser>(out); break;
    case 39: Add<FileMOVAnalyser>(out); break;
    case 40: Add<FileMP3Analyser>(out); break;
    case 41: Add<FileMP4Analyser>(out); break;
    case 46: Add<FilePNGAnalyser>(out); break;
    case 49: Add<FilePSDAnalyser>(out); break;
    case 51: Add<FilePSTAnalyser>(out); break;
    case 53: Add<FileRARAnalyser>(out); break;
    case 55: Add<FileRTFAnalyser>(out); break;
    case 57: Add<FileSWFAnalyser>(out); break;
    case 58: Add<FileTARAnalyser>(out); break;
    case 59: Add<FileTIFAnalyser>(out); break;
    case 67: Add<FileZIPAnalyser>(out); break;
    case 68: Add<File7zAnalyser>(out); break;
    // The only analyser built with an argument: it receives the code it was created for.
    case 69: case 70: case 71: case 72: Add<TiffFiles>(out, code); break;
    case 73: Add<FileAnalyser_flv>(out); break;
    case 74: case 75: case 76: Add<FileAnalyser_ogg>(out); break;
    case 77: case 78: case 79: Add<FileAnalyser_mkv>(out); break;
    case 80: Add<FileAnalyser_mlv>(out); break;
    case 81: Add<FileAnalyser_amr>(out); break;
    case 82: Add<FileAnalyser_djv>(out); break;
    case 83: Add<FileAnalyser_dpx>(out); break;
    case 84: Add<FileAnalyser_flp>(out); break;
    // Codes without an analyser append nothing, so the list may be left unchanged.
    default: break; // 14, 17, 19, 25, 29, 33, 37, 50, 60, 65 and unknown codes
    }
}

} // namespace

void CreateAnalysers(const std::vector<int>& selectedCodes, RawAnalyserList& list, int64_t maxSize) {
    for (int code : selectedCodes) {
        // Covers is asked of every analyser present, including those appended for earlier codes in
        // this same call.
        const bool covered = std::any_of(list.begin(), list.end(),
                                         [code](const auto& a) { return a->Covers(code); });
        if (!covered) {
            // Remember where this code's analysers begin, so that only they get the size limit and
            // earlier analysers keep theirs.
            const size_t first = list.size();
            Create(code, list);
            for (size_t i = first; i < list.size(); ++i) {
                list[i]->SetMaxSize(maxSize);
            }
        }
    }
}

// No Covers check and no SetMaxSize call happen here.
RawAnalyserList CreateAnalysersForCode(int code) {
    RawAnalyserList list;
    Create(code, list);
    return list;
}
