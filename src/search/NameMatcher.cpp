#include "search/NameMatcher.h"

#include <boost/regex.hpp>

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

// Compiles `pattern`; null when it does not compile.
std::unique_ptr<boost::wregex> Compile(const std::wstring& pattern, bool caseSensitive) {
    try {
        boost::wregex::flag_type flags = boost::wregex::perl;
        if (!caseSensitive) {
            flags |= boost::wregex::icase;
        }
        return std::make_unique<boost::wregex>(pattern, flags);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool MatchWhole(const boost::wregex* expression, std::u16string_view name) {
    if (expression == nullptr) {
        return false;
    }
    thread_local std::wstring wide;
    ToWide(name, wide);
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
};

NameMatcher::NameMatcher() : compiled_(std::make_unique<Compiled>()) {}

NameMatcher::NameMatcher(std::u16string_view text, bool caseSensitive, bool wholeWord, int mode)
    : pattern_(ConvertPattern(text, wholeWord, mode)), compiled_(std::make_unique<Compiled>()) {
    compiled_->expression = Compile(pattern_, caseSensitive);
}

NameMatcher::~NameMatcher() = default;
NameMatcher::NameMatcher(NameMatcher&&) noexcept = default;
NameMatcher& NameMatcher::operator=(NameMatcher&&) noexcept = default;

std::wstring NameMatcher::ConvertPattern(std::u16string_view text, bool wholeWord, int mode) {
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
        if (mode == kModeFind || (mode == kModeSearch && s.find(L'.') == std::wstring::npos)) {
            s.back() = L'*';
        }
    }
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

bool NameMatcher::IsValid() const { return compiled_ && compiled_->expression != nullptr; }

bool NameMatcher::MatchesName(std::u16string_view name) const {
    return compiled_ && MatchWhole(compiled_->expression.get(), name);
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
};

TypeMatcher::TypeMatcher() : TypeMatcher(std::u16string_view()) {}

TypeMatcher::TypeMatcher(std::u16string_view maskList)
    : pattern_(ConvertPattern(maskList)), compiled_(std::make_unique<Compiled>()) {
    compiled_->expression = Compile(pattern_, false);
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
    return compiled_ && MatchWhole(compiled_->expression.get(), name);
}

bool TypeMatcher::Matches(const IFileProperties& file) const {
    if ((file.GetValidProperties() & kValidName) == 0) {
        return false;
    }
    return MatchesName(NameOf(file));
}

} // namespace search
