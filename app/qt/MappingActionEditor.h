#pragma once

#include "config/MappingAction.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ostrel {

// One layer of a mapping entry being chosen: what kind of action, then the emulator control from
// a searchable list of the panel table's names, the macro's steps as a list, or the bridge action
// and its pad bank. It only holds the choice; the window applies it and shows what the loader
// would warn about it (setWarnings) each time it changes. Main thread only.
class MappingActionEditor : public QWidget {
    Q_OBJECT

public:
    // `name` prefixes the object names of its parts ("does", "withShift"), for finding them.
    MappingActionEditor(const QString& name, std::function<void()> changed);

    void setPanelControls(const std::vector<std::string>& names);
    // Shows `action` with only `kinds` offered (none is always offered); no kinds disables it.
    void present(const MappingAction& action, const std::vector<MappingAction::Kind>& kinds);
    // The action as chosen now. A control that is typed and not picked counts as typed, so its
    // warning shows before it is applied.
    MappingAction action() const;
    void setWarnings(const std::vector<std::string>& warnings);

private:
    void kindChanged();
    void filter(const QString& text);
    // The control picked in the list, else the search text.
    std::string chosenControl() const;
    void addStep();
    void moveStep(int by);
    void changedNow();

    const std::function<void()> changed_;
    bool showing_ = false; // while present() fills the parts, their signals are not changes
    QComboBox* kind_;
    QWidget* picker_;
    QLineEdit* search_;
    QListWidget* controls_;
    QWidget* macro_;
    QListWidget* steps_;
    QWidget* bridge_;
    QComboBox* bridgeAction_;
    QComboBox* bank_;
    QLabel* warnings_;
};

} // namespace ostrel
