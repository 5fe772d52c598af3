#pragma once
// File-name masks as users type them ("report", "*.jpg", "data?.txt") turned into regular
// expressions that must match the whole name, and the type masks ("*.jpg;*.jpeg") of the
// search's Type section. The expressions are Boost.Regex wide-character expressions; an
// expression that does not compile matches nothing, and nothing here throws.
//
//   NameMatcher m(u"*.jpg", /*caseSensitive*/ false, /*wholeWord*/ false, NameMatcher::kModeSearch);
//   m.MatchesName(u"b.JPG");   // true

#include "scan/IFileProperties.h"

#include <memory>
#include <string>
#include <string_view>

namespace search {

// The bracket expression every "*" and "?" stands for: any character but slash, asterisk,
// question mark, colon, double quote, less-than, greater-than and vertical bar.
extern const wchar_t* const kAnyNameChar;

// True when `text` is one or more characters, none of them backslash, slash, colon, double
// quote, less-than, greater-than or vertical bar (the check of both dialogs).
bool IsValidSearchText(std::u16string_view text);

// UTF-16 (found-file names) to the wide characters the expressions match: pairs become one code
// point, an unpaired surrogate stays the code unit it is.
void ToWide(std::u16string_view text, std::wstring& out);

class NameMatcher {
public:
    enum Mode : int { kModeFind = 1, kModeSearch = 2 };

    NameMatcher();
    NameMatcher(std::u16string_view text, bool caseSensitive, bool wholeWord, int mode);
    ~NameMatcher();
    NameMatcher(NameMatcher&&) noexcept;
    NameMatcher& operator=(NameMatcher&&) noexcept;

    // The expression text a mask becomes (steps: wrap, collapse runs, final "?", escapes,
    // wildcards).
    static std::wstring ConvertPattern(std::u16string_view text, bool wholeWord, int mode);

    // False when the expression failed to compile (then nothing matches).
    bool IsValid() const;
    const std::wstring& Pattern() const { return pattern_; }
    bool MatchesName(std::u16string_view name) const;
    // Requires the name bit (0x01) of the valid-properties mask.
    bool Matches(const IFileProperties& file) const;

private:
    struct Compiled;
    std::wstring pattern_;
    std::unique_ptr<Compiled> compiled_;
};

// The Type section's matcher over a ";"-separated list of masks ("*.jpg;*.jpeg"; empty means
// "*"), always case-insensitive.
class TypeMatcher {
public:
    TypeMatcher();
    explicit TypeMatcher(std::u16string_view maskList);
    ~TypeMatcher();
    TypeMatcher(TypeMatcher&&) noexcept;
    TypeMatcher& operator=(TypeMatcher&&) noexcept;

    static std::wstring ConvertPattern(std::u16string_view maskList);

    bool IsValid() const;
    const std::wstring& Pattern() const { return pattern_; }
    bool MatchesName(std::u16string_view name) const;
    bool Matches(const IFileProperties& file) const;

private:
    struct Compiled;
    std::wstring pattern_;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace search
