// Every translation document the program ships carries every string id of the built-in tables
// (start-up texts, main pages, file browser), and each translated text keeps the English text's
// placeholders, markup tags and accelerator.

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "app/LanguageTable.h"
#include "app/StringTable.h"
#include "ui/CDataRecUIApp.h"
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTree.h"
#include "raw/RawFileTypes.h"
#include "scan/EngineStrings.h"
#include "scan/FileTree.h"
#include "ui/CLanguageResource.h"
#include "ui/CProgressDialogs.h"
#include "ui/CStringTable.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsImaging.h"
#include "ui/UiStringsRecoverability.h"
#include "ui/UiStringsSave.h"

namespace {

// Pairs an id with its English text. The translation's text for that id is checked against this
// reference.
struct Reference {
    int id;
    QString english;
};

// Every id the program loads by number, with its English text.
QList<Reference> AllReferences() {
    // References come from three sources: the start-up table read by index, seven UI tables, and
    // the engine's ids. An id present in two tables is added twice and checked against each
    // English text.
    QList<Reference> refs;
    for (int i = 0; i < app::BuiltinStringCount(); ++i) {
        const int id = app::BuiltinStringIdAt(i);
        refs.push_back({id, QString::fromUtf8(app::BuiltinString(id))});
    }
    for (auto table : {ui::UiStringsMain(), ui::UiStringsBrowser(), ui::UiStringsSearch(), ui::UiStringsSave(),
                       ui::UiStringsImaging(), ui::UiStringsRecoverability(), ui::UiStringsFileTypes()}) {
        for (const ui::UiStringEntry& e : table) {
            refs.push_back({e.id, QString::fromUtf8(e.text)});
        }
    }
    // The names and progress texts the engine asks the window for while it builds a tree.
    for (int id : EngineStringIds()) {
        // The engine's default texts are UTF-16 strings, so they are converted with
        // fromStdU16String.
        refs.push_back({id, QString::fromStdU16String(DefaultEngineString(id))});
    }
    return refs;
}

QStringList Matches(const QRegularExpression& re, const QString& text) {
    // Collects every whole match from left to right, keeping duplicates.
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        found.push_back(it.next().captured(0));
    }
    return found;
}

// printf conversions take their arguments in order, so their sequence must stay as it is.
QStringList PrintfConversions(const QString& text) {
    // Matches "%%", or a conversion with optional flags, width, precision, length (including I64
    // and I32) and type letter. Example: "Total %s in %d files" gives [%s, %d], left unsorted.
    static const QRegularExpression re(QStringLiteral(
        "%(?:%|[-+ #0]*(?:\\d+|\\*)?(?:\\.(?:\\d+|\\*))?(?:hh|h|ll|l|L|z|j|t|I64|I32)?[diouxXeEfgGaAcsSp])"));
    return Matches(re, text);
}

// QString::arg() markers (%1 .. %99) may move freely within the sentence.
QStringList ArgMarkers(const QString& text) {
    // Printf conversions are stripped first. Otherwise "%12d" would yield the marker "%12", and
    // "%%1" would yield "%1".
    static const QRegularExpression printf(QStringLiteral(
        "%(?:%|[-+ #0]*(?:\\d+|\\*)?(?:\\.(?:\\d+|\\*))?(?:hh|h|ll|l|L|z|j|t|I64|I32)?[diouxXeEfgGaAcsSp])"));
    // Matches an optional L followed by a number from 1 to 99.
    static const QRegularExpression arg(QStringLiteral("%L?[1-9]\\d?"));
    QString rest = text;
    rest.replace(printf, QString());
    QStringList found = Matches(arg, rest);
    // Sorting lets "%2 von %1" and "%1 of %2" both give [%1, %2].
    found.sort();
    return found;
}

QStringList Tags(const QString& text) {
    // Each tag is taken whole, attributes included, and the list keeps its order. A changed href
    // or a dropped closing tag therefore makes the lists differ.
    static const QRegularExpression re(QStringLiteral("<[^<>]*>"));
    return Matches(re, text);
}

// Mnemonic markers: a lone '&' that is neither "&&" nor an entity.
int Accelerators(const QString& text) {
    // The look-behind and look-ahead skip both characters of "&&", and the look-ahead also skips
    // entities such as "&amp;" or "&#39;". So "&Cancel" counts 1 and "a && b" counts 0.
    static const QRegularExpression re(QStringLiteral("(?<!&)&(?!&|#?\\w+;)"));
    return static_cast<int>(Matches(re, text).size());
}

// Formats a list as "[a, b]" for the problem lines.
QString Joined(const QStringList& list) { return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']'); }

