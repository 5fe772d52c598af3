/*
 * Shows a byte buffer as lines of plain text in a scroll area. BuildLineIndex records every line
 * start once, and the scroll bar value picks the first visible line. Painting converts only the
 * visible lines through the code page. Resizing recomputes the page size and the range, and the
 * keys act through the scroll bar.
 */
#include "ui/preview/DRTextViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <cstring>

#include "ui/preview/AnsiText.h"

namespace ui {

std::vector<uint32_t> BuildLineIndex(std::span<const uint8_t> data) {
    // The first line always starts at 0, so even an empty buffer has one empty line.
    std::vector<uint32_t> lines {0};
    const uint8_t* base = data.data();
    size_t at = 0;
    while (at < data.size()) {
        const void* hit = std::memchr(base + at, 0x0A, data.size() - at);
        if (hit == nullptr) {
            break;
        }
        const size_t lf = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
        // E.g. bytes 41 0A 42 give starts 0 and 2, while 82 0A 42 give only 0. A line feed as the
        // very first byte always starts a new line.
        if (lf == 0 || base[lf - 1] < 0x80) {
            lines.push_back(static_cast<uint32_t>(lf + 1));
        }
        at = lf + 1;
    }
    return lines;
}

} // namespace ui

DRTextViewer::DRTextViewer(std::span<const uint8_t> data, int codePage, QWidget* parent)
    : QAbstractScrollArea(parent), data_(data), codePage_(codePage), lines_(ui::BuildLineIndex(data)) {
    setObjectName(QStringLiteral("previewText"));
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    viewport()->setFont(f);
    setFont(f);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(pal);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    UpdateScrollRange();
}

QString DRTextViewer::LineText(int line) const {
    if (line < 0 || line >= LineCount()) {
        return {};
    }
    const size_t start = lines_[static_cast<size_t>(line)];
    // A line ends one byte before the next start, which drops its line feed. The last line runs to
    // the end of the data, e.g. a b LF c d gives "ab" and "cd".
    size_t end = static_cast<size_t>(line) + 1 < lines_.size() ? lines_[static_cast<size_t>(line) + 1] - 1 : data_.size();
    end = std::min(end, start + kMaxLineBytes);
    return ui::CodePageToText(data_.data() + start, end > start ? end - start : 0, codePage_);
}

int DRTextViewer::TopLine() const { return verticalScrollBar()->value(); }

void DRTextViewer::UpdateScrollRange() {
    // The page counts only whole rows, so at the largest value the last line sits in the last full
    // row.
    const int page = std::max(1, viewport()->height() / kRowHeight);
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - page));
}

void DRTextViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void DRTextViewer::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
    p.setPen(Qt::black);
    const int first = TopLine();
    // One row more than fit wholly, so a partly visible row at the bottom is still drawn.
    const int rows = viewport()->height() / kRowHeight + 1;
    for (int i = 0; i < rows && first + i < LineCount(); ++i) {
        const QRect row(4, i * kRowHeight, viewport()->width() - 4, kRowHeight);
        // Drawn as a single line with tabs expanded. Text past the width is cut off, since there
        // is no horizontal scrolling.
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs, LineText(first + i));
    }
}

void DRTextViewer::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    // Keys act through the scroll bar, which clamps to its range and repaints through
    // valueChanged.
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

void DRTextViewer::mousePressEvent(QMouseEvent* event) {
    // Clicking takes focus so the scroll keys reach the view.
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(event);
}
