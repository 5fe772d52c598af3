// The worker's window, the translation loader, the language table and menu, and the
// error-report dialog.

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/CDRConfig.h"
#include "app/StringTable.h"
#include "ui/CDRMainFrame.h"
#include "ui/CDRPageHome2.h"
#include "ui/CDRRecModeController.h"
#include "ui/CDataRecUIApp.h"
#include "ui/CLanguageResource.h"
#include "ui/CReportDialog.h"
#include "ui/CStringTable.h"

// The slots share two pieces of process-wide state: the settings store under config_ and the
// translation installed in CStringTable. cleanup() resets both after every slot, so a language
// chosen in one test does not carry into the next.
class StartupTest : public QObject {
    Q_OBJECT

private:
    // This is a member, so the folder lives for the whole test run. initTestCase points
    // XDG_CONFIG_HOME at it, so settings written by the slots land in a throw-away folder.
    QTemporaryDir config_;

    // Uses the same organization, application and key constants as the program. Syncing makes sure
    // the removal reaches storage before the next slot builds a CTavrinApp that reads the stored
    // choice.
    static void ClearSavedLanguage() {
        QSettings settings(QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kSettingsApplication));
        settings.remove(QString::fromLatin1(kSelectLangKey));
        settings.sync();
    }

private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        // Set before any slot creates a QSettings object, so every settings file made afterwards
        // is placed under config_.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        // Test mode makes QStandardPaths return test-only writable locations instead of the real
        // per-user folders.
        QStandardPaths::setTestModeEnabled(true);
    }

    void cleanup() {
        ClearSavedLanguage();
        // Drops any translation a slot installed in the singleton, so LoadStringById falls back to
        // the built-in English texts for the next slot.
        CStringTable::Instance().SetTranslation(nullptr);
    }

    // Builds the window through the application object, checks its fixed geometry, title and page
    // stack, then tears it down. ExitInstance must return 0 and leave MainFrame() null.
    void mainWindowHasTheSizeTitleAndTheHomePage() {
        CTavrinApp app;
        QVERIFY(app.CreateMainWindow());
        CDRMainFrame* frame = app.MainFrame();
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->size(), QSize(970, 680));
        // The title is the fixed prefix followed by major.minor.patch. For example, version macros
        // 2, 1 and 3 give a title ending in "| 2.1.3".
        const QString expected = QStringLiteral("Rekvora Pro | %1.%2.%3")
                                     .arg(REKVORA_VERSION_MAJOR)
                                     .arg(REKVORA_VERSION_MINOR)
                                     .arg(REKVORA_VERSION_PATCH);
        QCOMPARE(frame->windowTitle(), expected);
        auto* pages = qobject_cast<QStackedWidget*>(frame->centralWidget());
        QVERIFY(pages != nullptr);
        // Pages() must return the very object installed as the central widget, not a second stack.
        QCOMPARE(pages, frame->Pages());
        // The home page is the bottom of the stack.
        QCOMPARE(pages->count(), 1);
        QVERIFY(qobject_cast<CDRPageHome2*>(pages->widget(0)) != nullptr);
        // The controller's page count has to agree with the stack's count of 1.
        QCOMPARE(frame->Controller()->PageCount(), 1);
        QCOMPARE(app.ExitInstance(), 0);
        QVERIFY(app.MainFrame() == nullptr);
    }

    void germanDocumentLoads() {
        CLanguageResource doc;
        QString error;
        // On failure QVERIFY2 prints the loader's own error text.
        QVERIFY2(doc.LoadEmbedded(147, &error), qPrintable(error));
        QCOMPARE(doc.CompactMode(), 1);
        QCOMPARE(doc.LangId(), 1031);
        QCOMPARE(doc.Language(), QStringLiteral("Deutsch"));
        QCOMPARE(doc.String(311), QStringLiteral("Dieses Programm läuft bereits!"));
        const LanguageDialog* dialog = doc.Dialog(1720);
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->caption, QStringLiteral("Fehlerbericht"));
        QCOMPARE(dialog->fontFace, QStringLiteral("Arial"));
        QCOMPARE(dialog->controls.size(), 2);
        QCOMPARE(dialog->controls[1].id, 1713);
        QCOMPARE(dialog->controls[1].caption, QStringLiteral("Schließen"));
        // Attributes with no named field, such as class, are kept in a name-to-value map on the
        // control.
        QCOMPARE(dialog->controls[1].attributes.value(QStringLiteral("class")), QStringLiteral("Button"));
    }

    // Every shipped document parses and translates every id of the built-in table (the
    // documents also carry the texts of the desktop pages).
    void everyDocumentCoversTheBuiltInTable_data() {
        // Each row pairs an embedded resource id with the LANGID its document must declare. Rows
        // are named by resource id.
        QTest::addColumn<int>("resourceId");
        QTest::addColumn<int>("langId");
        for (auto [id, lang] : {std::pair{146, 2052}, {147, 1031}, {148, 1034}, {149, 1036},
                                {150, 1028}, {151, 1040}, {153, 1043}, {154, 1046}, {155, 1055},
                                {164, 1045}}) {
            QTest::addRow("%d", id) << id << lang;
        }
    }
    void everyDocumentCoversTheBuiltInTable() {
        QFETCH(int, resourceId);
        QFETCH(int, langId);
        CLanguageResource doc;
        QString error;
        QVERIFY2(doc.LoadEmbedded(resourceId, &error), qPrintable(error));
        QCOMPARE(doc.LangId(), langId);
        // Walks the built-in table by index. An empty translation fails the check and prints the
        // offending id.
        for (int i = 0; i < app::BuiltinStringCount(); ++i) {
            const int id = app::BuiltinStringIdAt(i);
            QVERIFY2(!doc.String(id).isEmpty(), qPrintable(QString::number(id)));
        }
    }

    // Five inputs that must be refused: a wrong root element, unclosed XML, a non-numeric string
    // id, an empty control id and no input at all.
    void malformedDocumentsAreRefusedAndKeepThePreviousContent_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("wrong root") << QByteArray("<strings><string id=\"311\" value=\"x\"/></strings>");
        QTest::newRow("not xml") << QByteArray("<resource><string id=\"311\" value=\"x\">");
        QTest::newRow("text id") << QByteArray("<resource><string id=\"IDS_X\" value=\"x\"/></resource>");
        QTest::newRow("control id") << QByteArray(
            "<resource><dialog id=\"5\"><control id=\"\" caption=\"c\"/></dialog></resource>");
        QTest::newRow("empty") << QByteArray();
    }
    void malformedDocumentsAreRefusedAndKeepThePreviousContent() {
        QFETCH(QByteArray, xml);
        CLanguageResource doc;
        // First installs known content, LANGID 7 and string 311 "kept". A failed Parse must then
        // report an error and leave both values untouched, so parsing replaces the content only
        // when it succeeds.
        QVERIFY(doc.Parse(QByteArray("<resource LANGID=\"7\"><string id=\"311\" value=\"kept\"/></resource>")));
        QString error;
        QVERIFY(!doc.Parse(xml, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(doc.String(311), QStringLiteral("kept"));
        QCOMPARE(doc.LangId(), 7);
    }

    void menusAreReadWithTheirNesting() {
        CLanguageResource doc;
        // The &amp; entity is decoded, so the first caption reads "&Datei".
        QVERIFY(doc.Parse(QByteArray(
            "<resource><menu id=\"128\">"
            "<menuitem caption=\"&amp;Datei\"><menuitem id=\"57601\" caption=\"Öffnen\"/>"
            "<menuitem/><menuitem id=\"57665\" caption=\"Beenden\"/></menuitem>"
            "<menuitem id=\"32771\" caption=\"Hilfe\"/></menu></resource>")));
        const LanguageMenu* menu = doc.Menu(128);
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->items.size(), 2);
        QCOMPARE(menu->items[0].caption, QStringLiteral("&Datei"));
        // The bare <menuitem/> between the open and exit items counts as one of the three
        // children.
        QCOMPARE(menu->items[0].children.size(), 3);
        QCOMPARE(menu->items[0].children[0].id, 57601);
        QCOMPARE(menu->items[0].children[2].caption, QStringLiteral("Beenden"));
        QCOMPARE(menu->items[1].id, 32771);
    }

    void stringsFallBackToEnglishWhereTheTranslationHasNone() {
        auto partial = std::make_shared<CLanguageResource>();
        QVERIFY(partial->Parse(QByteArray("<resource><string id=\"311\" value=\"übersetzt\"/></resource>")));
        // Installs the partial document as the process-wide translation; cleanup() removes it
        // again.
        CStringTable::Instance().SetTranslation(partial);
        QCOMPARE(LoadStringById(311), QStringLiteral("übersetzt"));
        // Id 332 is absent from the translation, so the built-in English text is returned. Id 999
        // is in neither table and yields an empty string.
        QCOMPARE(LoadStringById(332),
                 QStringLiteral("You must have administrator rights to run this program."));
        QVERIFY(LoadStringById(999).isEmpty());
    }

    void languageTableRows_data() {
        QTest::addColumn<int>("languageId");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("text311");
        // Each row maps the argument given to SelectLanguage to the expected language code, locale
        // and text of id 311. Row 1041 has no document and ends in English with locale 1033. The
        // values 7 and 31 are menu values, and both 7 and 2055 resolve to DE.
        QTest::newRow("Japanese gives English") << 1041 << "EN" << 1033 << "This program is already running!";
        QTest::newRow("2052 Simplified Chinese") << 2052 << "CN" << 2052 << "本程序已在运行！";
        QTest::newRow("1028 Traditional Chinese") << 1028 << "ZH" << 1028 << "本程式已在執行！";
        QTest::newRow("German menu value") << 7 << "DE" << 1031 << "Dieses Programm läuft bereits!";
        QTest::newRow("Swiss German") << 2055 << "DE" << 1031 << "Dieses Programm läuft bereits!";
        QTest::newRow("Turkish") << 31 << "TR" << 1055 << "Bu program zaten çalışıyor!";
    }
    void languageTableRows() {
        QFETCH(int, languageId);
        QFETCH(QString, code);
        QFETCH(int, locale);
        QFETCH(QString, text311);
        CTavrinApp app;
        // SelectLanguage is expected to succeed in every row, including those that end in English.
        QVERIFY(app.SelectLanguage(static_cast<uint16_t>(languageId)));
        QCOMPARE(app.LanguageCode(), code);
        QCOMPARE(int(app.CurrentLocale()), locale);
        QCOMPARE(LoadStringById(311), text311);
    }

    void savedChoiceIsUsedAndSystemLanguageMapsToTheTable() {
        CTavrinApp app;
        {
            QSettings settings(QString::fromLatin1(kSettingsOrganization),
                               QString::fromLatin1(kSettingsApplication));
            // The inner scope destroys this QSettings object, which writes the value out before
            // SelectLanguage(0) is expected to pick up the stored 2052.
            settings.setValue(QString::fromLatin1(kSelectLangKey), 2052);
        }
        QVERIFY(app.SelectLanguage(0));
        QCOMPARE(app.LanguageCode(), QStringLiteral("CN"));

        // Japanese maps to 1041 even though the language table answers 1041 with English.
        QCOMPARE(int(LangIdFromLocale(QLocale(QLocale::Japanese, QLocale::Japan))), 1041);
        QCOMPARE(int(LangIdFromLocale(QLocale(QLocale::Chinese, QLocale::China))), 2052);
        QCOMPARE(int(LangIdFromLocale(QLocale(QLocale::Chinese, QLocale::Taiwan))), 1028);
        QCOMPARE(int(LangIdFromLocale(QLocale(QLocale::German, QLocale::Austria))), 1031);
        // A locale absent from the table, Swedish here, maps to 1033, the id of the English row.
        QCOMPARE(int(LangIdFromLocale(QLocale(QLocale::Swedish, QLocale::Sweden))), 1033);
    }

    void languageMenuHasTheEntriesInOrder() {
        QMenu menu;
        BuildLanguageMenu(menu);
        const QList<QAction*> actions = menu.actions();
        // Data values of the eleven entries in display order. Most are small menu values, but the
        // two Chinese entries carry 2052 and 1028 directly.
        const QList<int> values{9, 10, 22, 16, 7, 12, 19, 31, 2052, 1028, 21};
        QCOMPARE(actions.size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(actions[i]->data().toInt(), values[i]);
        }
        QCOMPARE(actions[0]->text(), QStringLiteral("English"));
        QCOMPARE(actions[8]->text(), QStringLiteral("简体中文"));
        QCOMPARE(actions[10]->text(), QStringLiteral("Polski"));
    }

    void languageMenuResults() {
        CTavrinApp app;
        QWidget anchor;
        anchor.show();

        // Dismissed: 3, nothing saved.
        QTimer::singleShot(200, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
        });
        QCOMPARE(app.ShowLanguageMenu(&anchor, &anchor), 3);

        // "Deutsch" chosen: 1, loaded, saved as its value.
        QTimer::singleShot(200, [] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (popup != nullptr) {
                // Index 4 is the entry with value 7, following the order checked in
                // languageMenuHasTheEntriesInOrder.
                popup->setActiveAction(popup->actions().at(4));
                QTest::keyClick(popup, Qt::Key_Return);
            }
        });
        QCOMPARE(app.ShowLanguageMenu(&anchor, &anchor), 1);
        QCOMPARE(app.LanguageCode(), QStringLiteral("DE"));
        QSettings settings(QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kSettingsApplication));
        // The stored value is the menu value 7, not the locale 1031.
        QCOMPARE(settings.value(QString::fromLatin1(kSelectLangKey)).toInt(), 7);

        // A document that cannot be loaded leaves the previous language in force.
        QVERIFY(!app.LoadLanguage(1041, "japanese", 152));
        QCOMPARE(LoadStringById(311), QStringLiteral("Dieses Programm läuft bereits!"));
        QCOMPARE(int(app.CurrentLocale()), 1031);
        QCOMPARE(app.ApplyLanguageChoice(0), 0);
    }

    void reportDialogListsCrashReportsAndLogs() {
        QTemporaryDir folder;
        // Of these five files only the two .dmp files and kvdlog.log are expected to be listed.
        // notes.txt has a different name, and kvddump.txt has the dump prefix but a .txt
        // extension.
        for (const char* name : {"kvddump0.dmp", "kvddump1.dmp", "kvdlog.log", "notes.txt", "kvddump.txt"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("report text\n");
        }
        CReportDialog dialog(folder.path());
        QStringList files = dialog.Files();
        // Sorted first because the dialog's listing order is not asserted.
        files.sort();
        QCOMPARE(files, (QStringList{"kvddump0.dmp", "kvddump1.dmp", "kvdlog.log"}));
        // A folder that does not exist yields an empty list rather than an error.
        QVERIFY(CReportDialog::FindReportFiles(folder.filePath(QStringLiteral("missing"))).isEmpty());
    }
};

// QTEST_MAIN creates the QApplication that the widget, menu and timer tests need.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
