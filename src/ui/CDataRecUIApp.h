#pragma once
// The application object of the desktop program. `Run` is the whole process: it chooses the
// mode from the command line (app/AppStartup.h), runs the supervisor, the error report or the
// worker, and for the worker the Qt message loop until the main window closes.
// `CDataRecUIApp` holds the window, the language state and the start-up steps; `CTavrinApp`
// supplies the product information.

#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/CDRConfig.h"

class QApplication;
class QMenu;
class QWidget;
class CDRMainFrame;

class CDataRecUIApp {
public:
    CDataRecUIApp();
    virtual ~CDataRecUIApp();
    CDataRecUIApp(const CDataRecUIApp&) = delete;
    CDataRecUIApp& operator=(const CDataRecUIApp&) = delete;

    // The application object of this process, or null.
    static CDataRecUIApp* Instance();

    // The process: InitInstance, the message loop when it returned true, ExitInstance.
    int Run(int argc, char** argv);

    // Chooses and runs the mode. True only in worker mode once the main window is shown.
    bool InitInstance();
    // Destroys the main window; returns the exit code.
    int ExitInstance();

    // The worker's window steps: main frame, language, title, size, shown. False (after string
    // 216 and a level-4 log line) when the window cannot be made.
    bool CreateMainWindow();

    // 0 = the saved choice ("nSelectLang"), else the given Windows language identifier.
    bool SelectLanguage(uint16_t languageId);
    // Installs translation resource `resourceId` (0 = built-in English) and the locale.
    // False leaves the previous language in force.
    virtual bool LoadLanguage(uint16_t locale, const char* crtName, int resourceId);
    // Pop-up menu of the languages under `anchor`: 3 dismissed, 1 chosen, loaded and saved,
    // 0 loading failed.
    int ShowLanguageMenu(QWidget* anchor, QWidget* owner);
    // Applies a choice of the language menu (the entry's value); 1 or 0 as above.
    int ApplyLanguageChoice(int value);

    virtual const CDRConfig& GetConfig() = 0;

    CDRMainFrame* MainFrame() const { return mainFrame_.get(); }
    uint16_t CurrentLocale() const { return locale_; }
    QString LanguageCode() const { return languageCode_; }
    // "Rekvora Pro | <version>"
    QString MainWindowTitle();

private:
    void EnsureQtApplication();

    int argc_ = 0;
    int exitCode_ = 0;
    char** argv_ = nullptr;
    std::unique_ptr<QApplication> qtApp_;
    std::unique_ptr<CDRMainFrame> mainFrame_;
    uint16_t locale_ = 1033;
    QString languageCode_ = QStringLiteral("EN");
};

// The entries of the language menu, in order: value passed to SelectLanguage, display name.
struct LanguageMenuEntry {
    int value;
    const char* name; // UTF-8
};
extern const LanguageMenuEntry kLanguageMenuEntries[11];

// Fills `menu` with the language entries; each action's data() is the entry's value.
void BuildLanguageMenu(QMenu& menu);

// Windows language identifier of a Qt locale (1033 when the language has none here).
uint16_t LangIdFromLocale(const class QLocale& locale);

// The settings store of the program (organisation "Velquist", application "Rekvora").
inline constexpr char kSettingsOrganization[] = "Velquist";
inline constexpr char kSettingsApplication[] = "Rekvora";
inline constexpr char kSelectLangKey[] = "nSelectLang";
// That settings store.
inline QSettings AppSettings() {
    return QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
}

class CTavrinApp : public CDataRecUIApp {
public:
    // The one product-information object (GetDRConfig), created on first use.
    const CDRConfig& GetConfig() override;
};
