// The name and type masks of "Search files" and "Find file": what a mask becomes and which
// names it matches, the refused texts, and the criteria and walk of a search.

#include <gtest/gtest.h>

#include "scan/CEngineFileProperties.h"
#include "scan/CMyFileProperties.h"
#include "scan/FileTree.h"
#include "search/NameMatcher.h"
#include "search/SearchCriteria.h"

#include <string>

using search::NameMatcher;
using search::SearchCriteria;
using search::TypeMatcher;

namespace {

// A found file whose valid-properties mask the test chooses.
class TestFile : public CEngineFileProperties {
public:
    // Lets a test clear single valid-property bits, such as kValidName or kValidSize, that the
    // engine properties would otherwise report.
    TestFile(FileSummary&& s, uint32_t valid) : CEngineFileProperties(std::move(s)), valid_(valid) {}
    uint32_t GetValidProperties() const override { return valid_; }

private:
    uint32_t valid_;
};

// All three times are set to `modified`, so each date kind sees the same time and only its
// validity bit decides.
TestFile* MakeFile(std::u16string name, uint64_t size = 0, FILETIME modified = 0, uint16_t attributes = 0,
                   uint32_t valid = kValidPropertiesEngine) {
    FileSummary s;
    s.name = std::move(name);
    s.size = size;
    s.modificationTime = modified;
    s.creationTime = modified;
    s.accessTime = modified;
    s.attributes = attributes;
    return new TestFile(std::move(s), valid);
}

// The pattern piece for one name character; the last check of ConversionsFollowTheFiveSteps pins
// its exact text, a negated character class.
std::wstring Any() { return search::kAnyNameChar; }

// Widens each char to one char16_t, which is enough for the ASCII texts used here.
std::u16string U16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

} // namespace

TEST(NameMatcher, PatternsMatchTheNamesUsersExpect) {
    struct Case {
        const char* text;
        bool caseSensitive;
        bool wholeWord;
        int mode;
        const char* name;
        bool expected;
    };
    constexpr int S = NameMatcher::kModeSearch;
    constexpr int F = NameMatcher::kModeFind;
    // In search mode a text matches anywhere in the name ("report"), and case is ignored unless
    // asked for. "*.jpg" must end the name, its "." is literal, and "+" is literal too. A final
    // "?" may match nothing ("data"), while a "?" before more text is exactly one character
    // ("data?.txt" refuses "data.txt" and "xdata12.txt"). Whole word needs the entire name
    // ("readme.txt" fails). A leading "?" is exactly one character at the start ("xxabc" fails),
    // and "*" never matches "/".
    const Case cases[] = {
        {"report", false, false, S, "Annual report 2019.doc", true},
        {"report", false, false, S, "REPORT.txt", true},
        {"report", false, false, S, "rep.txt", false},
        {"report", true, false, S, "REPORT.txt", false},
        {"report", true, false, S, "my report.txt", true},
        {"*.jpg", false, false, S, "a.jpg", true},
        {"*.jpg", false, false, S, "b.JPG", true},
        {"*.jpg", false, false, S, "a.jpg.bak", false},
        {"*.jpg", false, false, S, "ajpg", false},
        {"a+b", false, false, S, "a+b.txt", true},
        {"a+b", false, false, S, "aab.txt", false},
        {"data?", false, false, S, "mydata.bin", true},
        {"data?", false, false, S, "data", true},
        {"data?", false, false, S, "dat.bin", false},
        {"data?", false, false, F, "old data", true},
        {"data?.txt", false, false, S, "data1.txt", true},
        {"data?.txt", false, false, S, "data.txt", false},
        {"data?.txt", false, false, S, "xdata12.txt", false},
        {"readme", false, true, F, "readme", true},
        {"readme", false, true, F, "README", true},
        {"readme", true, true, F, "README", false},
        {"readme", false, true, F, "readme.txt", false},
        {"readme", false, true, F, "my readme", false},
        {"?abc", false, false, S, "xabcdef", true},
        {"?abc", false, false, S, "xxabc", false},
        {"[a](1){2}^$-|", false, false, S, "x[a](1){2}^$-|.txt", true},
        {"[a]", false, false, S, "a", false},
        {"(1)", false, false, S, "photo (1).jpg", true},
        {"*", false, false, S, "anything at all", true},
        {"a*b", false, false, S, "a/b", false},
        {"a*b", false, false, S, "a-long-b", true},
    };
    for (const Case& c : cases) {
        // Each table mask must compile before its match result means anything.
        NameMatcher m(U16(c.text), c.caseSensitive, c.wholeWord, c.mode);
        EXPECT_TRUE(m.IsValid()) << c.text;
        EXPECT_EQ(m.MatchesName(U16(c.name)), c.expected)
            << "mask \"" << c.text << "\" name \"" << c.name << "\" case " << c.caseSensitive << " whole "
            << c.wholeWord << " mode " << c.mode;
    }
}

