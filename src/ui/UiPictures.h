#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>
namespace ui {
// The named picture (resources/pictures/<name>.svg) rendered at `size` logical pixels for the
// screen's device pixel ratio `dpr` (crisp on high-density screens). Cached per (name,size,dpr).
QPixmap Picture(const QString& name, QSize size, qreal dpr = 1.0);
// A scalable icon of the picture (QIcon over the SVG renderer), for buttons and tree items.
QIcon PictureIcon(const QString& name);
}
