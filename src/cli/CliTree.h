#pragma once
// Printing a found-file tree for rekvora-cli ("# files" lines or JSON) and the callbacks that
// connect the engine's progress and cancel queries to the terminal and to Ctrl-C.

#include "cli/CliCommand.h"
#include "scan/CFileNode.h"
#include "scan/IDIRBuildCallback.h"
#include "scan/IFileRecoverCallback.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// One line per node of the tree, depth-first:
// <d|f> TAB <state, hex> TAB <size> TAB <attributes, hex> TAB <modified, ISO-8601 UTC or -> TAB <path>
// TAB <recoverability: good | partly N% | overwritten | complete | truncated | none | ->
// (the path through TabText)
void PrintFileLines(FILE* out, CFileNode* top);
// The same data as a JSON array of objects (no trailing newline).
void PrintFilesJson(FILE* out, CFileNode* top);
// "2024-05-01T12:00:00Z", or "-" for a time of 0.
std::string FileTimeToIso(uint64_t fileTime);
std::string JsonString(const std::string& utf8);
// Text for one field of the tab-separated listing: backslash, newline, tab and carriage return
// as \\, \n, \t, \r, the other control characters as \xNN, so a name never breaks its line.
std::string TabText(const std::string& utf8);

// Directory-build progress on a ProgressBar; cancelled once Ctrl-C was pressed.
class CliBuildCallback : public IDIRBuildCallback {
public:
    CliBuildCallback() : bar_("scan") {}
    int BeginPhase(const std::u16string& text, uint64_t range) override;
    int Step(uint64_t n) override;
    int SetPosition(uint64_t n) override;
    int ResetProgress() override;
    int IsCancelled() override;
    void Finish() { bar_.Finish(); }

private:
    ProgressBar bar_;
    uint64_t position_ = 0;
};

// Saving progress over the bytes to write; stops once Ctrl-C was pressed.
class CliRecoverCallback : public IFileRecoverCallback {
public:
    CliRecoverCallback() : bar_("recover") {}
    void BeginRecovery(uint32_t fileCount, uint64_t totalBytes) override;
    int OnFileDone(uint32_t count) override;
    int OnBytesWritten(uint64_t bytes) override;
    int OnBytesRetracted(uint32_t bytes) override;
    int OnFileBegin(const std::u16string& name) override;
    int CheckCancel() override;
    // "rekvora-cli: not saved: PATH: REASON" on stderr.
    void OnFileFailed(const std::string& path, const std::string& reason) override;
    // "rekvora-cli: skipped: PATH: REASON" on stderr.
    void OnFileSkipped(const std::string& path, const std::string& reason) override;
    void Finish() { bar_.Finish(); }
    uint64_t BytesWritten() const { return bytes_; }

private:
    ProgressBar bar_;
    uint64_t bytes_ = 0;
    uint32_t files_ = 0;
};

} // namespace cli
