// The program's pictures: SVG files compiled into the resources (resources/pictures.qrc) and
// rendered on demand at the size and pixel density they are shown at. A name without a file
// gives an empty, transparent picture, so a missing drawing never breaks a window.

#include "ui/UiPictures.h"

#include <QHash>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>
#include <utility>

// The pictures are compiled into the static rekvora_ui library; registering them here also makes
// the linker keep their object file.
static void RegisterPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace ui {
namespace {

QString PicturePath(const QString& name) {
    static std::once_flag registered;
    std::call_once(registered, RegisterPictureResources);
    return QStringLiteral(":/pictures/") + name + QStringLiteral(".svg");
}

// Renders the picture into a transparent image of `pixels` device pixels; a missing or
// unreadable file leaves the image transparent.
QImage Render(const QString& name, QSize pixels) {
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString path = PicturePath(name);
    if (!QFile::exists(path)) {
        return image;
    }
    QSvgRenderer renderer(path);
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    return image;
}

// Renderings already made, keyed by name, logical size and density. The program shows each
// picture at a few fixed sizes; an icon stretched through many sizes could grow the cache without
// end, so it is emptied when it reaches kMaxCached entries.
constexpr qsizetype kMaxCached = 1024;

struct PictureCache {
    QMutex mutex;
    QHash<QString, QPixmap> pixmaps;
};

PictureCache& Cache() {
    static PictureCache cache;
    return cache;
}

// A QIcon engine that draws the SVG at whatever size the widget asks for; a disabled icon is
// drawn faded.
class PictureIconEngine final : public QIconEngine {
public:
    explicit PictureIconEngine(QString name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = Picture(name_, rect.size(), dpr);
        painter->save();
        if (mode == QIcon::Disabled) {
            painter->setOpacity(painter->opacity() * kDisabledOpacity);
        }
        painter->drawPixmap(rect, pm);
        painter->restore();
    }

    // `size` is in device pixels; QIcon sets the density on the result.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap pm = Picture(name_, size, 1.0);
        if (mode != QIcon::Disabled) {
            return pm;
        }
        QImage faded(pm.size(), QImage::Format_ARGB32_Premultiplied);
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(kDisabledOpacity);
        painter.drawPixmap(0, 0, pm);
        painter.end();
        return QPixmap::fromImage(faded);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new PictureIconEngine(name_); }
    QString key() const override { return QStringLiteral("rekvora-picture"); }
    QString iconName() override { return name_; }
    bool isNull() override { return !QFile::exists(PicturePath(name_)); }

private:
    static constexpr qreal kDisabledOpacity = 0.4;
    QString name_;
};

}  // namespace

QPixmap Picture(const QString& name, QSize size, qreal dpr) {
    if (!(dpr > 0.0) || !std::isfinite(dpr)) {
        dpr = 1.0;
    }
    size = size.expandedTo(QSize(1, 1));
    const QSize pixels(qMax(1, qRound(size.width() * dpr)), qMax(1, qRound(size.height() * dpr)));
    const QString key = name + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('@') + QString::number(dpr);
    PictureCache& cache = Cache();
    {
        QMutexLocker lock(&cache.mutex);
        auto it = cache.pixmaps.constFind(key);
        if (it != cache.pixmaps.constEnd()) {
            return it.value();
        }
    }
    QPixmap pixmap = QPixmap::fromImage(Render(name, pixels));
    pixmap.setDevicePixelRatio(dpr);
    QMutexLocker lock(&cache.mutex);
    if (cache.pixmaps.size() >= kMaxCached) {
        cache.pixmaps.clear();
    }
    cache.pixmaps.insert(key, pixmap);
    return pixmap;
}

QIcon PictureIcon(const QString& name) {
    return QIcon(new PictureIconEngine(name));
}

}  // namespace ui
