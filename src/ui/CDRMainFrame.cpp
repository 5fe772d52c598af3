#include "ui/CDRMainFrame.h"

#include <QPalette>
#include <QStackedWidget>

CDRMainFrame::CDRMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("RekvoraWnd"));
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pageStack"));
    setCentralWidget(pages_);

    // White background, as the window class of the original program.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    resize(kWidth, kHeight);
}
