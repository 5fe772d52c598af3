#pragma once
// The preview's hex view: a header row, then one row per 16 bytes with the offset ("%08X"),
// the bytes ("%02X ", one more space after the eighth) and the bytes as characters of the
// chosen language's code page (every byte below 30 as "."), in Courier New 12 with rows of
// 18 pixels. Only the visible rows are formatted.

#include <QAbstractScrollArea>
#include <cstdint>
#include <span>

namespace ui {

QString HexRowOffset(uint64_t offset);
QString HexRowBytes(std::span<const uint8_t> row);
// One character per byte.
QString HexRowChars(std::span<const uint8_t> row, int codePage);

} // namespace ui

class DRHexViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 18;

    DRHexViewer(std::span<const uint8_t> data, int codePage, QWidget* parent = nullptr);

    int RowCount() const;
    int TopRow() const;
    // The three columns of data row `row` (0-based), joined by " | " (tests).
    QString RowText(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void UpdateScrollRange();
    std::span<const uint8_t> Row(int row) const;

    std::span<const uint8_t> data_;
    int codePage_;
    int cw_ = 8;
};
