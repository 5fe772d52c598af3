/*
 * Runs the desktop process and its language state. `Run` calls `InitInstance`, which picks the run
 * mode: supervisor, report and invalid modes finish inside it and return false. Worker mode
 * creates the QApplication, starts the worker process, sets the locales and builds the main
 * window, after which `Run` enters the Qt loop and `ExitInstance` tears the window down. Language
 * choice flows from `ShowLanguageMenu` through `ApplyLanguageChoice` and `SelectLanguage` to
 * `LoadLanguage`. `LoadLanguage` installs the translation, the Qt default locale and the C locale.
 */
#include "ui/CDataRecUIApp.h"

#include <QApplication>
#include <QCursor>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <string>

#include "app/AppStartup.h"
#include "app/LanguageTable.h"
#include "base/Log.h"
#include "partitions/RegisterVolumeProbes.h"
#include "app/StringTable.h"
#include "platform/ProgramFolder.h"
#include "ui/CDRMainFrame.h"
#include "ui/CLanguageResource.h"
#include "ui/CReportDialog.h"
#include "ui/CStringTable.h"
#include "ui/UiMessages.h"

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that object,
// so destroying an older object never unregisters a newer one.
CDataRecUIApp* g_instance = nullptr;

// Qt locale of a Windows language identifier of the language table.
QLocale QtLocaleFor(uint16_t locale) {
    // Any identifier not listed, 1033 among them, falls back to US English.
    switch (locale) {
    case 2052: return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    case 1028: return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    case 1031: return QLocale(QLocale::German, QLocale::Germany);
    case 1034: return QLocale(QLocale::Spanish, QLocale::Spain);
    case 1036: return QLocale(QLocale::French, QLocale::France);
    case 1040: return QLocale(QLocale::Italian, QLocale::Italy);
    case 1043: return QLocale(QLocale::Dutch, QLocale::Netherlands);
    case 1045: return QLocale(QLocale::Polish, QLocale::Poland);
    case 1046: return QLocale(QLocale::Portuguese, QLocale::Brazil);
    case 1055: return QLocale(QLocale::Turkish, QLocale::Turkey);
    default: return QLocale(QLocale::English, QLocale::UnitedStates);
    }
}

} // namespace

// The array order is the menu order. Each value goes unchanged to `ApplyLanguageChoice`, then
// `SelectLanguage`, then `LookupLanguage`.
const LanguageMenuEntry kLanguageMenuEntries[11] = {
    {9, "English"},     {10, "Español"},      {22, "Português"},   {16, "Italiano"},
    {7, "Deutsch"},     {12, "Français"},     {19, "Nederlands"},  {31, "Türkçe"},
    {2052, "简体中文"}, {1028, "繁体中文"}, {21, "Polski"},
};

// Each action stores its entry's value in data(), which `ShowLanguageMenu` reads back from the
// chosen action.
void BuildLanguageMenu(QMenu& menu) {
    for (const LanguageMenuEntry& entry : kLanguageMenuEntries) {
        QAction* action = menu.addAction(QString::fromUtf8(entry.name));
        action->setData(entry.value);
    }
}

// Chinese counts as simplified when the script says so, or when no script is given and the
// territory is China or Singapore. So a Taiwan locale without a script gives 1028. Languages not
// listed give 1033.
uint16_t LangIdFromLocale(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::Chinese: {
        const bool simplified = locale.script() == QLocale::SimplifiedHanScript ||
                                (locale.script() == QLocale::AnyScript &&
                                 (locale.territory() == QLocale::China ||
                                  locale.territory() == QLocale::Singapore));
        return simplified ? 2052 : 1028;
    }
    case QLocale::German: return 1031;
    case QLocale::English: return 1033;
    case QLocale::Spanish: return 1034;
    case QLocale::French: return 1036;
    case QLocale::Hungarian: return 1038;
    case QLocale::Italian: return 1040;
    case QLocale::Japanese: return 1041;
    case QLocale::Dutch: return 1043;
    case QLocale::Polish: return 1045;
    case QLocale::Portuguese: return 1046;
    case QLocale::Russian: return 1049;
    case QLocale::Turkish: return 1055;
    default: return 1033;
    }
}

CDataRecUIApp::CDataRecUIApp() { g_instance = this; }

