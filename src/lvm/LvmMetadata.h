#pragma once
// The text form of LVM2 volume-group metadata, as kept in the metadata areas of physical
// volumes: nested sections ("name { ... }") of assignments ("key = value"), where a value is a
// number, a quoted string or a bracketed list of both; '#' starts a comment. The text comes from
// the disk: its size, the nesting depth and the number of items are bounded, and a text that
// breaks the grammar is refused, not guessed at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lvm {

constexpr size_t kMaxMetadataText = 1u << 20;
constexpr size_t kMaxNesting = 16;
constexpr size_t kMaxItems = 100000;

struct Value {
    enum class Kind { Number, String, List };
    Kind kind = Kind::Number;
    int64_t number = 0;
    std::string text;
    std::vector<Value> items; // List: numbers and strings only
};

struct Section {
    std::string name;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<Section> sections;

    const Section* Child(std::string_view childName) const;
    const Value* Get(std::string_view key) const;
    // A number value that is at least 0; nullopt when missing, not a number or negative.
    std::optional<uint64_t> Unsigned(std::string_view key) const;
    // A string value; empty when missing or not a string.
    std::string Text(std::string_view key) const;
};

// Parses `text` into `root` (a section without a name). False, with the reason in `error`,
// when the text is too large, too deep, holds too many items or breaks the grammar.
bool ParseMetadata(std::string_view text, Section& root, std::string* error);

} // namespace lvm
