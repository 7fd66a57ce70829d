#pragma once

#include "app/MappingDocument.h"
#include "app/MappingFolder.h"
#include "config/Bytes.h"
#include "config/PortRole.h"
#include "config/RepoPaths.h"
#include "core/MidiStreamParser.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;

namespace ostrel {

class MappingActionEditor;

// "Mapping": the mapping in use as a table of every control of the profile, what it does and does
// with SHIFT held, and the loader's warnings; a control pressed or turned on the Touch (heard
// through the running bridge, which plays on) selects its row; the selected entry is edited by
// picking, and saved safely, after which the running bridge takes it up. The rules and the file
// are MappingDocument's; this only shows them and hands the user's choices on. Main thread only.
class MappingWindow : public QWidget {
    Q_OBJECT

public:
    struct Hooks {
        // A mapping was saved to `path`: the running bridge is to read it again.
        std::function<void(const std::string& path)> saved;
        // The mapping named `name` in the folder is the one in use from now on.
        std::function<void(const std::string& name)> chosen;
    };

    // `paths.mapping` is the mapping in use, one of `folder`'s.
    MappingWindow(RepoPaths paths, MappingFolder folder, Hooks hooks);

    // A packet from the Touch, as the bridge played it: a press or a turn selects its row.
    void touchPacket(PortRole role, const Bytes& bytes);

    // Saves, as the Save item does; false, with the reason shown, when it did not. A mapping that
    // came with an installed Ostrel is saved as the user's own copy (MappingFolder::savePathFor).
    bool save();
    // A new mapping under `name` with the text as it stands, then in use.
    bool saveAs(const std::string& name);
    // Another mapping of the folder opened and put in use; refused while edits are unsaved.
    bool choose(const std::string& name);
    // The file read again, the edits dropped.
    void reloadFromDisk();

    const MappingDocument& document() const { return document_; }

    static constexpr const char* findingText =
        "Press or turn a control on the Touch to find its row (while the bridge runs).";
    static constexpr const char* unsavedChoiceText =
        "Save or undo the edits before choosing another mapping.";

private:
    void open(const std::string& path);
    // Shows the document just opened, and watches its file.
    void opened();
    void refresh();
    void showSelected();
    void editorChanged();
    void apply();
    void fillChoices();
    void diskChanged();
    void setStatus(const std::string& text);
    std::optional<std::size_t> selectedRow() const;
    // The text written to a new file, opened and in use under `name`, the status `saidAs` + path.
    bool saveTo(const std::string& path, const std::string& name, const std::string& saidAs);

    RepoPaths paths_;
    const MappingFolder folder_;
    const Hooks hooks_;
    MappingDocument document_;
    std::map<PortRole, MidiStreamParser> parsers_;
    // After "Keep My Edits", the next save may replace what changed on disk.
    bool overwriteAsked_ = false;
    QFileSystemWatcher* watcher_;
    QMenu* choices_;
    QAction* save_;
    QAction* saveAs_;
    QAction* undo_;
    QAction* redo_;
    QLabel* status_;
    QWidget* diskBanner_;
    QTableWidget* table_;
    QLabel* entryTitle_;
    MappingActionEditor* does_;
    MappingActionEditor* withShift_;
    QPushButton* apply_;
};

} // namespace ostrel
