#pragma once
// The dark bar across the top of every page: the application title, the language link and a
// strip of picture buttons aligned to the right edge. "Rate us" and "More" are answered by the
// bar itself; every other button's command goes to the page through commandTriggered.

#include <QAbstractButton>
#include <QWidget>
#include <vector>

class HeadBarBtn : public QAbstractButton {
    Q_OBJECT
public:
    HeadBarBtn(int command, const QString& picture, const QString& tooltip, QWidget* parent);
    int Command() const { return command_; }
    // Changes the pictures (e.g. the thumbnail button showing the list picture).
    void SetPicture(const QString& picture);
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { hover_ = true; update(); }
    void leaveEvent(QEvent*) override { hover_ = false; update(); }

private:
    int command_;
    QString picture_;
    bool hover_ = false;
};

class CHeadBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 51;
    static constexpr int kButtonSize = 30;
    static constexpr int kButtonStep = 38;

    explicit CHeadBar(QWidget* parent);

    // Adds a 30 x 30 picture button at the strip's right end. The page adds its own buttons
    // first and then the standard ones (AddStandardButtons).
    HeadBarBtn* AddButton(int command, const QString& picture, const QString& tooltip);
    // Adds any widget to the strip (the search box of the browser), `width` wide.
    void AddWidget(QWidget* widget, int width);
    // "Rate us" (49158) and "More" (49159).
    void AddStandardButtons();
    // Shows the language link with `text` (command 49156).
    void SetLanguageText(const QString& text);
    // The buttons' and widgets' rectangles follow the right edge.
    void LayoutStrip();
    // Where the language link is drawn (empty when it is not shown) and its text.
    QRect LanguageRect() const;
    QString LanguageText() const { return languageText_; }

signals:
    void commandTriggered(int command);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override { LayoutStrip(); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void OnButton(int command);

    struct StripItem {
        QWidget* widget;
        int width;
    };
    std::vector<StripItem> strip_;
    QString languageText_;
};
