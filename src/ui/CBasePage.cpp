/*
 * Builds the frame shared by the wizard's pages. Every page paints its background and keeps its
 * head bar across the top. A result page adds three buttons, and the group forwards their clicks
 * as command numbers to the page's OnCommand, the same path the head bar's commands take. On each
 * resize a result page places the head bar first, then the buttons at its bottom edge, and then
 * asks the subclass to lay out the area between them.
 */
#include "ui/CBasePage.h"

#include <QPainter>

#include "ui/CDRRecModeController.h"
#include "ui/CHeadBar.h"
#include "ui/UiCommands.h"
#include "ui/UiStrings.h"

WizardButton::WizardButton(int command, const QString& text, const QString& tooltip, QWidget* parent)
    : QPushButton(text, parent), command_(command) {
    setToolTip(tooltip);
    // The fixed size matches the constants that Layout places the buttons by.
    setFixedSize(CWizardBtnGroup::kButtonWidth, CWizardBtnGroup::kButtonHeight);
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Normal);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QPushButton { background: #f0f0f0; color: #1e1e1e; border: 1px solid #b9bec5; border-radius: 3px; }"
        "QPushButton:hover { background: #e5f1fb; border-color: #3c8de0; }"
        "QPushButton:pressed { background: #cce4f7; }"
        "QPushButton:disabled { color: #9a9a9a; border-color: #d2d5d9; }"));
}

CWizardBtnGroup::CWizardBtnGroup(QWidget* page) : QObject(page) {
    next_ = new WizardButton(ui::kCmdNext, ui::UiText(ui::IDS_NEXT), ui::UiText(ui::IDS_NEXT_TIP), page);
    back_ = new WizardButton(ui::kCmdBack, ui::UiText(ui::IDS_BACK), ui::UiText(ui::IDS_BACK_TIP), page);
    deepScan_ = new WizardButton(ui::kCmdDeepScan, ui::UiText(ui::IDS_DEEP_SCAN), ui::UiText(ui::IDS_DEEP_SCAN_TIP), page);
    next_->setObjectName(QStringLiteral("wizardNext"));
    back_->setObjectName(QStringLiteral("wizardBack"));
    deepScan_->setObjectName(QStringLiteral("wizardDeepScan"));
    deepScan_->hide();
    for (WizardButton* b : {next_, back_, deepScan_}) {
        // Each lambda captures its own button, so the single signal reports which command was
        // clicked.
        connect(b, &QPushButton::clicked, this, [this, b] { emit commandTriggered(b->Command()); });
    }
}

void CWizardBtnGroup::Layout(const QSize& pageSize) {
    // For an 800 by 600 page: y = 600 - 5 - 29 = 566, Next at x = 800 - 8 - 103 = 689, Back at 689
    // - 120 = 569, Deep Scan at 689 - 240 = 449.
    const int y = pageSize.height() - 5 - kButtonHeight;
    const int nextX = pageSize.width() - 8 - kButtonWidth;
    next_->move(nextX, y);
    back_->move(nextX - 17 - kButtonWidth, y);
    deepScan_->move(nextX - 2 * (17 + kButtonWidth), y);
}

CPage::CPage(CDRRecModeController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), headBar_(new CHeadBar(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(headBar_, &CHeadBar::commandTriggered, this, [this](int command) { OnCommand(command); });
}

void CPage::resizeEvent(QResizeEvent* event) {
    headBar_->setGeometry(0, 0, width(), CHeadBar::kHeight);
    QWidget::resizeEvent(event);
}

void CPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

CBasePage::CBasePage(CDRRecModeController* controller, QWidget* parent)
    : CPage(controller, parent), wizard_(new CWizardBtnGroup(this)) {
    connect(wizard_, &CWizardBtnGroup::commandTriggered, this, [this](int command) { OnCommand(command); });
}

QRect CBasePage::ContentRect() const {
    return QRect(0, CHeadBar::kHeight, width(), std::max(0, height() - CHeadBar::kHeight - CWizardBtnGroup::kContentBottomMargin));
}

void CBasePage::resizeEvent(QResizeEvent* event) {
    CPage::resizeEvent(event);
    wizard_->Layout(size());
    LayoutContent();
}
