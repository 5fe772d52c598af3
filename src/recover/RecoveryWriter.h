#pragma once
// Saving found files: a single file to a chosen path, or a folder with its checked content
// below a destination folder, re-creating the folder structure. Data is read through the
// file's extents (NTFS resident and compressed data through the NTFS readers); unreadable
// sectors become zeros. Names never overwrite: an existing folder gets "%s_%03d", an existing
// file "%s_%03d%s" (000 to 999). Progress and cancel pass through IFileRecoverCallback.
//
// The calls run on the calling thread; the user interface runs them on a worker thread.

#include "scan/CFileNode.h"
#include "scan/IFileRecoverCallback.h"
#include "scan/Recoverability.h"
#include "scan/Utf8Text.h"
#include "storage/IStorageDev.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum RecoverResult : int { kRecoverWritten = 0, kRecoverFailed = 1, kRecoverStopped = 2 };

// Counts of one save, for callers that report them.
struct RecoverStats {
    uint32_t saved = 0;
    uint32_t failed = 0;
    uint32_t skipped = 0; // checked files without readable data (state None), not written
    uint64_t bytes = 0;
    bool stopped = false;
    RecoverabilityCounts states; // every checked file the save went through, by its state
};

// Why a file of state None is skipped.
inline constexpr const char* kSkipNoDataReason = "not recoverable: the entry gives a size but no cluster of its data";

// Context of one save: the callback, the device the tree was built from, and the geometry of
// the current file's volume (filled from the file's nearest volume node before each file).
struct RecoverContext {
    IFileRecoverCallback* callback = nullptr;
    IStorageDev* device = nullptr;
    uint64_t base = 0;
    uint32_t sectorsPerUnit = 1;
    RecoverStats* stats = nullptr;
    // Why the last WriteRecoveredFile gave kRecoverFailed (empty otherwise).
    std::string failure;
};

// Nodes whose save is under way at this moment (each node is written by one save at a time).
size_t NodesBeingSaved();

// A file that fails leaves no file behind when nothing of it was written (a partly readable
// one keeps its zero-filled gaps); the reason is logged with the path and handed to the
// callback's OnFileFailed.
//
// Writes one file to exactly `outputPath`. True when it was written.
bool RecoverFile(IFileRecoverCallback* callback, IStorageDev& device, CFileNode& node, const std::string& outputPath,
                 RecoverStats* stats = nullptr);

// Writes the checked folder `node` and its checked content below `destination` (which must
// exist). Checked files whose state is None are passed over: counted in `skipped`, named with
// their reason to the callback's OnFileSkipped, no file created. `createdFolder` receives the path of the folder made. False when the destination
// does not exist or the folder is not checked; failures of single files are only logged.
bool RecoverFolder(IFileRecoverCallback* callback, IStorageDev& device, CFileNode& node,
                   const std::string& destination, std::string& createdFolder, RecoverStats* stats = nullptr);

// The steps, exposed for tests.
int WriteRecoveredFile(RecoverContext& context, CFileNode& node, const std::string& path);
int RecoverChildren(RecoverContext& context, const std::string& rootDestination, CFileNode& node,
                    const std::string* folderPath);
// After mkdir failed with EEXIST: tries "%s_%03d" with n = 0, 1, ... and replaces `path`.
bool CreateUniqueDirectory(std::string& path);
// Reserves a name for `name` in `targetFolder` (falling back to the root destination when the
// folder is missing or the path too long); `outPath` receives the reserved path.
bool PrepareOutputFile(std::string& outPath, const std::string& rootDestination, const std::string& targetFolder,
                       const std::string& name);
// "base_000.ext" ... "base_999.ext" in `folder`; false when all exist or another error occurs.
bool CreateNumberedFile(std::string& outPath, const std::string& folder, const std::string& name);

// UTF-8 of a NUL-terminated found-file name (bytes of a name that was not UTF-8, kept as lone
// surrogates U+DC80..U+DCFF, given back as they were); empty for null.
std::string NameToUtf8(const char16_t* name);
