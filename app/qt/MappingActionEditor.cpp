/*
 * Turns a MappingAction into widget contents and back. present() fills the parts from an action,
 * and action() reads the chosen kind and the parts that belong to it. User changes end in
 * changedNow(), which calls the owner's callback unless `showing_` says that present() is still
 * filling the parts. The search field and the control list work as one picker: filter() links them
 * and chosenControl() gives their joint result, both for a panel control and for the next macro
 * step.
 */
#include "app/qt/MappingActionEditor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

using Kind = MappingAction::Kind;

// The order of the kind menu. The Kind value goes with each entry as its data and is what the code
// looks up, so entries can be reordered here without changing what they mean.
const std::vector<std::pair<Kind, const char*>> kindLabels{
    {Kind::none, "Nothing"},
    {Kind::send, "Panel control"},
    {Kind::macro, "Macro"},
    {Kind::bridge, "Bridge action"},
};

QPushButton* stepButton(const QString& text, const QString& name, QHBoxLayout& row) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    row.addWidget(button);
    return button;
}

} // namespace

MappingActionEditor::MappingActionEditor(const QString& name, std::function<void()> changed)
    : changed_(std::move(changed)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    kind_ = new QComboBox;
    kind_->setObjectName(name + "Kind");
    for (const auto& [kind, label] : kindLabels) {
        kind_->addItem(label, static_cast<int>(kind));
    }
    // Connected after the entries are added: the first addItem() already changes the current
    // index, and kindChanged() uses parts that do not exist yet at that point. The two bridge
    // menus below follow the same order.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { kindChanged(); });
    stack->addWidget(kind_);

    picker_ = new QWidget;
    auto* pickerStack = new QVBoxLayout(picker_);
    pickerStack->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit;
    search_->setObjectName(name + "Search");
    search_->setPlaceholderText("Search the panel's controls");
    search_->setClearButtonEnabled(true);
    // textEdited fires for typing but not for setText(), so present() can put a name in the field
    // without filtering the list by it.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        filter(text);
        changedNow();
    });
    pickerStack->addWidget(search_);
    controls_ = new QListWidget;
    controls_->setObjectName(name + "Controls");
    controls_->setMinimumHeight(120);
    connect(controls_, &QListWidget::currentItemChanged, this, [this] { changedNow(); });
    pickerStack->addWidget(controls_);
    stack->addWidget(picker_);

    macro_ = new QWidget;
    auto* macroStack = new QVBoxLayout(macro_);
    macroStack->setContentsMargins(0, 0, 0, 0);
    macroStack->addWidget(new QLabel("Steps, pressed in turn:"));
    steps_ = new QListWidget;
    steps_->setObjectName(name + "Steps");
    steps_->setMinimumHeight(80);
    macroStack->addWidget(steps_);
    auto* stepRow = new QHBoxLayout;
    connect(stepButton("Add Step", name + "AddStep", *stepRow), &QPushButton::clicked, this,
            [this] { addStep(); });
    connect(stepButton("Remove", name + "RemoveStep", *stepRow), &QPushButton::clicked, this,
            [this] {
                // takeItem() hands the item over to the caller, so it must be deleted here. With
                // no step selected the row is -1, takeItem() gives null and the delete does
                // nothing.
                delete steps_->takeItem(steps_->currentRow());
                changedNow();
            });
    connect(stepButton("Up", name + "StepUp", *stepRow), &QPushButton::clicked, this,
            [this] { moveStep(-1); });
    connect(stepButton("Down", name + "StepDown", *stepRow), &QPushButton::clicked, this,
            [this] { moveStep(1); });
    macroStack->addLayout(stepRow);
    stack->addWidget(macro_);

    bridge_ = new QWidget;
    auto* bridgeRow = new QHBoxLayout(bridge_);
    bridgeRow->setContentsMargins(0, 0, 0, 0);
    bridgeAction_ = new QComboBox;
    bridgeAction_->setObjectName(name + "Bridge");
    for (const BridgeActionName& action : bridgeActions) {
        bridgeAction_->addItem(action.label, QString(action.name));
    }
    connect(bridgeAction_, &QComboBox::currentIndexChanged, this, [this] {
        bank_->setEnabled(
            bridgeActions.at(static_cast<std::size_t>(std::max(0, bridgeAction_->currentIndex())))
                .takesBank);
        changedNow();
    });
    bridgeRow->addWidget(bridgeAction_, 1);
    bank_ = new QComboBox;
    bank_->setObjectName(name + "Bank");
    for (int bank = 0; bank < padBankCount; ++bank) {
        // Bank 0 is shown as "bank A", 1 as "bank B". action() takes the bank from the index, so
        // the entries must stay in number order from 0.
        bank_->addItem(QString("bank %1").arg(QChar('A' + bank)), bank);
    }
    connect(bank_, &QComboBox::currentIndexChanged, this, [this] { changedNow(); });
    bridgeRow->addWidget(bank_);
    stack->addWidget(bridge_);

    warnings_ = new QLabel;
    warnings_->setObjectName(name + "Warnings");
    warnings_->setTextFormat(Qt::PlainText);
    warnings_->setWordWrap(true);
    warnings_->setStyleSheet("color: #b35c00");
    stack->addWidget(warnings_);
    stack->addStretch();
    // Hides the parts the first kind does not use. This also calls the owner's callback while the
    // constructor is still running, so the callback must cope with an editor pointer that is not
    // assigned yet.
    kindChanged();
}

