// The program's pictures: every name the windows ask for exists in the resources, draws something
// at 1x and 2x density, and a 2x rendering has twice the pixels. Also writes a contact sheet of
// all pictures on the program's three background colours (screenshots/pictures.png in the build
// folder) for a look by eye.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "ui/UiPictures.h"

namespace {

struct Use {
    const char* name;
    int size;  // logical pixels, the size the program shows it at
};

// Every picture the program uses, with the size it is shown at.
const Use kPictures[] = {
    {"app-icon", 32},
    {"mode-deleted", 24}, {"mode-full", 24}, {"mode-media", 24}, {"mode-partition", 24},
    {"mode-android", 24},
    {"head-rate", 30}, {"head-rate-hover", 30}, {"head-more", 30}, {"head-more-hover", 30},
    {"head-refresh", 30}, {"head-refresh-hover", 30}, {"head-selectall", 30},
    {"head-selectall-hover", 30}, {"head-thumbnail", 30}, {"head-thumbnail-hover", 30},
    {"head-list", 30}, {"head-list-hover", 30},
    {"search-magnifier", 20},
    {"disk-0", 32}, {"disk-1", 32}, {"disk-2", 32}, {"disk-3", 32},
    {"state-lost", 10}, {"state-deleted", 10}, {"state-raw", 10},
    {"check-0", 13}, {"check-1", 13}, {"check-2", 13},
    {"check-0-hover", 13}, {"check-1-hover", 13}, {"check-2-hover", 13},
    {"found-partition", 32},
    {"file-generic", 16}, {"file-picture", 16}, {"file-document", 16}, {"file-archive", 16},
    {"file-media", 16}, {"file-email", 16}, {"file-database", 16}, {"file-text", 16},
    {"folder", 16}, {"folder-open", 16},
};

bool HasInk(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void everyPictureDrawsAtBothDensities_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        for (const Use& use : kPictures) {
            QTest::newRow(use.name) << QString::fromLatin1(use.name) << use.size;
        }
    }

    void everyPictureDrawsAtBothDensities() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QVERIFY2(QFile::exists(QStringLiteral(":/pictures/") + name + QStringLiteral(".svg")),
                 "picture missing from the resources");
        const QPixmap one = ui::Picture(name, QSize(size, size), 1.0);
        const QPixmap two = ui::Picture(name, QSize(size, size), 2.0);
        QCOMPARE(one.size(), QSize(size, size));
        QCOMPARE(two.size(), QSize(2 * size, 2 * size));
        QCOMPARE(two.devicePixelRatio(), 2.0);
        QCOMPARE(two.deviceIndependentSize(), QSizeF(size, size));
        QVERIFY2(HasInk(one.toImage()), "1x rendering is empty");
        QVERIFY2(HasInk(two.toImage()), "2x rendering is empty");
        // The icon draws the same picture at whatever size a widget asks.
        const QIcon icon = ui::PictureIcon(name);
        QVERIFY(!icon.isNull());
        QVERIFY(HasInk(icon.pixmap(QSize(size, size)).toImage()));
        const QPixmap sharp = icon.pixmap(QSize(size, size), 2.0);
        QCOMPARE(sharp.size(), QSize(2 * size, 2 * size));
        QVERIFY(HasInk(sharp.toImage()));
    }

    // A picture file left out of pictures.qrc would be silently blank in the program.
    void everyPictureFileIsInTheResources() {
        const QDir dir(QStringLiteral(REKVORA_SOURCE_DIR "/resources/pictures"));
        const QStringList files = dir.entryList({QStringLiteral("*.svg")}, QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            QVERIFY2(QFile::exists(QStringLiteral(":/pictures/") + file), qPrintable(file));
        }
    }

    // An unknown name gives a transparent picture of the asked size; the same request is served
    // from the cache.
    void unknownNameIsTransparentAndCached() {
        const QPixmap blank = ui::Picture(QStringLiteral("no-such-picture"), QSize(16, 16), 2.0);
        QCOMPARE(blank.size(), QSize(32, 32));
        QVERIFY(!HasInk(blank.toImage()));
        QVERIFY(ui::PictureIcon(QStringLiteral("no-such-picture")).isNull());
        const QPixmap again = ui::Picture(QStringLiteral("disk-0"), QSize(32, 32), 1.0);
        QCOMPARE(ui::Picture(QStringLiteral("disk-0"), QSize(32, 32), 1.0).cacheKey(), again.cacheKey());
    }

    // Contact sheet: every picture at its size and at 2x on the head bar, left panel and page colours.
    void writeContactSheet() {
        const QColor backgrounds[] = {QColor(49, 49, 49), QColor(82, 82, 82), QColor(239, 243, 247)};
        const int width = 112;  // 1x and 2x of a 32-pixel picture side by side
        const int height = 72;
        const int columns = 9;
        const int count = int(std::size(kPictures));
        const int rows = (count + columns - 1) / columns;
        const int band = rows * height;
        QImage sheet(columns * width, band * 3, QImage::Format_RGB32);
        QPainter painter(&sheet);
        for (int b = 0; b < 3; ++b) {
            painter.fillRect(0, b * band, sheet.width(), band, backgrounds[b]);
            for (int i = 0; i < count; ++i) {
                const Use& use = kPictures[i];
                const int x = (i % columns) * width;
                const int y = b * band + (i / columns) * height;
                const QString name = QString::fromLatin1(use.name);
                painter.drawPixmap(x + 4, y + 4, ui::Picture(name, QSize(use.size, use.size), 1.0));
                QImage big = ui::Picture(name, QSize(use.size, use.size), 2.0).toImage();
                big.setDevicePixelRatio(1.0);  // shown pixel for pixel, as on a 2x screen
                painter.drawImage(QPoint(x + use.size + 10, y + 4), big);
            }
        }
        painter.end();
        QVERIFY(QDir().mkpath(QStringLiteral(REKVORA_BINARY_DIR "/screenshots")));
        QVERIFY(sheet.save(QStringLiteral(REKVORA_BINARY_DIR "/screenshots/pictures.png")));
    }
};

QTEST_MAIN(PicturesTest)
#include "tst_pictures.moc"
