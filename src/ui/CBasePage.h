#pragma once
// Pages of the wizard. CPage is any page of the stack (head bar, commands); CBasePage is a
// result page with the wizard buttons Next, Back and Deep Scan at the bottom.

#include <QPushButton>
#include <QWidget>

class CDRRecModeController;
class CHeadBar;

class WizardButton : public QPushButton {
    Q_OBJECT
public:
    WizardButton(int command, const QString& text, const QString& tooltip, QWidget* parent);
    int Command() const { return command_; }

private:
    int command_;
};

// Next (7003), Back (7002) and Deep Scan (7007, hidden). Next sits 8 pixels from the right and
// 5 above the bottom; Back 17 pixels left of Next.
class CWizardBtnGroup : public QObject {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 103;
    static constexpr int kButtonHeight = 29;
    static constexpr int kContentBottomMargin = 36;

    explicit CWizardBtnGroup(QWidget* page);
    void Layout(const QSize& pageSize);
    WizardButton* Next() const { return next_; }
    WizardButton* Back() const { return back_; }
    WizardButton* DeepScan() const { return deepScan_; }

signals:
    void commandTriggered(int command);

private:
    WizardButton* next_;
    WizardButton* back_;
    WizardButton* deepScan_;
};

class CPage : public QWidget {
    Q_OBJECT
public:
    CPage(CDRRecModeController* controller, QWidget* parent);

    CDRRecModeController* Controller() const { return controller_; }
    CHeadBar* HeadBar() const { return headBar_; }
    // The page's answer to a command of its head bar, its wizard buttons or its controls.
    virtual void OnCommand(int command) { (void)command; }
    // Asked before the page is left (Back, closing the window); true allows it.
    virtual bool ConfirmLeave() { return true; }
    // Whether Back or closing asks this page first (the result pages).
    virtual bool IsResultPage() const { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void SetBackground(const QColor& colour) { background_ = colour; }

private:
    CDRRecModeController* controller_;
    CHeadBar* headBar_;
    QColor background_{239, 243, 247};
};

class CBasePage : public CPage {
    Q_OBJECT
public:
    CBasePage(CDRRecModeController* controller, QWidget* parent);
    CWizardBtnGroup* Wizard() const { return wizard_; }
    // The area between the head bar and the wizard buttons.
    QRect ContentRect() const;
    bool IsResultPage() const override { return true; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Called after the page was resized, to lay out its content in ContentRect().
    virtual void LayoutContent() {}

private:
    CWizardBtnGroup* wizard_;
};
