#pragma once
// The main window: a page stack that the recovery modes' pages are put on.

#include <QMainWindow>

class QStackedWidget;

class CDRMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 970;
    static constexpr int kHeight = 680;

    explicit CDRMainFrame(QWidget* parent = nullptr);

    // The page stack (owned by the window).
    QStackedWidget* Pages() const { return pages_; }

private:
    QStackedWidget* pages_ = nullptr;
};
