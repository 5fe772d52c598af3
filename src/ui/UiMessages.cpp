/*
 * Shows messages to the user in Qt message boxes captioned with the configured title. The start-up
 * path first prints through app::PrintMessage and stops there without a display. Otherwise it
 * builds a temporary QApplication when none exists, so it also works before the GUI is set up.
 */
#include "ui/UiMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/AppStartup.h"
#include "app/CDRConfig.h"
#include "ui/CStringTable.h"

bool DisplayAvailable() {
    // The offscreen and minimal platforms draw no window, so they count as no display even when
    // DISPLAY is set. strncmp compares only the prefix, so platform names followed by arguments
    // also match.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
        return false;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty DISPLAY or WAYLAND_DISPLAY counts as unset.
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

void ShowStartupMessage(int stringId) {
    app::PrintMessage(stringId);
    if (!DisplayAvailable()) {
        return;
    }
    // The supervisor runs without a QApplication; make one for the box only.
    std::unique_ptr<QApplication> temporary;
    if (QApplication::instance() == nullptr) {
        // QApplication requires argc and argv to stay valid for its whole lifetime, which is why
        // they are static and not locals.
        static int argc = 1;
        static char name[] = "rekvora";
        static char* argv[] = {name, nullptr};
        temporary = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(QMessageBox::Information, QString::fromStdString(GetDRConfig().GetTitle()),
                    LoadStringById(stringId), QMessageBox::Ok);
    box.exec();
}

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(GetDRConfig().GetTitle()), text, buttons, owner);
    // Application modality blocks every window, not only the owner. A null owner is accepted.
    box.setWindowModality(Qt::ApplicationModal);
    // exec returns the value of the standard button that was clicked, so it is cast back to the
    // enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton ShowMessageBoxById(QWidget* owner, int stringId,
                                               QMessageBox::Icon icon,
                                               QMessageBox::StandardButtons buttons) {
    return ShowMessageBox(owner, LoadStringById(stringId), icon, buttons);
}
