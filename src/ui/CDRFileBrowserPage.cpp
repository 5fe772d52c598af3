#include "ui/CDRFileBrowserPage.h"

#include <QLabel>
#include <QTreeWidget>

#include "ui/CDRRecModeController.h"
#include "ui/CScanFlows.h"
#include "ui/UiCommands.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"

// A plain tree of the found files; the full browser replaces it.
struct CDRFileBrowserPage::Impl {
    TreeHandle root;
    QLabel* prompt = nullptr;
    QTreeWidget* tree = nullptr;
};

namespace {

QString NodeName(const CFileNode* node) {
    const char16_t* name = node->GetFoundFile() != nullptr ? node->GetFoundFile()->GetName() : nullptr;
    return name != nullptr ? QString::fromStdU16String(std::u16string(name)) : QString();
}

void AddItems(QTreeWidgetItem* parent, CFileNode* node, int depth) {
    if (depth > 64) {
        return;
    }
    for (CFileNode* child = node->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, NodeName(child));
        AddItems(item, child, depth + 1);
    }
}

} // namespace

CDRFileBrowserPage::CDRFileBrowserPage(CDRRecModeController* controller, QWidget* parent, TreeHandle root,
                                       IStorageDev* device, DriveRecord* item, int extra)
    : CBasePage(controller, parent), impl_(std::make_unique<Impl>()), device_(device), item_(item), extra_(extra) {
    setObjectName(QStringLiteral("fileBrowserPage"));
    SetBackground(QColor(231, 235, 239));
    impl_->root = std::move(root);
    impl_->prompt = new QLabel(ui::UiText(ui::IDS_BROWSER_PROMPT), this);
    connect(impl_->prompt, &QLabel::linkActivated, this, [this] { OnCommand(ui::kCmdDeepScan); });
    impl_->tree = new QTreeWidget(this);
    impl_->tree->setHeaderHidden(true);
    auto* top = new QTreeWidgetItem(impl_->tree);
    top->setText(0, NodeName(impl_->root.get()));
    AddItems(top, impl_->root.get(), 0);
    top->setExpanded(true);
    Wizard()->Next()->setText(ui::UiText(2200));
}

CDRFileBrowserPage::~CDRFileBrowserPage() = default;

void CDRFileBrowserPage::SetPromptMarkup(const QString& markup) { impl_->prompt->setText(markup); }

CFileNode* CDRFileBrowserPage::Root() const { return impl_->root.get(); }

void CDRFileBrowserPage::LayoutContent() {
    const QRect r = ContentRect();
    impl_->prompt->setGeometry(r.left() + 8, r.top(), r.width() - 16, 34);
    impl_->tree->setGeometry(r.left() + 8, r.top() + 34, r.width() - 16, r.height() - 34);
}

bool CDRFileBrowserPage::ConfirmLeave() {
    if (impl_->root == nullptr || impl_->root->GetFirstChild() == nullptr) {
        return true;
    }
    return ShowMessageBoxById(this, ui::IDS_CONFIRM_LEAVE_BROWSER, QMessageBox::Question,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CDRFileBrowserPage::OnCommand(int command) {
    switch (command) {
    case ui::kCmdBack:
        if (ConfirmLeave()) {
            Controller()->PopPage();
        }
        break;
    case ui::kCmdHome:
        if (ConfirmLeave()) {
            Controller()->GoHome();
        }
        break;
    case ui::kCmdDeepScan:
        ui::RunDeepScan(this);
        break;
    case ui::kCmdNext:
        ShowMessageBoxById(this, ui::IDS_NOT_IN_BUILD_SAVE);
        break;
    default:
        break;
    }
}
