#pragma once

#include "app/MappingRows.h"
#include "config/ControlsTable.h"
#include "config/JSONValue.h"
#include "config/MappingAction.h"
#include "config/RepoPaths.h"
#include "config/TouchProfile.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A mapping file open for editing: its text as it will be saved, the table of the profile's
// controls that text gives, and the edits made, which can be undone and redone. Each edit changes
// only the text of the one value it concerns (config/JSONTextEdit.h), so the file keeps its
// layout and a save without an edit writes back the bytes that were read. What an entry may be
// and what loading warns about are config's rules; this only applies them. Plain data: the window
// holds one and shows it.
class MappingDocument {
public:
    // A mapping, a profile or a panel table that does not load opens the document read-only with
    // the loader's error; the file is never written then.
    static MappingDocument open(const RepoPaths& paths);

    const std::string& path() const { return path_; }
    bool readOnly() const { return loadError_.has_value(); }
    const std::optional<std::string>& loadError() const { return loadError_; }

    const std::string& text() const { return text_; }
    // Differs from the file as it was read or last saved.
    bool modified() const { return text_ != diskText_; }
    const std::vector<MappingRow>& rows() const { return rows_; }
    // The panel table's control names, in its order: what an entry may send or step through.
    const std::vector<std::string>& panelControls() const { return panelControls_; }

    // The kinds of action row `row` may take in that layer; none for a pad.
    std::vector<MappingAction::Kind> usableKinds(std::size_t row, bool shiftLayer) const;
    // What loading would warn about row `row` with `action` in that layer, in the loader's words:
    // for showing as the action is chosen or typed, before it is applied.
    std::vector<std::string> warningsWith(std::size_t row, bool shiftLayer,
                                          const MappingAction& action) const;
    // Gives row `row` that action (none removes it) as one edit that can be undone. Fails on a
    // read-only document, a kind the row may not take or a text the edit cannot be made in.
    std::expected<void, std::string> setAction(std::size_t row, bool shiftLayer,
                                               const MappingAction& action);

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo();
    void redo();

    // Whether the file on disk is no longer what was read or last saved (another program, or a
    // hand, changed it while this held edits).
    bool changedOnDisk() const;

    enum class SaveProblem { readOnly, changedOnDisk, failed };
    struct SaveError {
        SaveProblem problem = SaveProblem::failed;
        std::string message;
    };
    // Writes the text to path() (MappingFileSave.h), the old file kept in `backupFolder`. A file
    // changed on disk is only overwritten with `overwriteChanges`. The edits stay on failure.
    std::expected<void, SaveError> save(const std::string& backupFolder,
                                        bool overwriteChanges = false);
    // The same text written to another file, which becomes this document's.
    std::expected<void, SaveError> saveAs(const std::string& path, const std::string& backupFolder);

    static constexpr const char* changedOnDiskText =
        "The mapping file was changed on disk since it was opened.";

private:
    MappingDocument() = default;
    void rebuild();
    // The entry's JSON as it stands in the text: null when absent.
    JSONValue entryJSON(const MappingRow& row) const;
    // The text with row `row` given `action`.
    std::expected<std::string, std::string> edited(std::size_t row, bool shiftLayer,
                                                   const MappingAction& action) const;

    std::string path_;
    std::optional<std::string> loadError_;
    TouchProfile profile_;
    ControlsTable controls_;
    std::vector<std::string> panelControls_;
    std::string text_;
    std::string diskText_;
    JSONValue json_;
    std::vector<MappingRow> rows_;
    std::vector<std::string> undo_;
    std::vector<std::string> redo_;
};

} // namespace ostrel