void MappingActionEditor::setPanelControls(const std::vector<std::string>& names) {
    // Clearing the list can change its current item. Blocked, that does not reach the owner, whose
    // table may still show the rows of the document before.
    const QSignalBlocker blocker(controls_);
    controls_->clear();
    for (const std::string& name : names) {
        controls_->addItem(QString::fromStdString(name));
    }
}

void MappingActionEditor::present(const MappingAction& action, const std::vector<Kind>& kinds) {
    showing_ = true;
    for (int i = 0; i < kind_->count(); ++i) {
        const auto kind = static_cast<Kind>(kind_->itemData(i).toInt());
        const bool usable = kind == Kind::none || std::ranges::find(kinds, kind) != kinds.end();
        // Unusable kinds stay visible but greyed. The cast holds for a combo box's own default
        // model; with another model the entries would all stay enabled.
        if (auto* model = qobject_cast<QStandardItemModel*>(kind_->model())) {
            model->item(i)->setEnabled(usable);
        }
    }
    setEnabled(!kinds.empty());
    kind_->setCurrentIndex(kind_->findData(static_cast<int>(action.kind)));
    search_->clear();
    filter({});
    controls_->setCurrentItem(nullptr);
    if (action.kind == Kind::send) {
        const auto found =
            controls_->findItems(QString::fromStdString(action.control), Qt::MatchExactly);
        if (!found.isEmpty()) {
            controls_->setCurrentItem(found.front());
        } else {
            // A control the panel list lacks goes into the search field, where chosenControl()
            // finds it. An action for "FOO" thus reads back from action() as "FOO", and showing it
            // does not count as an edit.
            search_->setText(QString::fromStdString(action.control));
        }
    }
    steps_->clear();
    for (const std::string& step : action.steps) {
        steps_->addItem(QString::fromStdString(step));
    }
    if (action.kind == Kind::bridge) {
        const int index = bridgeAction_->findData(QString::fromStdString(action.bridge));
        // A bridge action not in the menu gives index -1 and shows as the first entry. The bank is
        // held between 0 and padBankCount - 1, so a missing one shows as the first bank.
        bridgeAction_->setCurrentIndex(std::max(index, 0));
        bank_->setCurrentIndex(std::clamp(action.bank.value_or(0), 0, padBankCount - 1));
    }
    // Still under `showing_`, so this adjusts the visible parts without telling the owner, who
    // checks once after presenting.
    kindChanged();
    showing_ = false;
}