// One line per fault, naming the language and the id.
QStringList Problems(const QString& language, const CLanguageResource& doc, const QList<Reference>& refs) {
    QStringList problems;
    for (const Reference& ref : refs) {
        const QString where = QStringLiteral("%1: id %2").arg(language).arg(ref.id);
        const QString text = doc.String(ref.id);
        // An empty text counts as missing and skips the marker checks for that id.
        if (text.isEmpty()) {
            problems.push_back(where + QStringLiteral(" missing"));
            continue;
        }
        // Adds one line only when the two lists differ, naming the check and both lists.
        const auto compare = [&](const char* what, const QStringList& expected, const QStringList& got) {
            if (expected != got) {
                problems.push_back(QStringLiteral("%1 %2 %3 expected, %4 found")
                                       .arg(where, QLatin1String(what), Joined(expected), Joined(got)));
            }
        };
        compare("placeholders", PrintfConversions(ref.english), PrintfConversions(text));
        compare("arguments", ArgMarkers(ref.english), ArgMarkers(text));
        compare("tags", Tags(ref.english), Tags(text));
        // Only the count is compared, so a translation may put its mnemonic on a different letter.
        if (Accelerators(ref.english) != Accelerators(text)) {
            problems.push_back(QStringLiteral("%1 accelerators %2 expected, %3 found")
                                   .arg(where)
                                   .arg(Accelerators(ref.english))
                                   .arg(Accelerators(text)));
        }
    }
    // Problems come out in reference order, with at most four lines for each id.
    return problems;
}

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    // The documents the language menu leads to, each loaded as the program loads it.
    void everyDocumentCarriesEveryIdIntact_data() {
        QTest::addColumn<int>("resourceId");
        // Rows come from the language menu. Entries whose row has resource id 0 have no document
        // to check and are skipped. Each row is named by the language code.
        for (const LanguageMenuEntry& entry : kLanguageMenuEntries) {
            const app::LanguageRow& row = app::LookupLanguage(static_cast<uint16_t>(entry.value));
            if (row.resourceId != 0) {
                QTest::addRow("%s", row.code) << row.resourceId;
            }
        }
    }
    void everyDocumentCarriesEveryIdIntact() {
        QFETCH(int, resourceId);
        CLanguageResource doc;
        QString error;
        QVERIFY2(doc.LoadEmbedded(resourceId, &error), qPrintable(error));
        const QString language = QStringLiteral("%1 (%2)").arg(doc.Language()).arg(resourceId);
        // Checks every reference against this document and collects all faults, not just the
        // first.
        const QStringList problems = Problems(language, doc, AllReferences());
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

    // With a language chosen, the carved-type folders of a Raw Files tree take the chosen
    // document's texts; with none, the English descriptions.
    void carvedTypeFoldersTakeTheChosenLanguage() {
        auto german = std::make_shared<CLanguageResource>();
        // The German document is found through the language table's entry for 1031.
        QVERIFY(german->LoadEmbedded(app::LookupLanguage(1031).resourceId));
        CRawResultSet carved;
        for (int type : {raw::kTypeJPG, raw::kTypeZIP, raw::kTypeMDB}) {
            auto r = std::make_unique<CRawFileInfo>();
            // Each record gets its own start sector: 100 plus its type code.
            r->StartSector = 100 + static_cast<uint64_t>(type);
            r->Size = 1000;
            r->TypeCode = type;
            QVERIFY(carved.Insert(std::move(r)));
        }
        // The program's build callback answers the strings; progress goes nowhere here.
        class Strings : public CNullDIRBuildCallback {
        public:
            // Answers strings through the program's CDIRBuildCallback, so names follow whatever
            // translation is currently installed.
            std::u16string GetString(int id) override { return CDIRBuildCallback(nullptr).GetString(id); }
        };
        // Builds the tree and returns the sorted names of its top-level folders. A null tree
        // yields an empty list.
        const auto folderNames = [&] {
            Strings strings;
            raw::RawTreeOptions options;
            options.selectedTypes = {raw::kTypeJPG, raw::kTypeZIP, raw::kTypeMDB};
            const VolumeTree tree = raw::BuildRAWTree(nullptr, carved, nullptr, &strings, options);
            QStringList names;
            for (CFileNode* c = tree != nullptr ? tree->GetFirstChild() : nullptr; c != nullptr; c = c->GetNextSibling()) {
                names.push_back(QString::fromUtf16(c->GetFoundFile()->GetName()));
            }
            names.sort();
            return names;
        };
        // The two builds must run in this order around the singleton: translated first, then
        // English after the translation is removed.
        CStringTable::Instance().SetTranslation(german);
        const QStringList translated = folderNames();
        CStringTable::Instance().SetTranslation(nullptr);
        const QStringList english = folderNames();
        // The expected names are read from the document itself, so this comparison does not depend
        // on its wording. The literal check below then pins one German text.
        QStringList expected{german->String(raw::DescriptionStringId(raw::kTypeJPG)),
                             german->String(raw::DescriptionStringId(raw::kTypeZIP)),
                             QStringLiteral("Access Database file(.mdb)")}; // no string id
        expected.sort();
        QCOMPARE(translated, expected);
        QVERIFY(translated.contains(QStringLiteral("JPEG-Grafikdatei(.jpg.jpeg)")));
        QCOMPARE(english, (QStringList{QStringLiteral("Access Database file(.mdb)"),
                                       QStringLiteral("JPEG Graphics file(.jpg.jpeg)"),
                                       QStringLiteral("Zip compression file(.zip)")}));
    }

    // No embedded document is left out of the language menu (and so out of the test above).
    void everyEmbeddedDocumentIsOffered() {
        QVERIFY(CLanguageResource().LoadEmbedded(app::LookupLanguage(1031).resourceId)); // registers ":/lang"
        QSet<QString> offered;
        for (const LanguageMenuEntry& entry : kLanguageMenuEntries) {
            const int id = app::LookupLanguage(static_cast<uint16_t>(entry.value)).resourceId;
            if (id != 0) {
                // Only file names are compared, taken from the path each resource id maps to.
                offered.insert(QFileInfo(CLanguageResource::EmbeddedPath(id)).fileName());
            }
        }
        const QStringList embedded = QDir(QStringLiteral(":/lang")).entryList(QDir::Files);
        // Set equality requires two things: every embedded file is reachable from the menu, and
        // every offered id has a file.
        QCOMPARE(QSet<QString>(embedded.begin(), embedded.end()), offered);
        QCOMPARE(offered.size(), 10);
    }

    // The checker itself: each kind of fault in a small document is reported with its id.
    void faultsAreReportedWithLanguageAndId_data() {
        QTest::addColumn<QByteArray>("strings");
        QTest::addColumn<QStringList>("expected");
        // Once parsed, id 2 reads `a <a href="7007">b</a> c` and id 3 reads "&Abbrechen". Id 4
        // reverses the argument order and is still intact, because argument markers are compared
        // sorted.
        const QByteArray good = "<string id=\"1\" value=\"%s in %d files\"/>"
                                "<string id=\"2\" value=\"a &lt;a href=&quot;7007&quot;&gt;b&lt;/a&gt; c\"/>"
                                "<string id=\"3\" value=\"&amp;Abbrechen\"/>"
                                "<string id=\"4\" value=\"%2 von %1\"/>";
        QTest::newRow("intact") << good << QStringList{};
        // Renaming id 3 to 5 leaves 3 missing. The extra id 5 is not referenced and raises
        // nothing.
        QTest::newRow("missing") << QByteArray(good).replace("id=\"3\"", "id=\"5\"")
                                 << QStringList{QStringLiteral("xx: id 3 missing")};
        // An empty value is reported as missing, exactly like an absent one.
        QTest::newRow("empty") << QByteArray(good).replace("&amp;Abbrechen", "")
                               << QStringList{QStringLiteral("xx: id 3 missing")};
        QTest::newRow("dropped conversion")
            << QByteArray(good).replace("%s in %d", "in %d")
            << QStringList{QStringLiteral("xx: id 1 placeholders [%s, %d] expected, [%d] found")};
        // Swapped conversions are a fault, unlike the swapped arguments of id 4, because printf
        // conversions are compared in order.
        QTest::newRow("swapped conversions")
            << QByteArray(good).replace("%s in %d", "%d in %s")
            << QStringList{QStringLiteral("xx: id 1 placeholders [%s, %d] expected, [%d, %s] found")};
        QTest::newRow("dropped argument")
            << QByteArray(good).replace("%2 von %1", "%2 von")
            << QStringList{QStringLiteral("xx: id 4 arguments [%1, %2] expected, [%2] found")};
        QTest::newRow("lost link") << QByteArray(good).replace("&lt;/a&gt;", "")
                                   << QStringList{QStringLiteral(
                                          "xx: id 2 tags [<a href=\"7007\">, </a>] expected, [<a href=\"7007\">] found")};
        QTest::newRow("changed link target")
            << QByteArray(good).replace("7007", "7008")
            << QStringList{QStringLiteral(
                   "xx: id 2 tags [<a href=\"7007\">, </a>] expected, [<a href=\"7008\">, </a>] found")};
        QTest::newRow("lost accelerator") << QByteArray(good).replace("&amp;Abbrechen", "Abbrechen")
                                          << QStringList{QStringLiteral("xx: id 3 accelerators 1 expected, 0 found")};
    }
    void faultsAreReportedWithLanguageAndId() {
        QFETCH(QByteArray, strings);
        QFETCH(QStringList, expected);
        // Only the markers count. The translations of id 1 lack the word "Total" and still pass.
        const QList<Reference> refs{{1, QStringLiteral("Total %s in %d files")},
                                    {2, QStringLiteral("x <a href=\"7007\">deep scan</a> y")},
                                    {3, QStringLiteral("&Cancel")},
                                    {4, QStringLiteral("%1 of %2")}};
        CLanguageResource doc;
        QString error;
        // Wraps the rows in the required resource root element.
        QVERIFY2(doc.Parse("<resource>" + strings + "</resource>", &error), qPrintable(error));
        // The whole list is compared, so each faulty row must produce exactly one line.
        QCOMPARE(Problems(QStringLiteral("xx"), doc, refs), expected);
    }
};

QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
