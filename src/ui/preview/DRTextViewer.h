#pragma once
// The preview's text view: the file's bytes as lines of text in the code page of the chosen
// language, drawn on white in Arial 12 with rows of 18 pixels, no wrapping, a vertical scroll
// bar only when the lines do not fit. The line starts are indexed once; painting then reads
// only the visible lines, at most 1024 bytes of each.

#include <QAbstractScrollArea>
#include <cstdint>
#include <span>
#include <vector>

namespace ui {

// Line starts: 0, then the offset after every line feed (0x0A) whose preceding byte is below
// 0x80 (a line feed after a byte of 0x80 or more is part of a double-byte character).
std::vector<uint32_t> BuildLineIndex(std::span<const uint8_t> data);

} // namespace ui

class DRTextViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 18;
    static constexpr int kMaxLineBytes = 1024;

    // `data` must outlive the view (the preview dialog owns it).
    DRTextViewer(std::span<const uint8_t> data, int codePage, QWidget* parent = nullptr);

    int LineCount() const { return static_cast<int>(lines_.size()); }
    // The text drawn for `line` (at most 1024 bytes, without its line feed).
    QString LineText(int line) const;
    int TopLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void UpdateScrollRange();

    std::span<const uint8_t> data_;
    int codePage_;
    std::vector<uint32_t> lines_;
};
