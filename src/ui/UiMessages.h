#pragma once
// Messages of the start-up modes to the user: always on stderr, and in a message box when a
// display is available (the supervisor has no window of its own).

#include <QMessageBox>
#include <QString>

class QWidget;

// True when a window can be shown: a display is set and Qt is not told to draw offscreen.
bool DisplayAvailable();

// Shows string-table text `stringId` with the application title as caption.
void ShowStartupMessage(int stringId);

// A message box over `owner` (modal) with the application title as caption, showing `text`.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text,
                                           QMessageBox::Icon icon = QMessageBox::Information,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The same with string-table text `stringId` in the current language.
QMessageBox::StandardButton ShowMessageBoxById(QWidget* owner, int stringId,
                                               QMessageBox::Icon icon = QMessageBox::Information,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
