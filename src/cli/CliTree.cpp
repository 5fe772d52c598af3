/*
 * Formats scanned file trees for output and connects progress callbacks to the terminal.
 * ForEachRow walks a tree depth first and gathers each found file into a Row. PrintFileLines
 * writes those rows as escaped tab-separated lines, and PrintFilesJson writes them as a JSON
 * array. CliBuildCallback and CliRecoverCallback pass phases, positions and names to their
 * ProgressBar and return -1 once CancelRequested is set.
 */
#include "cli/CliTree.h"

#include "cli/CliTargets.h"
#include "scan/FileTree.h"
#include "scan/IFileProperties.h"

#include <ctime>

namespace cli {

std::string FileTimeToIso(uint64_t fileTime) {
    constexpr uint64_t kEpochDelta = 116444736000000000ull;
    // Zero means no time and prints "-". The value counts 100-nanosecond units: it is cut to whole
    // seconds, and kEpochDelta, in the same units, is subtracted.
    if (fileTime == 0) {
        return "-";
    }
    const int64_t seconds = (static_cast<int64_t>(fileTime / 10000000ull)) - static_cast<int64_t>(kEpochDelta / 10000000ull);
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm {};
    // A time that gmtime_r cannot convert also prints "-", the same text the listing uses for a
    // missing time.
    if (gmtime_r(&t, &tm) == nullptr) {
        return "-";
    }
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

namespace {

// `utf8` with backslash escapes: backslash, newline, tab and carriage return as \\, \n, \t,
// \r; `quote` (when not 0) as \ and itself; the other characters below 0x20 (and DEL when
// `escapeDel`) through `otherFormat`, a printf format taking the byte.
std::string Escaped(const std::string& utf8, char quote, const char* otherFormat, bool escapeDel) {
    std::string out;
    out.reserve(utf8.size());
    // Bytes are handled one at a time, and bytes from 0x80 up are copied unchanged, so multi-byte
    // UTF-8 sequences pass through intact.
    for (unsigned char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (quote != 0 && c == static_cast<unsigned char>(quote)) {
                out.push_back('\\');
                out.push_back(quote);
            } else if (c < 0x20 || (escapeDel && c == 0x7F)) {
                char esc[8];
                std::snprintf(esc, sizeof esc, otherFormat, static_cast<unsigned>(c));
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}

} // namespace

std::string JsonString(const std::string& utf8) { return "\"" + Escaped(utf8, '"', "\\u%04x", false) + "\""; }

std::string TabText(const std::string& utf8) { return Escaped(utf8, 0, "\\x%02X", true); }

namespace {

struct Row {
    bool folder;
    unsigned state;
    unsigned long long size;
    unsigned attributes;
    std::string modified;
    std::string path;
    RecoverabilityState recoverability;
};

// The listing's last column: "good", "partly 37%", "overwritten", "complete", "truncated",
// "none"; "-" for folders and files not assessed.
std::string RecoverabilityColumn(const Row& r) {
    if (r.folder) {
        return "-";
    }
    std::string text = RecoverabilityWord(r.recoverability.kind);
    // Only Partly adds the overwritten share: a value of 37 appends " 37%" to the word.
    if (r.recoverability.kind == Recoverability::Partly) {
        text += " " + std::to_string(r.recoverability.overwrittenPercent) + "%";
    }
    return text;
}

template <typename Fn>
void ForEachRow(CFileNode* top, Fn&& fn) {
    WalkDepthFirst(top, [&](CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        if (f == nullptr) {
            return true;
        }
        Row r;
        r.folder = f->IsFolder();
        r.state = f->GetFileState();
        r.size = static_cast<unsigned long long>(f->GetFileSize());
        r.attributes = f->GetAttributes();
        // The time is used only when its valid flag is set. Otherwise "-" is stored, which
        // PrintFilesJson writes as null.
        r.modified = (f->GetValidProperties() & kValidModificationTime) ? FileTimeToIso(f->GetModificationTime()) : "-";
        r.path = ToUtf8(NodePath(n));
        r.recoverability = n->GetRecoverability();
        fn(r);
        return true;
    });
}

} // namespace

void PrintFileLines(FILE* out, CFileNode* top) {
    ForEachRow(top, [&](const Row& r) {
        // State and attributes are printed in hex here but in decimal in the JSON.
        std::fprintf(out, "%c\t%x\t%llu\t%x\t%s\t%s\t%s\n", r.folder ? 'd' : 'f', r.state, r.size, r.attributes,
                     r.modified.c_str(), TabText(r.path).c_str(), RecoverabilityColumn(r).c_str());
    });
}

void PrintFilesJson(FILE* out, CFileNode* top) {
    std::fputs("[", out);
    // first puts a comma before every object but the first, so an empty tree prints "[" followed
    // by "\n]".
    bool first = true;
    ForEachRow(top, [&](const Row& r) {
        // Folders and files not assessed have no state: null.
        const bool assessed = !r.folder && r.recoverability.kind != Recoverability::NotAssessed;
        const std::string word = assessed ? JsonString(RecoverabilityWord(r.recoverability.kind)) : "null";
        const std::string percent = assessed ? std::to_string(r.recoverability.overwrittenPercent) : "null";
        std::fprintf(out,
                     "%s\n  {\"type\": \"%c\", \"state\": %u, \"size\": %llu, \"attributes\": %u, \"modified\": %s, "
                     "\"path\": %s, \"recoverability\": %s, \"overwritten_percent\": %s}",
                     first ? "" : ",", r.folder ? 'd' : 'f', r.state, r.size, r.attributes,
                     r.modified == "-" ? "null" : JsonString(r.modified).c_str(), JsonString(r.path).c_str(), word.c_str(),
                     percent.c_str());
        first = false;
    });
    std::fputs("\n]", out);
}

// Each phase restarts the count at zero, so Step adds up within that phase only.
int CliBuildCallback::BeginPhase(const std::u16string& text, uint64_t range) {
    bar_.SetText(ToUtf8(text));
    bar_.SetRange(range);
    position_ = 0;
    bar_.SetPosition(0);
    return IsCancelled();
}

int CliBuildCallback::Step(uint64_t n) {
    position_ += n;
    bar_.SetPosition(position_);
    return IsCancelled();
}

int CliBuildCallback::SetPosition(uint64_t n) {
    position_ = n;
    bar_.SetPosition(n);
    return IsCancelled();
}

int CliBuildCallback::ResetProgress() { return SetPosition(0); }

int CliBuildCallback::IsCancelled() { return CancelRequested().load() ? -1 : 0; }

void CliRecoverCallback::BeginRecovery(uint32_t fileCount, uint64_t totalBytes) {
    (void)fileCount;
    // The bar's range is in bytes, so OnBytesWritten moves the bar while OnFileDone only counts
    // files.
    bar_.SetRange(totalBytes);
}

int CliRecoverCallback::OnFileDone(uint32_t count) {
    files_ += count;
    return CheckCancel();
}

int CliRecoverCallback::OnBytesWritten(uint64_t bytes) {
    bytes_ += bytes;
    bar_.SetPosition(bytes_);
    return CheckCancel();
}

int CliRecoverCallback::OnBytesRetracted(uint32_t bytes) {
    // The subtraction is clamped at zero: with 100 bytes counted, retracting 150 leaves 0. The bar
    // is not moved until the next write.
    bytes_ -= bytes <= bytes_ ? bytes : bytes_;
    return CheckCancel();
}

int CliRecoverCallback::OnFileBegin(const std::u16string& name) {
    bar_.SetText(ToUtf8(name));
    return CheckCancel();
}

void CliRecoverCallback::OnFileFailed(const std::string& path, const std::string& reason) {
    bar_.PrintLine("rekvora-cli: not saved: " + path + ": " + reason);
}

void CliRecoverCallback::OnFileSkipped(const std::string& path, const std::string& reason) {
    bar_.PrintLine("rekvora-cli: skipped: " + path + ": " + reason);
}

int CliRecoverCallback::CheckCancel() { return CancelRequested().load() ? -1 : 0; }

} // namespace cli
