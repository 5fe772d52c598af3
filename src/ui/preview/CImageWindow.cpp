/*
 * Decodes a preview picture from raw bytes and shows it scaled to fit and centred on white, or a
 * not-a-picture message when the image is null. The scaled pixmap is cached and rebuilt only after
 * a resize or when the target size at the current pixel ratio changes.
 */
#include "ui/preview/CImageWindow.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "ui/UiStrings.h"
#include "ui/UiStringsSave.h"

namespace ui {

QImage DecodePicture(std::span<const uint8_t> data) {
    if (data.empty()) {
        return {};
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Auto-transform applies the file's stored orientation, so a rotated photo is shown upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // The raw bytes belong to the caller: keep a deep copy only.
    return image.isNull() ? QImage() : image.copy();
}

} // namespace ui

CImageWindow::CImageWindow(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setObjectName(QStringLiteral("previewPicture"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

// Small pictures are enlarged too: 800 x 600 in a 400 x 400 area gives 400 x 300 at (0, 50). An
// empty picture or area yields an empty rectangle, which draws nothing.
QRect CImageWindow::FitRect(QSize picture, QSize area) {
    if (picture.isEmpty() || area.isEmpty()) {
        return {};
    }
    const QSize fitted = picture.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

void CImageWindow::resizeEvent(QResizeEvent* event) {
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void CImageWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (image_.isNull()) {
        QFont f(QStringLiteral("Courier New"));
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                   ui::UiText(ui::IDS_PV_NOT_PICTURE));
        return;
    }
    const QRect target = FitRect(image_.size(), size());
    if (target.isEmpty()) {
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The pixmap is made in device pixels and tagged with the ratio: at ratio 2, a 400 x 300
    // target becomes an 800 x 600 pixmap drawn as 400 x 300.
    if (scaled_.isNull() || scaled_.size() != target.size() * dpr) {
        scaled_ = QPixmap::fromImage(image_.scaled(target.size() * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(dpr);
    }
    p.drawPixmap(target.topLeft(), scaled_);
}
