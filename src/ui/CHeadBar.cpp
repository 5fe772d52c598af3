/*
 * Draws the dark head bar and its picture buttons and routes their clicks. AddButton and AddWidget
 * append to strip_, and LayoutStrip, run after each addition and on every resize, packs the items
 * against the right edge. Every button click goes to OnButton, which opens configured web pages
 * for "Rate us", shows a menu for "More" and emits commandTriggered for every other command. The
 * language link is not a widget: LanguageRect gives its place, paintEvent draws it, mouseMoveEvent
 * underlines it under the mouse and mousePressEvent turns a left click on it into kCmdLanguage.
 */
#include "ui/CHeadBar.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "app/CDRConfig.h"
#include "ui/UiCommands.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"

HeadBarBtn::HeadBarBtn(int command, const QString& picture, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), command_(command), picture_(picture) {
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(CHeadBar::kButtonSize, CHeadBar::kButtonSize);
    setAccessibleName(tooltip);
}

void HeadBarBtn::SetPicture(const QString& picture) {
    picture_ = picture;
    update();
}

void HeadBarBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The checked plate wins over hover and pressed, so a toggle that is on looks the same whether
    // or not the mouse is over it.
    if (isChecked()) {
        // A toggle that is on ("Show More", thumbnails) keeps a blue plate.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(38, 135, 225, 150));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    } else if (hover_ || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, isDown() ? 40 : 24));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // The hover picture is a separate image whose name is the picture name plus "-hover"; it is
    // used whenever the mouse is over the button, checked or not.
    const QString name = hover_ ? picture_ + QStringLiteral("-hover") : picture_;
    p.drawPixmap(rect(), ui::Picture(name, size(), devicePixelRatioF()));
}

CHeadBar::CHeadBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setMouseTracking(true);
    // paintEvent fills the whole bar itself, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

HeadBarBtn* CHeadBar::AddButton(int command, const QString& picture, const QString& tooltip) {
    auto* button = new HeadBarBtn(command, picture, tooltip, this);
    // The command is captured per button, so OnButton knows which button was clicked without
    // looking at the sender.
    connect(button, &QAbstractButton::clicked, this, [this, command] { OnButton(command); });
    strip_.push_back({button, kButtonSize});
    button->show();
    LayoutStrip();
    return button;
}

void CHeadBar::AddWidget(QWidget* widget, int width) {
    widget->setParent(this);
    strip_.push_back({widget, width});
    widget->show();
    LayoutStrip();
}

void CHeadBar::AddStandardButtons() {
    AddButton(ui::kCmdRateUs, QStringLiteral("head-rate"), ui::UiText(ui::IDS_RATE_US));
    AddButton(ui::kCmdMore, QStringLiteral("head-more"), ui::UiText(ui::IDS_MORE));
}

void CHeadBar::SetLanguageText(const QString& text) {
    languageText_ = text;
    update();
}

void CHeadBar::LayoutStrip() {
    // Items sit at 8 + 38 n from the strip's left (wider items take their own width); the
    // strip ends at the bar's right edge.
    int total = 8;
    for (const StripItem& item : strip_) {
        total += item.width + (kButtonStep - kButtonSize);
    }
    int x = width() - total + 8;
    for (const StripItem& item : strip_) {
        // Every item is vertically centred in the 51-pixel bar at button height, whatever its own
        // width.
        item.widget->setGeometry(x, (kHeight - kButtonSize) / 2, item.width, kButtonSize);
        x += item.width + (kButtonStep - kButtonSize);
    }
}

QRect CHeadBar::LanguageRect() const {
    if (languageText_.isEmpty()) {
        return {};
    }
    QFont f = font();
    f.setPixelSize(12);
    // The 16 extra pixels leave room for the " ▾" that paintEvent appends to the text.
    const int w = QFontMetrics(f).horizontalAdvance(languageText_) + 16;
    return QRect(220, 21 - 3, w, 18);
}

void CHeadBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(49, 49, 49));
    p.setRenderHint(QPainter::Antialiasing);
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(20);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(26, 13), QPoint(222, 39)), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(GetDRConfig().GetTitle()));
    const QRect lang = LanguageRect();
    if (!lang.isEmpty()) {
        QFont f = font();
        f.setPixelSize(12);
        // The underline is worked out at paint time from the cursor's position, so a repaint of
        // LanguageRect after a mouse move is enough to turn it on or off.
        f.setUnderline(underMouse() && lang.contains(mapFromGlobal(QCursor::pos())));
        p.setFont(f);
        p.setPen(QColor(190, 214, 240));
        p.drawText(lang, Qt::AlignLeft | Qt::AlignVCenter, languageText_ + QStringLiteral(" \u25BE"));
    }
}

void CHeadBar::mousePressEvent(QMouseEvent* event) {
    // Only a left click inside the link is consumed; every other press goes on to QWidget.
    if (event->button() == Qt::LeftButton && LanguageRect().contains(event->position().toPoint())) {
        emit commandTriggered(ui::kCmdLanguage);
        return;
    }
    QWidget::mousePressEvent(event);
}

void CHeadBar::mouseMoveEvent(QMouseEvent* event) {
    const bool over = LanguageRect().contains(event->position().toPoint());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only the link's rectangle is repainted, to refresh its underline; the move itself is not
    // passed on.
    update(LanguageRect());
}

void CHeadBar::OnButton(int command) {
    const CDRConfig& config = GetDRConfig();
    auto open = [](const std::string& address) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
    if (command == ui::kCmdRateUs) {
        open(config.GetReviewAddress());
        return;
    }
    if (command == ui::kCmdMore) {
        QWidget* anchor = nullptr;
        // Finds the More button so the menu opens under its bottom-left corner; if no button has
        // the command, the menu opens at the cursor.
        for (const StripItem& item : strip_) {
            if (auto* b = qobject_cast<HeadBarBtn*>(item.widget); b != nullptr && b->Command() == command) {
                anchor = b;
            }
        }
        QMenu menu(this);
        QAction* help = menu.addAction(ui::UiText(ui::IDS_MENU_HELP));
        QAction* contact = menu.addAction(ui::UiText(ui::IDS_MENU_CONTACT));
        QAction* update = menu.addAction(ui::UiText(ui::IDS_MENU_UPDATE));
        QAction* home = menu.addAction(ui::UiText(ui::IDS_MENU_HOMEPAGE));
        const QPoint where = anchor != nullptr ? anchor->mapToGlobal(anchor->rect().bottomLeft()) : QCursor::pos();
        // exec blocks until the menu closes and returns null when nothing is chosen, which matches
        // none of the four actions.
        QAction* chosen = menu.exec(where);
        if (chosen == help) open(config.GetHelpAddress());
        else if (chosen == contact) open(config.GetSupportAddress());
        else if (chosen == update) open(config.GetUpdateAddress());
        else if (chosen == home) open(config.GetDownloadAddress());
        return;
    }
    // Every command other than "Rate us" and "More" goes to the page.
    emit commandTriggered(command);
}
