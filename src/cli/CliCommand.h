#pragma once
// The command table of rekvora-cli and what every command shares: exit codes, usage errors,
// the progress bar on stderr and the Ctrl-C cancel flag.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum ExitCode : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3 };

// Thrown by argument parsing and input checks; main() prints "rekvora-cli: <message>" and
// exits with kExitUsage.
struct UsageError {
    std::string message;
};

using CommandFn = int (*)(const std::vector<std::string>& args);

// Each Cmd*.cpp registers its command with a static CommandRegistrar.
struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* synopsis, CommandFn fn);
};

struct CommandEntry {
    const char* name;
    const char* synopsis;
    CommandFn fn;
};
const std::vector<CommandEntry>& Commands();

// Set by SIGINT; long work polls it through its callback and stops.
std::atomic<bool>& CancelRequested();

// A one-line progress bar on stderr, drawn only when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    void SetRange(uint64_t total);
    void SetPosition(uint64_t position);
    void SetText(const std::string& text);
    // Writes `line` and a newline to stderr; a bar on the terminal is drawn again below it.
    void PrintLine(const std::string& line);
    void Finish();

private:
    void Draw(bool force);
    std::string label_;
    std::string text_;
    uint64_t total_ = 0;
    uint64_t position_ = 0;
    bool enabled_;
    bool finished_ = false;
    int64_t lastDrawMs_ = 0;
};

// Small option-parsing helpers shared by the commands.
struct ArgList {
    explicit ArgList(std::vector<std::string> a) : args(std::move(a)) {}
    // Removes "--name VALUE" (every occurrence) and returns the values.
    std::vector<std::string> TakeAll(const std::string& name);
    // Removes the last "--name VALUE" and returns its value, or `fallback` when absent.
    std::string TakeOne(const std::string& name, const std::string& fallback = {});
    // Removes a "--name" switch and returns whether it was present.
    bool TakeFlag(const std::string& name);
    // Throws UsageError naming the first argument left over.
    void ExpectEmpty() const;
    std::vector<std::string> args;
};

// Parses a non-negative decimal number or throws UsageError mentioning `what`.
uint64_t ParseNumber(const std::string& text, const std::string& what);

} // namespace cli
