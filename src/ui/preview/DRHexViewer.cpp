/*
 * Draws a byte buffer as a hex dump in a scroll area. The free functions format the three columns
 * of one 16-byte row. The viewer maps the vertical scroll bar value to the first data row and
 * formats only the rows that fit below a fixed header. Resizing recomputes the scroll range, any
 * change of the bar repaints the viewport, and the arrow, page, Home and End keys act through the
 * bar.
 */
#include "ui/preview/DRHexViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/preview/AnsiText.h"

namespace ui {

// Zero-padded to at least eight upper-case hex digits, e.g. offset 4096 gives 00001000.
QString HexRowOffset(uint64_t offset) { return QString::asprintf("%08llX", static_cast<unsigned long long>(offset)); }

// Each byte becomes two hex digits and a space, with one extra space after the eighth, so a full
// row is 16 x 3 + 1 = 49 characters.
QString HexRowBytes(std::span<const uint8_t> row) {
    QString text;
    for (size_t i = 0; i < row.size(); ++i) {
        text += QString::asprintf("%02X ", row[i]);
        if (i == 7) {
            text += QLatin1Char(' ');
        }
    }
    return text;
}

QString HexRowChars(std::span<const uint8_t> row, int codePage) {
    QString text;
    for (uint8_t b : row) {
        // Bytes below 30 become '.', and every other byte goes through the code page, so the
        // result always has one character per byte.
        text += b < 30 ? QChar(u'.') : CodePageByteChar(b, codePage);
    }
    return text;
}

} // namespace ui

DRHexViewer::DRHexViewer(std::span<const uint8_t> data, int codePage, QWidget* parent)
    : QAbstractScrollArea(parent), data_(data), codePage_(codePage) {
    setObjectName(QStringLiteral("previewHex"));
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    viewport()->setFont(f);
    setFont(f);
    // The width of one cell places the columns and each character. It is kept at least 1 so the
    // cells never collapse.
    cw_ = std::max(1, QFontMetrics(f).horizontalAdvance(QLatin1Char('M')));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(pal);
    verticalScrollBar()->setSingleStep(1);
    // Painting reads the top row from the scroll bar, so each value change must repaint the
    // viewport.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    UpdateScrollRange();
}

// Rounded up, e.g. 33 bytes give 3 rows, and the last row holds 1 byte.
int DRHexViewer::RowCount() const { return static_cast<int>((data_.size() + 15) / 16); }
int DRHexViewer::TopRow() const { return verticalScrollBar()->value(); }

std::span<const uint8_t> DRHexViewer::Row(int row) const {
    const size_t start = static_cast<size_t>(row) * 16;
    // Rows before 0 or past the data give an empty span. The final row is cut to the bytes that
    // remain.
    if (row < 0 || start >= data_.size()) {
        return {};
    }
    return data_.subspan(start, std::min<size_t>(16, data_.size() - start));
}

QString DRHexViewer::RowText(int row) const {
    return ui::HexRowOffset(static_cast<uint64_t>(row) * 16) + QStringLiteral(" | ") + ui::HexRowBytes(Row(row)) +
           QStringLiteral(" | ") + ui::HexRowChars(Row(row), codePage_);
}

void DRHexViewer::UpdateScrollRange() {
    // The header row stays at the top; the data rows scroll below it.
    const int page = std::max(1, viewport()->height() / kRowHeight - 1);
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - page));
}

void DRHexViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void DRHexViewer::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
    const int x = 6;
    // With a cell width of 8, the bytes start at 6+64+24 = 94 and the characters at 6+448+48 =
    // 502. That is 24 pixels past the 48 visible characters of the byte column.
    const int bytesX = x + cw_ * 8 + 24;
    const int charsX = x + cw_ * 56 + 48;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.setPen(QColor(31, 64, 139));
    const int w = viewport()->width();
    p.drawText(QRect(x, 0, w, kRowHeight), flags, QStringLiteral("  OFFSET"));
    p.drawText(QRect(bytesX, 0, w, kRowHeight), flags,
               QStringLiteral(" 0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F"));
    p.setPen(QColor(226, 230, 236));
    p.drawLine(0, kRowHeight - 1, w, kRowHeight - 1);
    const int first = TopRow();
    const int rows = viewport()->height() / kRowHeight;
    // The loop stops at RowCount, so short data leaves the rest of the viewport white.
    for (int i = 0; i < rows && first + i < RowCount(); ++i) {
        const int row = first + i;
        const int y = (i + 1) * kRowHeight;
        const std::span<const uint8_t> bytes = Row(row);
        p.setPen(QColor(100, 100, 100));
        p.drawText(QRect(x, y, w, kRowHeight), flags, ui::HexRowOffset(static_cast<uint64_t>(row) * 16));
        p.setPen(QColor(50, 50, 50));
        p.drawText(QRect(bytesX, y, w, kRowHeight), flags, ui::HexRowBytes(bytes));
        // One cell per byte, so that a character without a glyph never shifts the others.
        const QString chars = ui::HexRowChars(bytes, codePage_);
        for (qsizetype c = 0; c < chars.size(); ++c) {
            p.drawText(QRect(charsX + static_cast<int>(c) * cw_, y, cw_ * 2, kRowHeight), flags, QString(chars[c]));
        }
    }
}

void DRHexViewer::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    // Each key becomes a scroll bar action, so the bar clamps to its range and triggers the
    // repaint. Other keys go to the base class without being accepted here.
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void DRHexViewer::mousePressEvent(QMouseEvent* event) {
    // A click gives the view keyboard focus so the scroll keys reach it.
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(event);
}
