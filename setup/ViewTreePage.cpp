/*
 * Builds a tab that shows the views as a tree and, beside it, the name, type and parent of the
 * selected one. RefreshViewTree rebuilds the nodes from the model with the tree's signals blocked,
 * then calls ShowTreeViewProperties, which the tree's click and current-item signals also call. A
 * node carries its view's 1-based number, and that number, not a pointer, leads back to the
 * record. The page does not watch the model, so a change to the views shows in the tree only after
 * RefreshViewTree runs again.
 */
#include "setup/ViewTreePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "setup/ControlRules.h"
#include "setup/CorpModelRules.h"
#include "setup/ViewPage.h"

namespace varnel::corpsetup {
namespace {

// Node data under this role is the view's 1-based number, so 0 can stand for "no view".
constexpr int kViewNumberRole = Qt::UserRole;

}  // namespace

ViewTreePage::ViewTreePage(const EditorContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
  Frame11_ = named<QGroupBox>("Frame11", QStringLiteral("Views"));
  tView_ = named<QTreeWidget>("tView");
  tView_->setHeaderHidden(true);
  tView_->setColumnCount(1);
  Command12_ = named<QPushButton>("Command12", QStringLiteral("Add"));
  Command11_ = named<QPushButton>("Command11", QStringLiteral("Delete"));
  Frame12_ = named<QGroupBox>("Frame12", QStringLiteral("View properties"));
  Text19_ = named<QLineEdit>("Text19");
  Combo13_ = named<QComboBox>("Combo13");
  Combo10_ = named<QComboBox>("Combo10");
  // An item's position is the type, so the item count is also the bound that
  // ShowTreeViewProperties checks a stored type against.
  Combo13_->addItems(viewTypeNames());
  // Filling an empty combo box makes its first item current; -1 takes that back until a view is
  // shown.
  selectSilently(Combo13_, -1);
  {
    // Laid out like the views page's monitor controls; this page never fills them.
    auto* monitorFrame = new QGroupBox(QStringLiteral("Monitor properties"));
    auto* coordinates = new QGroupBox;
    auto* coordinateLayout = new QFormLayout(coordinates);
    for (const char* caption : {"Left:", "Top:", "Width:", "Height:"}) {
      coordinateLayout->addRow(QString::fromLatin1(caption), new QLineEdit);
    }
    auto* monitorLayout = new QFormLayout(monitorFrame);
    monitorLayout->addRow(QStringLiteral("Name:"), new QLineEdit);
    monitorLayout->addRow(QStringLiteral("Source:"), new QComboBox);
    monitorLayout->addRow(new QLabel(QStringLiteral("PlayerID:")));
    monitorLayout->addRow(new QCheckBox(QStringLiteral("Additional Data")));
    monitorLayout->addRow(coordinates);
    auto* props = new QFormLayout(Frame12_);
    props->addRow(QStringLiteral("Name:"), Text19_);
    props->addRow(QStringLiteral("Type:"), Combo13_);
    props->addRow(QStringLiteral("Parent view:"), Combo10_);
    props->addRow(QStringLiteral("Monitor:"), new QComboBox);
    props->addRow(monitorFrame);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command12_);
    buttons->addWidget(Command11_);
    auto* layout = new QVBoxLayout(Frame11_);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(tView_);
    left->addLayout(buttons);
    top->addLayout(left);
    top->addWidget(Frame12_, 0, Qt::AlignTop);
    // The nested layouts hand their widgets to Frame11_ as they join a layout that belongs to it.
    layout->addLayout(top);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(Frame11_);

  // A click on a node that was not current fires both signals, so the handler must bear running
  // twice in a row.
  connect(tView_, &QTreeWidget::itemClicked, this, [this] { ShowTreeViewProperties(); });
  connect(tView_, &QTreeWidget::currentItemChanged, this, [this] { ShowTreeViewProperties(); });
}

void ViewTreePage::RefreshViewTree() {
  {
    // clear() can emit currentItemChanged, which would run ShowTreeViewProperties against a
    // half-built tree.
    const QSignalBlocker block(tView_);
    tView_->clear();
    // Loops and parents that name no view are top level (ViewTreeParents),
    // so the nodes always form a forest.
    const std::vector<int16_t> parents = ViewTreeParents(model_);
    // Slot 0 stays null so that view numbers index directly. The nodes exist before any is linked,
    // because a parent may come later in the list: with parents {2, 0}, view 1 hangs under view 2.
    std::vector<QTreeWidgetItem*> nodes(model_.CorpViews.size() + 1, nullptr);
    for (std::size_t v = 1; v <= model_.CorpViews.size(); ++v) {
      nodes[v] = new QTreeWidgetItem(QStringList{toQ(model_.CorpViews[v - 1].Name)});
      nodes[v]->setData(0, kViewNumberRole, static_cast<int>(v));
    }
    QList<QTreeWidgetItem*> topLevel;
    for (std::size_t v = 1; v < nodes.size(); ++v) {
      if (parents[v] == 0) {
        topLevel.append(nodes[v]);
      } else {
        nodes[static_cast<std::size_t>(parents[v])]->addChild(nodes[v]);
      }
    }
    // From here the tree owns the top-level nodes, and through them their children.
    tView_->addTopLevelItems(topLevel);
    tView_->collapseAll();
    // With no current node, the call at the end hides the properties until a node is selected.
    tView_->setCurrentItem(nullptr);
  }
  const bool any = !model_.CorpViews.empty();
  Command11_->setEnabled(any);
  Frame12_->setVisible(any);
  ShowTreeViewProperties();
}

void ViewTreePage::ShowTreeViewProperties() {
  QTreeWidgetItem* node = tView_->currentItem();
  const int v = node == nullptr ? 0 : node->data(0, kViewNumberRole).toInt();
  if (v == 0) {
    Frame12_->setVisible(false);
    return;
  }
  CorpView* shown = RecordAt(model_.CorpViews, v);
  if (shown == nullptr) return;
  showFromModel(Text19_, toQ(shown->Name));
  // With four type names, a stored 4 or -1 is reported and then replaced by 0 in the model, so
  // merely showing a view can change it.
  if (shown->ViewType < 0 || shown->ViewType >= Combo13_->count()) {
    context_.message(QStringLiteral("Unknown view type. Switching to DEFAULT"));
    shown = RecordAt(model_.CorpViews, v);  // events ran meanwhile
    if (shown == nullptr) return;
    shown->ViewType = 0;
  }
  const CorpView& view = *shown;
  selectSilently(Combo13_, view.ViewType);
  {
    const QSignalBlocker block(Combo10_);
    Combo10_->clear();
    // The extra first item takes position 0, so view n sits at position n and ParentIndex serves
    // as the position: 0 selects "---", 2 the second view.
    QStringList parents{QStringLiteral("---")};
    for (const CorpView& other : model_.CorpViews) parents.append(toQ(other.Name));
    Combo10_->addItems(parents);
  }
  selectSilently(Combo10_, view.ParentIndex);
  Frame12_->setVisible(true);
}

}  // namespace varnel::corpsetup
