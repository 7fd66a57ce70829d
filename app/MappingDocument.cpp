/*
 * Holds the mapping file as text and edits that text, keeping whole earlier texts for undo and
 * redo. The text is what counts: json_ and rows_ are derived from it, so rebuild() must follow
 * each change of text_. open() reads the profile and controls that the rows depend on, then the
 * mapping itself. edited() works out a new text, setAction() takes it over, and save() or saveAs()
 * writes it. diskText_ keeps what was last read or written, which is how a change from outside is
 * noticed.
 */
#include "app/MappingDocument.h"

#include "app/MappingFileSave.h"
#include "config/ConfigLoading.h"
#include "config/ControlsTableFile.h"
#include "config/FileText.h"
#include "config/JSONTextEdit.h"
#include "config/MappingFile.h"
#include "config/MappingWarnings.h"
#include "config/TouchProfileFile.h"

#include <algorithm>

namespace ostrel {

MappingDocument MappingDocument::open(const RepoPaths& paths) {
    MappingDocument document;
    document.path_ = paths.mapping;
    // Ends the opening early: the document goes out with its error text and without rebuild()
    // having run. Its path is already set by then.
    auto fail = [&](const ConfigLoadError& error) {
        document.loadError_ = error.description();
        return std::move(document);
    };
    auto profile = readObjectFile(paths.profile);
    if (!profile) {
        return fail(profile.error());
    }
    auto profileRead = touchProfileFromJSON(*profile);
    if (!profileRead) {
        return fail({profileRead.error()});
    }
    document.profile_ = std::move(*profileRead);
    auto controls = readObjectFile(paths.controls);
    if (!controls) {
        return fail(controls.error());
    }
    auto controlsRead = controlsTableFromJSON(*controls);
    if (!controlsRead) {
        return fail({controlsRead.error()});
    }
    document.controls_ = std::move(*controlsRead);
    if (const JSONValue* names = controls->get("controls"); names && names->objectPairs()) {
        // Follows the order of the JSON pairs, but takes only names that the parsed table also
        // holds, and a repeated name once.
        for (const auto& [name, value] : *names->objectPairs()) {
            if (document.controls_.controls.contains(name) &&
                std::ranges::find(document.panelControls_, name) == document.panelControls_.end()) {
                document.panelControls_.push_back(name);
            }
        }
    }
    // The mapping as the loader reads it, for its error; then its bytes, for the edits.
    if (auto mapping = readObjectFile(paths.mapping); !mapping) {
        return fail(mapping.error());
    }
    auto text = readFileText(paths.mapping);
    if (!text) {
        return fail({ConfigError{text.error().description()}});
    }
    document.text_ = std::move(*text);
    document.diskText_ = document.text_;
    document.rebuild();
    return document;
}

void MappingDocument::rebuild() {
    auto json = JSONValue::parse(text_);
    // Edits keep the text a JSON object; a failure here would be a fault of the edit itself.
    json_ = json ? std::move(*json) : JSONValue(JSONValue::Object{});
    // The rows are replaced as a whole, so a reference to a row must not be kept across an edit,
    // undo or redo.
    rows_ = mappingRows(profile_, mappingFromJSON(json_), controls_);
}

std::vector<MappingAction::Kind> MappingDocument::usableKinds(std::size_t row,
                                                              bool shiftLayer) const {
    // at() throws for a row out of range, so callers with an unchecked index must test it first.
    const MappingRow& found = rows_.at(row);
    if (found.section) {
        return ostrel::usableKinds(*found.section, found.control, shiftLayer);
    }
    if (found.kind == MappingRow::Kind::spare && !shiftLayer) {
        return {MappingAction::Kind::send}; // one control of "spares.order"
    }
    // With an empty list, edited() accepts nothing but clearing the action.
    return {};
}

JSONValue MappingDocument::entryJSON(const MappingRow& row) const {
    if (!row.section) {
        return {};
    }
    // A missing entry, or one that is not an object, gives a default value, so the edit starts
    // afresh instead of building on it.
    const JSONValue* section = json_.get(sectionKey(*row.section));
    const JSONValue* entry = section ? section->get(row.control) : nullptr;
    return entry && entry->objectPairs() ? *entry : JSONValue();
}

namespace {

// An entry with nothing left but comments does nothing, and goes.
bool onlyComments(const JSONValue& entry) {
    // A value that is not an object has no members to keep and counts as empty too.
    const JSONValue::Object* members = entry.objectPairs();
    return members == nullptr ||
           std::ranges::all_of(*members, [](const auto& m) { return m.first.starts_with('_'); });
}

// Changes one layer and leaves the other alone. Clearing works from the inside out: a shift layer
// with only "_" members left is dropped first, and if the entry then holds nothing else of use,
// the result is absent, meaning the entry is to be removed.
std::optional<JSONValue> withLayer(JSONValue entry, bool shiftLayer, const MappingAction& action) {
    if (!shiftLayer) {
        entry = withAction(entry, action);
    } else {
        const JSONValue* shift = entry.get("shift");
        JSONValue layer = withAction(shift ? *shift : JSONValue(), action);
        // A control without an entry arrives as a default value, which must become an object
        // before it can hold "shift".
        if (entry.objectPairs() == nullptr) {
            entry = JSONValue(JSONValue::Object{});
        }
        entry.set("shift", onlyComments(layer) ? std::nullopt : std::optional(std::move(layer)));
    }
    return onlyComments(entry) ? std::nullopt : std::optional(std::move(entry));
}

} // namespace

// Only computes the text the edit would give; the document itself stays as it was, also when the
// edit is refused.
std::expected<std::string, std::string> MappingDocument::edited(std::size_t row, bool shiftLayer,
                                                                const MappingAction& action) const {
    if (readOnly()) {
        return std::unexpected(std::string("the mapping is open read-only"));
    }
    // Must come before usableKinds(), which throws for such a row.
    if (row >= rows_.size()) {
        return std::unexpected(std::string("no such control"));
    }
    const MappingRow& target = rows_[row];
    const auto kinds = usableKinds(row, shiftLayer);
    // Clearing is allowed for a row whatever its usable kinds are.
    if (action.kind != MappingAction::Kind::none &&
        std::ranges::find(kinds, action.kind) == kinds.end()) {
        return std::unexpected(target.control + " cannot take that kind of action");
    }
    if (target.section) {
        return withMemberText(text_, {sectionKey(*target.section)}, target.control,
                              withLayer(entryJSON(target), shiftLayer, action));
    }
    // A spare's control is its place in "spares.order".
    const JSONValue* spares = json_.get("spares");
    const JSONValue* order = spares ? spares->get("order") : nullptr;
    JSONValue::Array elements =
        order && order->arrayValue() ? *order->arrayValue() : JSONValue::Array{};
    // A place past the end means the end: with two spares, place 5 becomes 2, so a send adds a
    // third and clearing removes nothing.
    const std::size_t index = std::min(target.spareOrderIndex.value_or(0), elements.size());
    if (action.kind == MappingAction::Kind::none) {
        if (index < elements.size()) {
            // Later spares move up one place: without the first of A, B, C, B comes first.
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
        }
    } else if (index < elements.size()) {
        // Only a send gets here, since the check above refuses other kinds for a row without a
        // section; the control's name is therefore all there is to store.
        elements[index] = JSONValue(action.control);
    } else {
        elements.emplace_back(action.control);
    }
    return withMemberText(text_, {"spares"}, "order", JSONValue(std::move(elements)));
}

std::vector<std::string> MappingDocument::warningsWith(std::size_t row, bool shiftLayer,
                                                       const MappingAction& action) const {
    if (row >= rows_.size()) {
        return {};
    }
    const MappingRow& target = rows_[row];
    if (!target.section) {
        return action.kind == MappingAction::Kind::send
                   ? spareOrderWarnings({action.control}, controls_)
                   : std::vector<std::string>{};
    }
    // The whole entry as the edit would leave it is judged, including the layer not being edited.
    auto entry = withLayer(entryJSON(target), shiftLayer, action);
    if (!entry) {
        return {};
    }
    // Dereferencing relies on withLayer() giving an object whenever it gives anything.
    return mappingEntryWarnings(target.control, *mappingEntryFromJSON(*entry), controls_);
}

std::expected<void, std::string> MappingDocument::setAction(std::size_t row, bool shiftLayer,
                                                            const MappingAction& action) {
    auto text = edited(row, shiftLayer, action);
    if (!text) {
        return std::unexpected(text.error());
    }
    // An edit that leaves the text the same adds no undo step and keeps the redo steps.
    if (*text == text_) {
        return {};
    }
    undo_.push_back(std::exchange(text_, std::move(*text)));
    // The texts to redo were made without this edit, so going to one would lose it.
    redo_.clear();
    rebuild();
    return {};
}

void MappingDocument::undo() {
    if (canUndo()) {
        // After texts A, B and C, one undo puts C on redo_ and B in text_, leaving A on undo_. The
        // moved-from last element is popped afterwards.
        redo_.push_back(std::exchange(text_, std::move(undo_.back())));
        undo_.pop_back();
        rebuild();
    }
}

void MappingDocument::redo() {
    if (canRedo()) {
        // Mirrors undo(), so the two can alternate without losing a text.
        undo_.push_back(std::exchange(text_, std::move(redo_.back())));
        redo_.pop_back();
        rebuild();
    }
}

bool MappingDocument::changedOnDisk() const {
    auto now = readFileText(path_);
    // Compares contents, not times. A file that cannot be read, such as a deleted one, counts as
    // changed.
    return !now || *now != diskText_;
}

std::expected<void, MappingDocument::SaveError>
MappingDocument::save(const std::string& backupFolder, bool overwriteChanges) {
    if (readOnly()) {
        return std::unexpected(SaveError{SaveProblem::readOnly, *loadError_});
    }
    if (!overwriteChanges && changedOnDisk()) {
        return std::unexpected(SaveError{SaveProblem::changedOnDisk, changedOnDiskText});
    }
    if (auto saved = saveMappingFile(path_, text_, backupFolder); !saved) {
        return std::unexpected(SaveError{SaveProblem::failed, saved.error()});
    }
    // Updated only after a successful write, so a failed save does not hide a change on disk from
    // the next one.
    diskText_ = text_;
    return {};
}

std::expected<void, MappingDocument::SaveError>
MappingDocument::saveAs(const std::string& path, const std::string& backupFolder) {
    if (readOnly()) {
        return std::unexpected(SaveError{SaveProblem::readOnly, *loadError_});
    }
    // changedOnDisk() plays no part here, as it looks at path_, which is still the old file.
    if (auto saved = saveMappingFile(path, text_, backupFolder); !saved) {
        return std::unexpected(SaveError{SaveProblem::failed, saved.error()});
    }
    // From here on save() writes to the new file; after a failure the document stays with the old
    // one.
    path_ = path;
    diskText_ = text_;
    return {};
}

} // namespace ostrel