// Reads just the parts of the current kind. The others keep their contents, so switching from
// Macro to Nothing and back does not lose the steps.
MappingAction MappingActionEditor::action() const {
    switch (static_cast<Kind>(kind_->currentData().toInt())) {
    case Kind::none:
        return MappingAction::none();
    case Kind::send:
        return MappingAction::send(chosenControl());
    case Kind::macro: {
        std::vector<std::string> steps;
        for (int i = 0; i < steps_->count(); ++i) {
            steps.push_back(steps_->item(i)->text().toStdString());
        }
        return MappingAction::macro(std::move(steps));
    }
    case Kind::bridge: {
        const BridgeActionName& chosen =
            bridgeActions.at(static_cast<std::size_t>(std::max(0, bridgeAction_->currentIndex())));
        return MappingAction::bridgeAction(
            chosen.name, chosen.takesBank ? std::optional(bank_->currentIndex()) : std::nullopt);
    }
    }
    return MappingAction::none();
}

void MappingActionEditor::setWarnings(const std::vector<std::string>& warnings) {
    QStringList lines;
    for (const std::string& warning : warnings) {
        lines << QString::fromStdString(warning);
    }
    warnings_->setText(lines.join('\n'));
    warnings_->setVisible(!lines.isEmpty());
}

void MappingActionEditor::kindChanged() {
    const auto kind = static_cast<Kind>(kind_->currentData().toInt());
    // A macro shows the picker as well as its steps, because Add Step takes its control from
    // there.
    picker_->setVisible(kind == Kind::send || kind == Kind::macro);
    macro_->setVisible(kind == Kind::macro);
    bridge_->setVisible(kind == Kind::bridge);
    changedNow();
}

void MappingActionEditor::filter(const QString& text) {
    const QString wanted = text.trimmed();
    for (int i = 0; i < controls_->count(); ++i) {
        QListWidgetItem* item = controls_->item(i);
        item->setHidden(!item->text().contains(wanted, Qt::CaseInsensitive));
    }
    // A search that leaves exactly the typed name picks it.
    const auto exact = controls_->findItems(wanted, Qt::MatchFixedString);
    // The match ignores case, so "play" picks "PLAY". "pla" matches no whole name and clears the
    // pick, which leaves the typed text as the choice. An empty search unhides the whole list.
    controls_->setCurrentItem(exact.isEmpty() ? nullptr : exact.front());
}

std::string MappingActionEditor::chosenControl() const {
    // A picked item that the search has hidden does not count; the text the user can see does.
    if (const QListWidgetItem* item = controls_->currentItem(); item && !item->isHidden()) {
        return item->text().toStdString();
    }
    return search_->text().trimmed().toStdString();
}

// A typed name is accepted even if the panel list lacks it, as for a single control. The new step
// is selected, so Up, Down and Remove act on it next.
void MappingActionEditor::addStep() {
    const std::string control = chosenControl();
    if (!control.empty()) {
        steps_->addItem(QString::fromStdString(control));
        steps_->setCurrentRow(steps_->count() - 1);
        changedNow();
    }
}

void MappingActionEditor::moveStep(int by) {
    const int from = steps_->currentRow();
    const int to = from + by;
    if (from < 0 || to < 0 || to >= steps_->count()) {
        return;
    }
    // The item is taken out before the insertion, so `to` counts in the shortened list. Moving A
    // in A, B, C down takes it out, leaving B, C, and inserts at 1: B, A, C. Moving C up gives A,
    // C, B.
    steps_->insertItem(to, steps_->takeItem(from));
    steps_->setCurrentRow(to);
    changedNow();
}

void MappingActionEditor::changedNow() {
    if (!showing_ && changed_) {
        changed_();
    }
}

} // namespace ostrel
