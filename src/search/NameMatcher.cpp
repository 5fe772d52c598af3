#include "search/NameMatcher.h"

#include <boost/regex.hpp>

#include <cwctype>
#include <string_view>
#include <vector>

namespace search {

const wchar_t* const kAnyNameChar = L"[^/\\x2A\\x3F:\"<>|]";

namespace {

bool IsForbidden(char16_t c) {
    switch (c) {
    case u'\\':
    case u'/':
    case u':':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

// Step 4: the characters that mean something to the expression become hexadecimal escapes.
const wchar_t* EscapeOf(wchar_t c) {
    switch (c) {
    case L'[': return L"\\x5B";
    case L']': return L"\\x5D";
    case L'{': return L"\\x7B";
    case L'}': return L"\\x7D";
    case L'(': return L"\\x28";
    case L')': return L"\\x29";
    case L'+': return L"\\x2B";
    case L'|': return L"\\x7C";
    case L'^': return L"\\x5E";
    case L'$': return L"\\x24";
    case L'-': return L"\\x2D";
    case L'.': return L"\\x2e";
    default: return nullptr;
    }
}

// Step 5: "*" becomes any run of name characters, "?" exactly one.
std::wstring ExpandWildcards(const std::wstring& in) {
    std::wstring out;
    out.reserve(in.size() + 16);
    for (wchar_t c : in) {
        if (c == L'*') {
            out += kAnyNameChar;
            out += L'*';
        } else if (c == L'?') {
            out += kAnyNameChar;
            out += L"{1}";
        } else {
            out += c;
        }
    }
    return out;
}

wchar_t Fold(wchar_t c) {
    if (c < 0x80) {
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    }
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// The masks as wildcard sequences, for names the expression would treat plainly: a literal
// character, "*" (any run) or "?" (exactly one). Matching a name with no character that the
// wildcards exclude gives the expression's answer without the backtracking matcher.
struct Token {
    enum Kind : uint8_t { kLiteral, kRun, kOne } kind;
    wchar_t c;
};
using Sequence = std::vector<Token>;

bool IsExcluded(wchar_t c) {
    switch (c) {
    case L'/':
    case L'*':
    case L'?':
    case L':':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
        return true;
    default:
        return false;
    }
}

// Greedy match with a return to the last "*": exact when the name holds no excluded
// character (a run then may take any character of the name).
bool MatchSequence(const Sequence& p, const std::wstring& s) {
    size_t i = 0, j = 0, star = std::wstring::npos, mark = 0;
    while (i < s.size()) {
        if (j < p.size() && p[j].kind != Token::kRun &&
            (p[j].kind == Token::kOne || p[j].c == s[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j].kind == Token::kRun) {
            star = j++;
            mark = i;
        } else if (star != std::wstring::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j].kind == Token::kRun) {
        ++j;
    }
    return j == p.size();
}

// The sequence of a mask (after the wildcard steps, before escaping); false when the mask has a
// character that the expression would not read as itself.
bool ToSequence(const std::wstring& mask, bool fold, Sequence& out) {
    out.clear();
    for (wchar_t c : mask) {
        if (c == L'*') {
            out.push_back({Token::kRun, 0});
        } else if (c == L'?') {
            out.push_back({Token::kOne, 0});
        } else if (c == L'\\' || IsExcluded(c)) {
            return false;
        } else {
            out.push_back({Token::kLiteral, fold ? Fold(c) : c});
        }
    }
    return true;
}

bool HasExcluded(const std::wstring& name) {
    for (wchar_t c : name) {
        if (IsExcluded(c)) {
            return true;
        }
    }
    return false;
}

// Steps 1 to 3 of the name conversion: the mask with its wildcards settled.
std::wstring WildcardMask(std::u16string_view text, bool wholeWord, int mode);

// Compiles `pattern`; null when it does not compile. Two any-runs in a row match what one
// matches, so the compiled expression keeps one: a backtracking matcher then tries each split of
// the name once instead of once per pair of splits (the Type masks all start that way).
std::unique_ptr<boost::wregex> Compile(std::wstring pattern, bool caseSensitive) {
    const std::wstring run = std::wstring(kAnyNameChar) + L'*';
    const std::wstring twice = run + run;
    for (size_t at = pattern.find(twice); at != std::wstring::npos; at = pattern.find(twice, at)) {
        pattern.erase(at, run.size());
    }
    if (!caseSensitive) {
        // Case is folded on both sides (pattern here, names when matching) instead of asking
        // the matcher to ignore case, which costs a locale lookup per character tested. The
        // hexadecimal escapes read the same in lower case.
        for (wchar_t& c : pattern) {
            c = Fold(c);
        }
    }
    try {
        return std::make_unique<boost::wregex>(pattern, boost::wregex::perl);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The name as the matchers see it (folded when case is ignored).
const std::wstring& Prepared(std::u16string_view name, bool fold) {
    thread_local std::wstring wide;
    ToWide(name, wide);
    if (fold) {
        for (wchar_t& c : wide) {
            c = Fold(c);
        }
    }
    return wide;
}

bool MatchWhole(const boost::wregex* expression, const std::wstring& wide) {
    if (expression == nullptr) {
        return false;
    }
    try {
        return boost::regex_match(wide, *expression);
    } catch (const std::exception&) {
        // The matcher gave up (too complex): no match.
        return false;
    }
}

std::u16string_view NameOf(const IFileProperties& file) {
    const char16_t* name = file.GetName();
    if (name == nullptr) {
        return {};
    }
    const int length = file.GetNameLength();
    if (length >= 0) {
        // Names end at their first NUL, as the lists show them.
        std::u16string_view view(name, static_cast<size_t>(length));
        const size_t nul = view.find(u'\0');
        return nul == std::u16string_view::npos ? view : view.substr(0, nul);
    }
    return std::u16string_view(name);
}

} // namespace

bool IsValidSearchText(std::u16string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char16_t c : text) {
        if (IsForbidden(c)) {
            return false;
        }
    }
    return true;
}

void ToWide(std::u16string_view text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
}

// ---- name masks ----

struct NameMatcher::Compiled {
    std::unique_ptr<boost::wregex> expression;
    bool fold = false;
    bool plain = false; // `sequence` answers for names without excluded characters
    Sequence sequence;
};

NameMatcher::NameMatcher() : compiled_(std::make_unique<Compiled>()) {}

NameMatcher::NameMatcher(std::u16string_view text, bool caseSensitive, bool wholeWord, int mode)
    : pattern_(ConvertPattern(text, wholeWord, mode)), compiled_(std::make_unique<Compiled>()) {
    compiled_->expression = Compile(pattern_, caseSensitive);
    compiled_->fold = !caseSensitive;
    compiled_->plain = compiled_->expression != nullptr &&
                       ToSequence(WildcardMask(text, wholeWord, mode), compiled_->fold, compiled_->sequence);
}

NameMatcher::~NameMatcher() = default;
NameMatcher::NameMatcher(NameMatcher&&) noexcept = default;
NameMatcher& NameMatcher::operator=(NameMatcher&&) noexcept = default;

std::wstring NameMatcher::ConvertPattern(std::u16string_view text, bool wholeWord, int mode) {
    const std::wstring s = WildcardMask(text, wholeWord, mode);
    // 4. Characters of the expression syntax stand for themselves.
    std::wstring escaped;
    escaped.reserve(s.size() * 2);
    for (wchar_t c : s) {
        if (const wchar_t* e = EscapeOf(c)) {
            escaped += e;
        } else {
            escaped += c;
        }
    }
    // 5. The wildcards.
    return ExpandWildcards(escaped);
}

namespace {

std::wstring WildcardMask(std::u16string_view text, bool wholeWord, int mode) {
    std::wstring s;
    ToWide(text, s);
    // 1. Without "*" (and not whole word) the text may stand anywhere in the name.
    if (s.find(L'*') == std::wstring::npos && !wholeWord) {
        if (s.empty() || s.front() != L'?') {
            s.insert(s.begin(), L'*');
        }
        s += L'*';
    }
    // 2. Every run of "*" and "?" that holds a "*" becomes one "*".
    try {
        static const boost::wregex runs(L"(\\*+\\?+)|(\\?+\\*+)|(\\*+)");
        s = boost::regex_replace(s, runs, std::wstring(L"*"));
    } catch (const std::exception&) {
        // Cannot happen with this fixed expression; keep the text as it is.
    }
    // 3. A final "?" stands for any tail (Search: only when the text holds no ".").
    if (!s.empty() && s.back() == L'?') {
        if (mode == NameMatcher::kModeFind || (mode == NameMatcher::kModeSearch && s.find(L'.') == std::wstring::npos)) {
            s.back() = L'*';
        }
    }
    return s;
}

} // namespace

bool NameMatcher::IsValid() const { return compiled_ && compiled_->expression != nullptr; }

bool NameMatcher::MatchesName(std::u16string_view name) const {
    if (!compiled_) {
        return false;
    }
    const std::wstring& wide = Prepared(name, compiled_->fold);
    if (compiled_->plain && !HasExcluded(wide)) {
        return MatchSequence(compiled_->sequence, wide);
    }
    return MatchWhole(compiled_->expression.get(), wide);
}

bool NameMatcher::Matches(const IFileProperties& file) const {
    if ((file.GetValidProperties() & kValidName) == 0) {
        return false;
    }
    return MatchesName(NameOf(file));
}

// ---- type masks ----

struct TypeMatcher::Compiled {
    std::unique_ptr<boost::wregex> expression;
    bool fold = true;
    bool plain = false;
    std::vector<Sequence> alternatives;
};

TypeMatcher::TypeMatcher() : TypeMatcher(std::u16string_view()) {}

TypeMatcher::TypeMatcher(std::u16string_view maskList)
    : pattern_(ConvertPattern(maskList)), compiled_(std::make_unique<Compiled>()) {
    compiled_->expression = Compile(pattern_, false);
    // Each part P reads "*" P; parts with characters of the expression syntax keep the
    // expression (so they match, or fail to compile, exactly as it does).
    std::wstring list;
    ToWide(maskList.empty() ? std::u16string_view(u"*") : maskList, list);
    bool plain = compiled_->expression != nullptr;
    size_t start = 0;
    while (plain && start <= list.size()) {
        size_t end = list.find(L';', start);
        if (end == std::wstring::npos) {
            end = list.size();
        }
        if (end > start) {
            const std::wstring part = L"*" + list.substr(start, end - start);
            for (wchar_t c : part) {
                if (std::wstring_view(L"[](){}+|^$?\\").find(c) != std::wstring_view::npos) {
                    plain = false;
                }
            }
            Sequence seq;
            plain = plain && ToSequence(part, true, seq);
            compiled_->alternatives.push_back(std::move(seq));
        }
        start = end + 1;
    }
    if (compiled_->alternatives.empty()) {
        compiled_->alternatives.push_back({{Token::kRun, 0}});
    }
    compiled_->plain = plain;
}

TypeMatcher::~TypeMatcher() = default;
TypeMatcher::TypeMatcher(TypeMatcher&&) noexcept = default;
TypeMatcher& TypeMatcher::operator=(TypeMatcher&&) noexcept = default;

std::wstring TypeMatcher::ConvertPattern(std::u16string_view maskList) {
    std::wstring list;
    ToWide(maskList.empty() ? std::u16string_view(u"*") : maskList, list);
    std::wstring dotted;
    for (wchar_t c : list) {
        if (c == L'.') {
            dotted += L"\\x2e";
        } else {
            dotted += c;
        }
    }
    std::wstring joined;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t end = dotted.find(L';', start);
        if (end == std::wstring::npos) {
            end = dotted.size();
        }
        if (end > start) {
            if (!joined.empty()) {
                joined += L'|';
            }
            joined += L"(*";
            joined.append(dotted, start, end - start);
            joined += L"$)";
        }
        start = end + 1;
    }
    if (joined.empty()) {
        joined = L"*";
    }
    return ExpandWildcards(joined);
}

bool TypeMatcher::IsValid() const { return compiled_ && compiled_->expression != nullptr; }

bool TypeMatcher::MatchesName(std::u16string_view name) const {
    if (!compiled_) {
        return false;
    }
    const std::wstring& wide = Prepared(name, compiled_->fold);
    if (compiled_->plain && !HasExcluded(wide)) {
        for (const Sequence& alternative : compiled_->alternatives) {
            if (MatchSequence(alternative, wide)) {
                return true;
            }
        }
        return false;
    }
    return MatchWhole(compiled_->expression.get(), wide);
}

bool TypeMatcher::Matches(const IFileProperties& file) const {
    if ((file.GetValidProperties() & kValidName) == 0) {
        return false;
    }
    return MatchesName(NameOf(file));
}

} // namespace search