TEST(NameMatcher, ConversionsFollowTheFiveSteps) {
    struct Case {
        const char* text;
        bool wholeWord;
        int mode;
        std::wstring expected;
    };
    const std::wstring A = Any();
    constexpr int S = NameMatcher::kModeSearch;
    constexpr int F = NameMatcher::kModeFind;
    const Case cases[] = {
        {"report", false, S, A + L"*report" + A + L"*"},
        {"data?", false, S, A + L"*data" + A + L"*"},
        {"data?.txt", false, S, A + L"*data" + A + L"{1}\\x2etxt" + A + L"*"},
        {"*.jpg", false, S, A + L"*\\x2ejpg"},
        {"a+b", false, S, A + L"*a\\x2Bb" + A + L"*"},
        {"?x", false, S, A + L"{1}x" + A + L"*"},
        {"**??*x", false, S, A + L"*" + A + L"*x"},
        {"x*?", true, S, L"x" + A + L"*"},
        {"x?", true, S, L"x" + A + L"*"},
        {"x.y?", true, S, L"x\\x2ey" + A + L"{1}"},
        {"x.y?", true, F, L"x\\x2ey" + A + L"*"},
        {"[]{}()+|^$-.", true, S, L"\\x5B\\x5D\\x7B\\x7D\\x28\\x29\\x2B\\x7C\\x5E\\x24\\x2D\\x2e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameMatcher::ConvertPattern(U16(c.text), c.wholeWord, c.mode), c.expected) << c.text;
    }
    EXPECT_EQ(A, L"[^/\\x2A\\x3F:\"<>|]");
}

TEST(NameMatcher, TypeMasks) {
    const std::wstring A = Any();
    // Each ";"-separated mask becomes Any*Any* followed by its escaped text and an end anchor, and
    // the masks are joined by "|"; an empty text gives one alternative that matches any name, and
    // ";" alone gives just Any*.
    EXPECT_EQ(TypeMatcher::ConvertPattern(u"*.jpg;*.jpeg"),
              L"(" + A + L"*" + A + L"*\\x2ejpg$)|(" + A + L"*" + A + L"*\\x2ejpeg$)");
    EXPECT_EQ(TypeMatcher::ConvertPattern(u""), L"(" + A + L"*" + A + L"*$)");
    EXPECT_EQ(TypeMatcher::ConvertPattern(u";"), A + L"*");
    struct Case {
        const char16_t* masks;
        const char16_t* name;
        bool expected;
    };
    // The end anchor rejects "a.jpgx", the literal dot rejects "jpg", and case is ignored, so
    // "a.JPEG" matches.
    const Case cases[] = {
        {u"*.jpg;*.jpeg", u"a.JPEG", true}, {u"*.jpg;*.jpeg", u"a.jpg", true}, {u"*.jpg;*.jpeg", u"a.jpgx", false},
        {u"*.jpg;*.jpeg", u"jpg", false},   {u"", u"anything", true},         {u"*.tar.gz", u"x.tar.gz", true},
        {u"*.tar.gz", u"x.tgz", false},
    };
    for (const Case& c : cases) {
        TypeMatcher m(c.masks);
        EXPECT_EQ(m.MatchesName(c.name), c.expected);
    }
}

TEST(NameMatcher, BadExpressionsMatchNothingAndNeverThrow) {
    // A back reference to no group, an open bracket, a bad escape: the expression does not
    // compile; nothing matches and nothing is thrown.
    NameMatcher backReference(u"\\1", false, false, NameMatcher::kModeSearch);
    EXPECT_FALSE(backReference.IsValid());
    EXPECT_FALSE(backReference.MatchesName(u"\\1"));
    TypeMatcher open(u"*.[");
    EXPECT_FALSE(open.IsValid());
    EXPECT_FALSE(open.MatchesName(u"a.["));
    // A default-constructed matcher holds no expression and matches nothing.
    NameMatcher empty;
    EXPECT_FALSE(empty.MatchesName(u"x"));
}

TEST(NameMatcher, NamesWithUnpairedSurrogatesAndControlCharacters) {
    NameMatcher all(u"*", false, false, NameMatcher::kModeSearch);
    NameMatcher report(u"report", false, false, NameMatcher::kModeSearch);
    const std::u16string odd[] = {std::u16string(u"a\xD800" "b"), std::u16string(u"\xDC00report\x01"),
                                  std::u16string(u"\x1F\x7F\xFFFF"), std::u16string(u"\xD83D\xDE00.jpg")};
    for (const std::u16string& name : odd) {
        // Lone surrogates, control characters and U+FFFF are still name characters, so "*" matches
        // all four names, and "report" is found between a lone low surrogate and a control
        // character.
        EXPECT_TRUE(all.MatchesName(name));
    }
    EXPECT_TRUE(report.MatchesName(odd[1]));
    // A pair is one character: "?" matches the emoji once.
    NameMatcher one(u"?.jpg", false, true, NameMatcher::kModeSearch);
    EXPECT_TRUE(one.MatchesName(odd[3]));
    std::wstring wide;
    // ToWide keeps a lone surrogate as its own unit and joins a valid pair into one code point,
    // which is why "?" with whole word matches the emoji exactly once.
    search::ToWide(u"\xD800x\xD83D\xDE00", wide);
    EXPECT_EQ(wide, std::wstring({wchar_t(0xD800), L'x', wchar_t(0x1F600)}));
}

TEST(NameMatcher, SearchTextsWithForbiddenCharactersAreRefused) {
    // The empty text and any text with a backslash, slash, colon, double quote, "<", ">" or "|" is
    // refused; wildcards, "+" and brackets are allowed.
    for (const char16_t* bad : {u"", u"a\\b", u"a/b", u"c:", u"\"x\"", u"<", u">", u"a|b"}) {
        EXPECT_FALSE(search::IsValidSearchText(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    for (const char16_t* good : {u"*.jpg", u"report", u"a+b", u"?x", u"[1]"}) {
        EXPECT_TRUE(search::IsValidSearchText(good));
    }
}

TEST(SearchCriteria, NameBitIsRequired) {
    std::unique_ptr<TestFile> noName(MakeFile(u"a.jpg", 1, 0, 0, kValidPropertiesEngine & ~kValidName));
    std::unique_ptr<TestFile> named(MakeFile(u"a.jpg", 1));
    SearchCriteria c = SearchCriteria::Make(u"*.jpg", false, true);
    // Without kValidName the name is not trusted, so the file fails the name test even though the
    // name fits, and the type matcher refuses it too.
    EXPECT_FALSE(search::MeetsCriteria(c, *noName));
    EXPECT_TRUE(search::MeetsCriteria(c, *named));
    c.sections = search::kSectionType;
    c.type = TypeMatcher(u"*.jpg");
    EXPECT_FALSE(c.type.Matches(*noName));
}

TEST(SearchCriteria, SizeAndDateBounds) {
    constexpr FILETIME t0 = 130000000000000000ull;
    struct Case {
        const char* what;
        uint32_t sections;
        int sizeRelation;
        uint64_t limit;
        int dateKind;
        FILETIME from, to;
        uint64_t size;
        FILETIME time;
        uint32_t valid;
        bool expected;
    };
    const uint32_t all = kValidPropertiesEngine;
    // Both size relations include the limit itself (1024 is "smaller" than 1024, and an empty file
    // is "bigger" than 0), and a file without kValidSize fails. The date range includes both ends,
    // and only the validity bit of the chosen time kind counts: an invalid access time fails an
    // access search but not a creation search. With no section on, nothing is checked.
    const Case cases[] = {
        {"smaller: equal is in", search::kSectionSize, search::kSizeSmaller, 1024, 0, 0, 0, 1024, t0, all, true},
        {"smaller: one more is out", search::kSectionSize, search::kSizeSmaller, 1024, 0, 0, 0, 1025, t0, all, false},
        {"bigger 0: empty file is in", search::kSectionSize, search::kSizeBigger, 0, 0, 0, 0, 0, t0, all, true},
        {"bigger: one less is out", search::kSectionSize, search::kSizeBigger, 2048, 0, 0, 0, 2047, t0, all, false},
        {"bigger: size not valid", search::kSectionSize, search::kSizeBigger, 0, 0, 0, 0, 5, t0, all & ~kValidSize,
         false},
        {"date: from equals time", search::kSectionDate, 0, 0, search::kDateModified, t0, t0 + 10, 1, t0, all, true},
        {"date: to equals time", search::kSectionDate, 0, 0, search::kDateModified, t0 - 10, t0, 1, t0, all, true},
        {"date: before from", search::kSectionDate, 0, 0, search::kDateModified, t0 + 1, t0 + 10, 1, t0, all, false},
        {"date: after to", search::kSectionDate, 0, 0, search::kDateCreated, t0 - 10, t0 - 1, 1, t0, all, false},
        {"date: access time not valid", search::kSectionDate, 0, 0, search::kDateAccessed, t0 - 10, t0 + 10, 1, t0,
         all & ~kValidAccessTime, false},
        {"date: creation valid", search::kSectionDate, 0, 0, search::kDateCreated, t0 - 10, t0 + 10, 1, t0,
         all & ~kValidAccessTime, true},
        {"sections off: nothing checked", 0, search::kSizeBigger, 1u << 30, search::kDateModified, 1, 2, 1, t0, all,
         true},
    };
    for (const Case& c : cases) {
        // Sections is overwritten below, so each case tests only its own section; the name mask
        // from Make plays no part.
        SearchCriteria criteria = SearchCriteria::Make(u"", false, true);
        criteria.sections = c.sections;
        criteria.sizeRelation = c.sizeRelation;
        criteria.sizeLimit = c.limit;
        criteria.dateKind = c.dateKind;
        criteria.from = c.from;
        criteria.to = c.to;
        std::unique_ptr<TestFile> f(MakeFile(u"x.bin", c.size, c.time, 0, c.valid));
        EXPECT_EQ(search::MeetsCriteria(criteria, *f), c.expected) << c.what;
    }
}

TEST(SearchCriteria, EncryptedFilesLeftOutOnlyWithOtherSectionOn) {
    std::unique_ptr<TestFile> encrypted(MakeFile(u"secret.doc", 10, 0, kFileAttrEncrypted));
    std::unique_ptr<TestFile> plain(MakeFile(u"plain.doc", 10));
    SearchCriteria c = SearchCriteria::Make(u"*.doc", false, false);
    // Make sets this attribute mask by default, and while the other section is off it has no
    // effect, so the encrypted file passes.
    EXPECT_EQ(c.attributes.Mask(), 0x40u);
    EXPECT_TRUE(search::MeetsCriteria(c, *encrypted)); // section off
    c.sections = search::kSectionOther;
    // With the other section on, the encrypted file is left out and the plain one is kept until
    // SetIncludeEncrypted(true) lets encrypted files through.
    EXPECT_FALSE(search::MeetsCriteria(c, *encrypted));
    EXPECT_TRUE(search::MeetsCriteria(c, *plain));
    c.SetIncludeEncrypted(true);
    EXPECT_TRUE(search::MeetsCriteria(c, *encrypted));
}

TEST(CFileAttributeFilter, Masks) {
    std::unique_ptr<TestFile> compressed(MakeFile(u"c", 1, 0, kFileAttrCompressed));
    std::unique_ptr<TestFile> none(MakeFile(u"n", 1, 0, 0));
    std::unique_ptr<TestFile> invalid(MakeFile(u"i", 1, 0, kFileAttrCompressed, kValidName));
    // An all-ones mask matches a file with no attributes, but a file whose valid mask holds only
    // kValidName matches no attribute mask; bit 0x1000 matches nothing even for a compressed file.
    EXPECT_TRUE(CFileAttributeFilter(0xFFFFFFFFu).Matches(*none));
    EXPECT_FALSE(CFileAttributeFilter(0xFFFFFFFFu).Matches(*invalid));
    EXPECT_TRUE(CFileAttributeFilter(0x800).Matches(*compressed));
    EXPECT_FALSE(CFileAttributeFilter(0x40).Matches(*compressed));
    EXPECT_FALSE(CFileAttributeFilter(0x800).Matches(*invalid));
    // Bits outside the known set never match.
    EXPECT_FALSE(CFileAttributeFilter(0x1000).Matches(*compressed));
}

TEST(SearchTree, DepthFirstFilesOnlyAndCancel) {
    // Root/ a.jpg, docs/ (b.jpg, inner/ (c.JPG)), notes.jpg/ (a folder named like a picture), d.jpg
    TreeHandle root(MakeRootNode());
    auto add = [](CFileNode* parent, IFileProperties* f) {
        auto* n = new CFileNode(f);
        AddChild(parent, n);
        return n;
    };
    // Children are listed in reverse order of insertion: add the last first.
    add(root.get(), MakeFile(u"d.jpg"));
    CFileNode* fakeFolder = add(root.get(), CMyFileProperties::MakeFolder(u"notes.jpg"));
    add(fakeFolder, MakeFile(u"e.txt"));
    CFileNode* docs = add(root.get(), CMyFileProperties::MakeFolder(u"docs"));
    CFileNode* inner = add(docs, CMyFileProperties::MakeFolder(u"inner"));
    add(inner, MakeFile(u"c.JPG"));
    add(docs, MakeFile(u"b.jpg"));
    add(root.get(), MakeFile(u"a.jpg"));

    const SearchCriteria c = SearchCriteria::Make(u"*.jpg", false, true);
    std::vector<std::u16string> names;
    // The walk is depth first in list order and returns files only: the folder "notes.jpg" is
    // skipped, e.txt below it does not match, and c.JPG matches because case is ignored.
    for (CFileNode* n : search::SearchTree(root.get(), c)) {
        names.emplace_back(n->GetFoundFile()->GetName());
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.jpg", u"b.jpg", u"c.JPG", u"d.jpg"}));
    // Below a folder only.
    EXPECT_EQ(search::SearchTree(docs, c).size(), 2u);
    EXPECT_EQ(search::SearchTree(inner, c).size(), 1u);
    EXPECT_TRUE(search::SearchTree(nullptr, c).empty());

    // A cancelled walk over a wide folder stops early.
    TreeHandle wide(MakeRootNode());
    for (int i = 0; i < 20000; ++i) {
        add(wide.get(), MakeFile(u"f.jpg"));
    }
    std::atomic<bool> cancel{true};
    // With the flag already set, the walk stops before the 20,000 files; once it is cleared, all
    // of them are returned.
    EXPECT_LT(search::SearchTree(wide.get(), c, &cancel).size(), 20000u);
    cancel = false;
    EXPECT_EQ(search::SearchTree(wide.get(), c, &cancel).size(), 20000u);
}

TEST(SearchTree, RecoverabilitySection) {
    TreeHandle root(MakeRootNode());
    const Recoverability kinds[] = {Recoverability::Good,      Recoverability::Partly,    Recoverability::Overwritten,
                                    Recoverability::Complete,  Recoverability::Truncated, Recoverability::None};
    for (Recoverability k : kinds) {
        // Each file is named by the word of its own state, so the expected lists below are state
        // words.
        auto* n = new CFileNode(MakeFile(U16(RecoverabilityWord(k))));
        n->SetRecoverability({k, 0});
        AddChild(root.get(), n);
    }
    struct Case {
        int states;
        std::vector<std::u16string> names; // in tree order: the last added first
    } cases[] = {
        {search::kStatesAny, {u"none", u"truncated", u"complete", u"overwritten", u"partly", u"good"}},
        {search::kStatesNotOverwritten, {u"truncated", u"complete", u"good"}},
        {search::kStatesWhole, {u"complete", u"good"}},
        {search::kStatesDamaged, {u"none", u"overwritten", u"partly"}},
    };
    for (const Case& k : cases) {
        SearchCriteria c = SearchCriteria::Make(u"", false, true);
        c.sections |= search::kSectionRecoverability;
        c.states = k.states;
        std::vector<std::u16string> names;
        for (CFileNode* n : search::SearchTree(root.get(), c)) {
            names.emplace_back(n->GetFoundFile()->GetName());
        }
        EXPECT_EQ(names, k.names) << "states " << k.states;
    }
    // Without the section every state passes, whatever `states` says.
    SearchCriteria off = SearchCriteria::Make(u"", false, true);
    off.states = search::kStatesWhole;
    // Without the recoverability bit in sections, all six files pass even though states asks for
    // whole files only.
    EXPECT_EQ(search::SearchTree(root.get(), off).size(), 6u);
}
