#include "ui/CDRMainFrame.h"

#include <QPalette>
#include <QStackedWidget>

CDRMainFrame::CDRMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("RekvoraWnd"));
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pageStack"));
    setCentralWidget(pages_);

    // A white background behind the pages: the pages draw their own areas on it and leave
    // the rest plain.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    resize(kWidth, kHeight);
}
