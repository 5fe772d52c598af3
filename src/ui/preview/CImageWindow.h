#pragma once
// The preview's picture view: the decoded picture scaled to fit with its proportions kept and
// centred, or on white the text "This file cannot be displayed as a picture.".

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <span>

namespace ui {

// Decodes `data` with the image formats that Qt's plugins know (JPEG, PNG, GIF, BMP, TIFF,
// WebP, ICO, ...). A null image when it is not a picture. Safe on any thread.
QImage DecodePicture(std::span<const uint8_t> data);

} // namespace ui

class CImageWindow : public QWidget {
    Q_OBJECT
public:
    explicit CImageWindow(QImage image, QWidget* parent = nullptr);
    bool HasPicture() const { return !image_.isNull(); }
    const QImage& Picture() const { return image_; }
    // Where the picture is drawn in a client area of `size` (tests).
    static QRect FitRect(QSize picture, QSize area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    QPixmap scaled_;
};
