/*
 * Supports command-line subcommands in four parts: a static command table filled by
 * CommandRegistrar objects, one shared cancel flag, a progress bar on stderr that redraws in place
 * only when stderr is a terminal, and an argument list. Options are taken out of the list by name,
 * and ExpectEmpty then rejects whatever remains. UsageError is thrown for a missing option value,
 * a leftover argument or a malformed number.
 */
#include "cli/CliCommand.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {
// Constructed on first use, so registrars that run during the static initialisation of other files
// find the table ready.
std::vector<CommandEntry>& Table() {
    static std::vector<CommandEntry> table;
    return table;
}
// Uses the steady clock, so redraw throttling is unaffected by changes of the wall clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* synopsis, CommandFn fn) {
    Table().push_back({name, synopsis, fn});
}

const std::vector<CommandEntry>& Commands() { return Table(); }

// One flag for the whole process, created on first use and initially false.
std::atomic<bool>& CancelRequested() {
    static std::atomic<bool> flag{false};
    return flag;
}

// When stderr is not a terminal every drawing call does nothing, while PrintLine still prints its
// lines.
ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

// Changing the range or the text forces a redraw; SetPosition is throttled instead.
void ProgressBar::SetRange(uint64_t total) {
    total_ = total;
    Draw(true);
}

void ProgressBar::SetPosition(uint64_t position) {
    position_ = position;
    Draw(false);
}

void ProgressBar::SetText(const std::string& text) {
    text_ = text;
    Draw(true);
}

// Erases the bar's line, prints the message on its own line, then redraws the bar below it, so bar
// and messages never mix.
void ProgressBar::PrintLine(const std::string& line) {
    const bool drawn = enabled_ && !finished_;
    if (drawn) {
        std::fputs("\r\033[K", stderr);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (drawn) {
        Draw(true);
    }
    std::fflush(stderr);
}

// Safe to call twice; afterwards Draw does nothing, and the destructor's call only marks the bar
// finished.
void ProgressBar::Finish() {
    if (enabled_ && !finished_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    finished_ = true;
}

void ProgressBar::Draw(bool force) {
    if (!enabled_ || finished_) {
        return;
    }
    int64_t now = NowMs();
    // Unforced redraws come at most every 100 ms.
    if (!force && now - lastDrawMs_ < 100) {
        return;
    }
    lastDrawMs_ = now;
    constexpr int kWidth = 30;
    // A zero total shows 0%, and a position past the total is clamped to 100%. Position 45 of 120
    // gives 0.375, so 11 '#' (11.25 truncated) and 19 '-' with 37.5%.
    double fraction = total_ == 0 ? 0.0 : static_cast<double>(position_) / static_cast<double>(total_);
    if (fraction > 1.0) {
        fraction = 1.0;
    }
    int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\033[K%s [%s] %5.1f%% %s", label_.c_str(), bar.c_str(), fraction * 100.0,
                 text_.c_str());
    std::fflush(stderr);
}

// Removes every occurrence of the option together with the argument after it, even when that
// argument starts with '-'. For example, ["-a","1","x","-a","2"] gives ["1","2"] and leaves ["x"].
// Throws when the option is the last argument.
std::vector<std::string> ArgList::TakeAll(const std::string& name) {
    std::vector<std::string> values;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                throw UsageError{"option " + name + " needs a value"};
            }
            values.push_back(args[++i]);
        } else {
            rest.push_back(args[i]);
        }
    }
    args = std::move(rest);
    return values;
}

// All occurrences are removed; the last value wins.
std::string ArgList::TakeOne(const std::string& name, const std::string& fallback) {
    auto values = TakeAll(name);
    return values.empty() ? fallback : values.back();
}

// Removes every occurrence and reports whether there was at least one.
bool ArgList::TakeFlag(const std::string& name) {
    bool found = false;
    std::vector<std::string> rest;
    for (auto& a : args) {
        if (a == name) {
            found = true;
        } else {
            rest.push_back(a);
        }
    }
    args = std::move(rest);
    return found;
}

void ArgList::ExpectEmpty() const {
    if (!args.empty()) {
        throw UsageError{"unexpected argument '" + args.front() + "'"};
    }
}

uint64_t ParseNumber(const std::string& text, const std::string& what) {
    // Digits only, so no sign or spaces. At most 19 digits stays below 2^64, so stoull cannot go
    // out of range.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError{what + " must be a number, got '" + text + "'"};
    }
    return std::stoull(text);
}

} // namespace cli