// The main window is destroyed before the QApplication it needs, and only then is the instance
// pointer cleared.
CDataRecUIApp::~CDataRecUIApp() {
    mainFrame_.reset();
    qtApp_.reset();
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

CDataRecUIApp* CDataRecUIApp::Instance() { return g_instance; }

int CDataRecUIApp::Run(int argc, char** argv) {
    argc_ = argc;
    argv_ = argv;
    exitCode_ = 0;
    // When `InitInstance` returns false, the process ends with its exit code and never enters the
    // message loop.
    if (!InitInstance()) {
        mainFrame_.reset();
        return exitCode_;
    }
    // Demonstration aid: REKVORA_SCREENSHOT=<file.png> saves a picture of the main window
    // once it is shown and ends the program.
    if (const char* shot = std::getenv("REKVORA_SCREENSHOT"); shot != nullptr && shot[0] != '\0') {
        const QString path = QString::fromLocal8Bit(shot);
        // The timer is parented to the main frame, so it cannot fire after the frame is gone.
        // Closing the window after saving ends `exec` when it is the last window.
        QTimer::singleShot(1500, mainFrame_.get(), [this, path] {
            mainFrame_->grab().save(path);
            mainFrame_->close();
        });
    }
    QApplication::exec();
    return ExitInstance();
}

// A QApplication created elsewhere is reused and not owned. `qtApp_` then stays null and the
// destructor leaves it alone.
void CDataRecUIApp::EnsureQtApplication() {
    if (QApplication::instance() == nullptr) {
        qtApp_ = std::make_unique<QApplication>(argc_, argv_);
    }
}

bool CDataRecUIApp::InitInstance() {
    // Supervisor and invalid modes never create a QApplication. Report mode creates one only for
    // its dialog. Invalid input ends with exit code 2.
    switch (app::SelectRunMode(argc_, argv_)) {
    case app::RunMode::kSupervisor:
        exitCode_ = app::RunSupervisorMode(app::DefaultSupervisorOptions(), &ShowStartupMessage);
        return false;
    case app::RunMode::kReport: {
        EnsureQtApplication();
        CReportDialog dialog(QString::fromStdString(platform::LogFolder()));
        if (const char* shot = std::getenv("REKVORA_SCREENSHOT"); shot != nullptr && shot[0] != '\0') {
            const QString path = QString::fromLocal8Bit(shot);
            // The lambda runs inside `dialog.exec()`, while the stack object still exists.
            // `accept()` ends that exec.
            QTimer::singleShot(1500, &dialog, [&dialog, path] {
                dialog.grab().save(path);
                dialog.accept();
            });
        }
        dialog.exec();
        return false;
    }
    case app::RunMode::kInvalid:
        exitCode_ = 2;
        return false;
    case app::RunMode::kWorker:
        break;
    }
    EnsureQtApplication();
    // If the worker process cannot start, the process ends with exit code 1 before any locale or
    // window setup.
    if (!app::StartWorkerProcess(&ShowStartupMessage)) {
        exitCode_ = 1;
        return false;
    }
    // Qt sets the C locale from the environment too; numbers in logs and parsed texts keep
    // the "C" form whatever the language.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganization));
    QApplication::setApplicationName(QString::fromLatin1(kSettingsApplication));
    QApplication::setApplicationDisplayName(QString::fromStdString(GetConfig().GetTitle()));
    if (!CreateMainWindow()) {
        exitCode_ = 1;
        return false;
    }
    return true;
}

bool CDataRecUIApp::CreateMainWindow() {
    // The language is selected before the window is shown, and the home page is built only after
    // `show()`. A window still invisible after `show()` means the platform created none, so the
    // frame is destroyed and start-up fails.
    mainFrame_ = std::make_unique<CDRMainFrame>(MakeVolumeRegistry());
    SelectLanguage(0);
    mainFrame_->setWindowTitle(MainWindowTitle());
    mainFrame_->resize(CDRMainFrame::kWidth, CDRMainFrame::kHeight);
    mainFrame_->show();
    mainFrame_->CreateHomePage();
    if (!mainFrame_->isVisible()) {
        ShowStartupMessage(app::IDS_MAINWND_CREATE_FAIL);
        LogA4("the main window is not visible after show() on Qt platform \"%s\": no window was created",
              QGuiApplication::platformName().toUtf8().constData());
        mainFrame_.reset();
        return false;
    }
    return true;
}

int CDataRecUIApp::ExitInstance() {
    mainFrame_.reset();
    return exitCode_;
}

QString CDataRecUIApp::MainWindowTitle() {
    return QString::fromStdString(GetConfig().GetTitle()) + QStringLiteral(" | ") +
           QString::fromStdString(GetConfig().GetVersionText());
}

bool CDataRecUIApp::SelectLanguage(uint16_t languageId) {
    // The saved value is used only when it parses as an integer from 1 to 65535. A missing or text
    // value, or 0, falls back to the system locale. For example, a saved "abc" gives ok false,
    // which leads to LangIdFromLocale(system).
    if (languageId == 0) {
        QSettings settings = AppSettings();
        bool ok = false;
        const int saved = settings.value(QString::fromLatin1(kSelectLangKey)).toInt(&ok);
        languageId = (ok && saved > 0 && saved <= 0xFFFF) ? static_cast<uint16_t>(saved)
                                                          : LangIdFromLocale(QLocale::system());
    }
    const app::LanguageRow& row = app::LookupLanguage(languageId);
    const bool loaded = LoadLanguage(row.locale, row.crtName, row.resourceId);
    languageCode_ = QString::fromLatin1(row.code);
    return loaded;
}

bool CDataRecUIApp::LoadLanguage(uint16_t locale, const char* crtName, int resourceId) {
    std::shared_ptr<const CLanguageResource> translation;
    // Resource 0 leaves `translation` null, so the string table gets no translation. A failed load
    // returns before anything is installed, keeping the previous language.
    if (resourceId != 0) {
        auto doc = std::make_shared<CLanguageResource>();
        QString error;
        if (!doc->LoadEmbedded(resourceId, &error)) {
            LogA3("LoadLanguage %d (%s) failed: %s", resourceId, crtName != nullptr ? crtName : "",
                  error.toUtf8().constData());
            return false;
        }
        translation = std::move(doc);
    }
    CStringTable::Instance().SetTranslation(std::move(translation));
    QLocale::setDefault(QtLocaleFor(locale));

    // The row is looked up again by locale to get its POSIX locale name.
    const app::LanguageRow& row = app::LookupLanguage(locale);
    // When that locale cannot be set, LC_CTYPE moves to C.UTF-8 only if it is unknown or plain
    // "C". Any other current ctype is kept.
    if (std::setlocale(LC_ALL, row.posixLocale) == nullptr) {
        // The language's locale is not installed: keep the current one, but make sure wide
        // text can still be converted to UTF-8.
        if (std::setlocale(LC_CTYPE, nullptr) == nullptr ||
            std::string(std::setlocale(LC_CTYPE, nullptr)) == "C") {
            std::setlocale(LC_CTYPE, "C.UTF-8");
        }
    }
    // LC_ALL also set the numeric category, so it is forced back to "C" here.
    std::setlocale(LC_NUMERIC, "C");
    app::SetCurrentLanguage(row);
    locale_ = locale;
    return true;
}

int CDataRecUIApp::ApplyLanguageChoice(int value) {
    // Out-of-range values and failed loads return 0 without touching the settings. The choice is
    // saved only after a successful load.
    if (value <= 0 || value > 0xFFFF || !SelectLanguage(static_cast<uint16_t>(value))) {
        return 0;
    }
    QSettings settings = AppSettings();
    settings.setValue(QString::fromLatin1(kSelectLangKey), value);
    return 1;
}

int CDataRecUIApp::ShowLanguageMenu(QWidget* anchor, QWidget* owner) {
    QMenu menu(owner);
    BuildLanguageMenu(menu);
    // The menu opens at the anchor's bottom-left corner in screen coordinates, or at the cursor
    // when there is no anchor.
    const QPoint where = anchor != nullptr ? anchor->mapToGlobal(anchor->rect().bottomLeft())
                                           : QCursor::pos();
    QAction* chosen = menu.exec(where);
    if (chosen == nullptr) {
        return 3;
    }
    return ApplyLanguageChoice(chosen->data().toInt());
}

// Delegates to GetDRConfig for the product information.
const CDRConfig& CTavrinApp::GetConfig() { return GetDRConfig(); }
