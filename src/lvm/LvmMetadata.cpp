/*
 * Parses LVM2 metadata text by recursive descent over a string_view, with one cursor pos_ shared
 * by every step. ParseBody reads a name and chooses between a nested section and an assignment;
 * ParseValue handles lists and ParseScalar chooses string or number. One items_ count runs across
 * the whole text, each section, assignment and list item counting once, and the first failure
 * stores its reason, reported with the cursor's byte position. The Section lookups scan linearly
 * and return the first match, so a repeated key or section name hides later ones.
 */
#include "lvm/LvmMetadata.h"

#include <cctype>
#include <charconv>

namespace lvm {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The root is parsed as an outer body, so it ends at the end of the text, not at a brace; the
    // error reads like "name expected at byte 12".
    bool Parse(Section& root, std::string* error) {
        const bool ok = ParseBody(root, 0, false);
        if (!ok && error != nullptr) {
            *error = error_ + " at byte " + std::to_string(pos_);
        }
        return ok;
    }

private:
    // Characters of section and key names; quotes, braces, '=' and brackets end a name.
    static bool IsNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '+' || c == '-';
    }

    void SkipBlanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\0') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    bool Fail(const char* why) {
        error_ = why;
        return false;
    }

    bool Count() {
        if (++items_ > kMaxItems) {
            return Fail("too many items");
        }
        return true;
    }

    bool ParseName(std::string& name) {
        const size_t start = pos_;
        while (pos_ < text_.size() && IsNameChar(text_[pos_])) {
            ++pos_;
        }
        if (pos_ == start) {
            return Fail("name expected");
        }
        name.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // A backslash takes the next character as it is, without translating escapes, so "a\"b" yields
    // a"b; a backslash at the very end leaves the string unterminated.
    bool ParseString(std::string& out) {
        ++pos_; // the opening quote
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (pos_ >= text_.size()) {
                    break;
                }
                c = text_[pos_++];
            }
            out.push_back(c);
        }
        return Fail("unterminated string");
    }

    // Scans a sign, then digits and dots: "+12" gives 12, "3.75" gives 3, while "-", ".5", a bare
    // word, or a value outside int64_t (reported by from_chars as out of range) fail.
    bool ParseNumber(int64_t& out) {
        const size_t start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
            ++pos_;
        }
        while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0 || text_[pos_] == '.')) {
            ++pos_;
        }
        std::string_view digits = text_.substr(start, pos_ - start);
        // from_chars rejects a leading '+', so it is dropped here.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        // A fraction (seen in some descriptive fields) keeps its whole part.
        const size_t dot = digits.find('.');
        if (dot != std::string_view::npos) {
            digits = digits.substr(0, dot);
        }
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits == "-") {
            return Fail("bad number");
        }
        return true;
    }

    bool ParseScalar(Value& v) {
        if (pos_ >= text_.size()) {
            return Fail("value expected");
        }
        if (text_[pos_] == '"') {
            v.kind = Value::Kind::String;
            return ParseString(v.text);
        }
        // Anything not starting with a quote is taken as a number, so an unquoted word is refused.
        v.kind = Value::Kind::Number;
        return ParseNumber(v.number);
    }

    bool ParseValue(Value& v) {
        SkipBlanks();
        // A list holds scalars only: a nested '[' fails as a bad number, "[]" is an empty list,
        // and a trailing comma as in "[1,]" fails.
        if (pos_ < text_.size() && text_[pos_] == '[') {
            ++pos_;
            v.kind = Value::Kind::List;
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                if (!Count()) {
                    return false;
                }
                SkipBlanks();
                Value item;
                if (!ParseScalar(item)) {
                    return false;
                }
                v.items.push_back(std::move(item));
                SkipBlanks();
                if (pos_ < text_.size() && text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (pos_ < text_.size() && text_[pos_] == ']') {
                    ++pos_;
                    return true;
                }
                return Fail("',' or ']' expected");
            }
        }
        return ParseScalar(v);
    }

    // The assignments and sections up to the closing brace (`inner`) or the end of the text.
    bool ParseBody(Section& section, size_t depth, bool inner) {
        for (;;) {
            SkipBlanks();
            if (pos_ >= text_.size()) {
                // End of text is accepted only at the outermost level.
                return inner ? Fail("'}' expected") : true;
            }
            if (text_[pos_] == '}') {
                if (!inner) {
                    return Fail("unbalanced '}'");
                }
                ++pos_;
                return true;
            }
            if (!Count()) {
                return false;
            }
            std::string name;
            if (!ParseName(name)) {
                return false;
            }
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == '{') {
                // The root is depth 0, so at most kMaxNesting sections nest inside it.
                if (depth + 1 > kMaxNesting) {
                    return Fail("sections nested too deep");
                }
                ++pos_;
                Section child;
                child.name = std::move(name);
                if (!ParseBody(child, depth + 1, true)) {
                    return false;
                }
                section.sections.push_back(std::move(child));
            } else if (pos_ < text_.size() && text_[pos_] == '=') {
                ++pos_;
                Value v;
                if (!ParseValue(v)) {
                    return false;
                }
                section.values.emplace_back(std::move(name), std::move(v));
            } else {
                return Fail("'{' or '=' expected");
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t items_ = 0;
    std::string error_;
};

} // namespace

const Section* Section::Child(std::string_view childName) const {
    for (const auto& s : sections) {
        if (s.name == childName) {
            return &s;
        }
    }
    return nullptr;
}

const Value* Section::Get(std::string_view key) const {
    for (const auto& [k, v] : values) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

std::optional<uint64_t> Section::Unsigned(std::string_view key) const {
    const Value* v = Get(key);
    // Negative numbers are refused rather than wrapped into large unsigned values.
    if (v == nullptr || v->kind != Value::Kind::Number || v->number < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(v->number);
}

std::string Section::Text(std::string_view key) const {
    const Value* v = Get(key);
    return v != nullptr && v->kind == Value::Kind::String ? v->text : std::string();
}

bool ParseMetadata(std::string_view text, Section& root, std::string* error) {
    // Cleared first so no earlier content remains; after a failed parse root may still hold what
    // was read before the error.
    root = Section {};
    if (text.size() > kMaxMetadataText) {
        if (error != nullptr) {
            *error = "metadata text larger than 1 MiB";
        }
        return false;
    }
    return Parser(text).Parse(root, error);
}

} // namespace lvm
