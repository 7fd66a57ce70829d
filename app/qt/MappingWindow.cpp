/*
 * Edits one mapping document through a table of its rows and two action editors, one for each
 * layer of the selected row. Choices stay in the editors until apply() writes them into
 * `document_`; refresh() then rebuilds the table and the editors from it, as it does after undo
 * and redo. open() replaces the whole document and is shared by choosing, reloading and saving
 * under another path. A file watcher leads to a reload or, when there are unsaved edits, to a
 * banner that asks. Bytes from the touch ports select the row of the control that was played.
 */
#include "app/qt/MappingWindow.h"

#include "app/MappingFileSave.h"
#include "app/qt/MappingActionEditor.h"
#include "platform/PrivateFiles.h"

#include <QAction>
#include <QActionGroup>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace ostrel {

namespace {

// Column numbers of the table. columnCount must stay last, since the table is created with that
// many columns, and the header labels must follow the same order.
enum Column { controlColumn, kindColumn, doesColumn, shiftColumn, warningColumn, columnCount };

QString kindText(MappingRow::Kind kind) {
    switch (kind) {
    case MappingRow::Kind::button:
        return "button";
    case MappingRow::Kind::spare:
        return "spare";
    case MappingRow::Kind::pad:
        return "pad";
    case MappingRow::Kind::qlink:
        return "Q-Link";
    case MappingRow::Kind::wheel:
        return "wheel";
    }
    return {};
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Leaves out Qt::ItemIsEditable, so a double click cannot change the text behind the document's
// back. The table owns the item once it is set.
QTableWidgetItem* cell(const QString& value) {
    auto* item = new QTableWidgetItem(value);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QString joined(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << text(line);
    }
    return list.join('\n');
}

} // namespace

// `document_` is opened from `paths_`, so `paths_` must be declared before it in the class. Each
// port role has its own parser, which keeps the bytes of one port out of the other's messages.
MappingWindow::MappingWindow(RepoPaths paths, MappingFolder folder, Hooks hooks)
    : paths_(std::move(paths)), folder_(std::move(folder)), hooks_(std::move(hooks)),
      document_(MappingDocument::open(paths_)), parsers_{{PortRole::Public, {}},
                                                         {PortRole::Private, {}}} {
    setWindowTitle("Mapping");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 8, 16, 16);
    stack->setSpacing(10);

    auto* menus = new QMenuBar;
    QMenu* file = menus->addMenu("Mapping");
    choices_ = file->addMenu("Use Mapping");
    choices_->setObjectName("mappingChoices");
    // Filled as it opens, so the menu shows the mappings in the folder at that moment.
    connect(choices_, &QMenu::aboutToShow, this, [this] { fillChoices(); });
    save_ = file->addAction("Save", this, [this] { save(); });
    save_->setObjectName("saveMapping");
    save_->setShortcut(QKeySequence::Save);
    saveAs_ = file->addAction("Save As\u2026", this, [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(
            this, "Save As", "New mapping's file name:", QLineEdit::Normal, "my-mapping.json", &ok);
        if (ok) {
            saveAs(name.trimmed().toStdString());
        }
    });
    saveAs_->setObjectName("saveMappingAs");
    QAction* reload = file->addAction("Reload from Disk", this, [this] { reloadFromDisk(); });
    reload->setObjectName("reloadMapping");
    QMenu* edit = menus->addMenu("Edit");
    // The document does not tell the window of changes, so whatever alters it must call refresh()
    // afterwards. That also drops choices in the editors that were not applied.
    undo_ = edit->addAction("Undo", this, [this] {
        document_.undo();
        refresh();
    });
    undo_->setObjectName("undoMapping");
    undo_->setShortcut(QKeySequence::Undo);
    redo_ = edit->addAction("Redo", this, [this] {
        document_.redo();
        refresh();
    });
    redo_->setObjectName("redoMapping");
    redo_->setShortcut(QKeySequence::Redo);
    stack->setMenuBar(menus);

    status_ = new QLabel;
    status_->setObjectName("mappingStatus");
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    stack->addWidget(status_);

    diskBanner_ = new QWidget;
    diskBanner_->setObjectName("diskChanged");
    auto* banner = new QHBoxLayout(diskBanner_);
    banner->setContentsMargins(0, 0, 0, 0);
    auto* bannerText = new QLabel(MappingDocument::changedOnDiskText);
    bannerText->setStyleSheet("color: #b35c00");
    banner->addWidget(bannerText, 1);
    auto* reloadButton = new QPushButton("Reload");
    reloadButton->setObjectName("diskReload");
    connect(reloadButton, &QPushButton::clicked, this, [this] { reloadFromDisk(); });
    banner->addWidget(reloadButton);
    auto* keep = new QPushButton("Keep My Edits");
    keep->setObjectName("diskKeep");
    connect(keep, &QPushButton::clicked, this, [this] {
        // Stands as the permission that save() hands to the document. It ends with the next
        // successful save or when a document is opened.
        overwriteAsked_ = true;
        diskBanner_->hide();
        setStatus("The edits are kept; Save will replace the file changed on disk.");
    });
    banner->addWidget(keep);
    diskBanner_->hide();
    stack->addWidget(diskBanner_);

    auto* split = new QSplitter;
    table_ = new QTableWidget(0, columnCount);
    table_->setObjectName("mappingTable");
    table_->setHorizontalHeaderLabels({"Control", "Kind", "Does", "With SHIFT", "Warning"});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    table_->horizontalHeader()->setSectionResizeMode(warningColumn, QHeaderView::Stretch);
    table_->setMinimumSize(620, 420);
    // Connected while the table is empty. The rows come later, from refresh(), which blocks this
    // signal while it fills them.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { showSelected(); });
    split->addWidget(table_);

    auto* editor = new QWidget;
    auto* editorStack = new QVBoxLayout(editor);
    editorStack->setContentsMargins(12, 0, 0, 0);
    entryTitle_ = new QLabel;
    entryTitle_->setObjectName("entryTitle");
    QFont bold = entryTitle_->font();
    bold.setBold(true);
    entryTitle_->setFont(bold);
    editorStack->addWidget(entryTitle_);
    editorStack->addWidget(new QLabel("Does:"));
    // The editor calls back while it is being constructed, when `does_` and `withShift_` are not
    // both set. editorChanged() returns early then because no row is selected, so the table must
    // exist before the editors and must still be empty.
    does_ = new MappingActionEditor("does", [this] { editorChanged(); });
    editorStack->addWidget(does_, 1);
    editorStack->addWidget(new QLabel("With SHIFT held:"));
    withShift_ = new MappingActionEditor("withShift", [this] { editorChanged(); });
    editorStack->addWidget(withShift_, 1);
    apply_ = new QPushButton("Apply");
    apply_->setObjectName("applyEntry");
    connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
    editorStack->addWidget(apply_, 0, Qt::AlignRight);
    editor->setMinimumWidth(320);
    split->addWidget(editor);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    stack->addWidget(split, 1);

    // Opens large enough to show the editor's lists and the warnings whole (at their minimum sizes
    // the macro's steps show two lines); the screen bounds it.
    QSize opening(1320, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        opening = opening.boundedTo(screen->availableGeometry().size());
    }
    resize(opening);

    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { diskChanged(); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { diskChanged(); });
    // Last, because it uses the watcher, the editors, the table and the menu actions made above.
    opened();
}

// Replaces the document without asking, and its unsaved edits go with it. Callers that must not
// lose them check modified() first, as choose() and diskChanged() do. The path is copied before
// the document is replaced, so a path belonging to the old document works too.
void MappingWindow::open(const std::string& path) {
    paths_.mapping = path;
    document_ = MappingDocument::open(paths_);
    opened();
}

void MappingWindow::opened() {
    const std::string& path = document_.path();
    overwriteAsked_ = false;
    diskBanner_->hide();
    // Qt prints a warning when removePaths() is given an empty list, hence the checks.
    if (!watcher_->files().isEmpty()) {
        watcher_->removePaths(watcher_->files());
    }
    if (!watcher_->directories().isEmpty()) {
        watcher_->removePaths(watcher_->directories());
    }
    // The folder too: a save by rename replaces the file the watch was on.
    watcher_->addPath(text(path));
    watcher_->addPath(text(std::filesystem::path(path).parent_path().string()));
    // The control names must be in the lists before refresh() presents a row: present() looks its
    // control up there and would otherwise treat it as typed text.
    does_->setPanelControls(document_.panelControls());
    withShift_->setPanelControls(document_.panelControls());
    setWindowTitle("Mapping \u2014 " + text(std::filesystem::path(path).filename().string()));
    // Relies on a read-only document having a load error to show.
    setStatus(document_.readOnly() ? "Read-only: " + *document_.loadError() : findingText);
    refresh();
}

void MappingWindow::refresh() {
    // Taken before the rebuild and restored by number, so the same row stays selected after an
    // edit or an undo.
    const std::optional<std::size_t> selected = selectedRow();
    const auto& rows = document_.rows();
    {
        // Without this, selecting the row during the rebuild would call showSelected() before the
        // rest of the table and its buttons are up to date. It is called once at the end instead.
        const QSignalBlocker blocker(table_);
        table_->setRowCount(static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = static_cast<int>(i);
            table_->setItem(row, controlColumn, cell(text(rows[i].control)));
            table_->setItem(row, kindColumn,
                            cell(rows[i].inProfile
                                     ? kindText(rows[i].kind)
                                     : kindText(rows[i].kind) + ", not in the profile"));
            table_->setItem(row, doesColumn, cell(text(rows[i].does)));
            table_->setItem(row, shiftColumn, cell(text(rows[i].doesWithShift)));
            QTableWidgetItem* warning = cell(joined(rows[i].warnings));
            warning->setForeground(QColor(0xb3, 0x5c, 0x00));
            // Rows do not wrap, so several warnings would be cut off in the cell; the tooltip
            // shows them whole.
            warning->setToolTip(warning->text());
            table_->setItem(row, warningColumn, warning);
        }
        // A newly opened document can have fewer rows than the one before; a row past its end is
        // not selected again.
        if (selected && *selected < rows.size()) {
            table_->selectRow(static_cast<int>(*selected));
        }
    }
    table_->resizeColumnToContents(controlColumn);
    table_->resizeColumnToContents(kindColumn);
    table_->resizeColumnToContents(doesColumn);
    table_->resizeColumnToContents(shiftColumn);
    const bool editable = !document_.readOnly();
    save_->setEnabled(editable);
    saveAs_->setEnabled(editable);
    undo_->setEnabled(document_.canUndo());
    redo_->setEnabled(document_.canRedo());
    showSelected();
}

std::optional<std::size_t> MappingWindow::selectedRow() const {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // The table selects single whole rows, so the first selected cell stands for them all.
    return static_cast<std::size_t>(selected.front()->row());
}

void MappingWindow::showSelected() {
    const auto row = selectedRow();
    if (!row || *row >= document_.rows().size() || document_.readOnly()) {
        entryTitle_->setText(document_.readOnly() ? "Read-only" : "Select a control");
        // No usable kinds disables the editor. Its warnings and the Apply button are cleared here
        // because editorChanged() does nothing without a row or with a read-only document.
        does_->present({}, {});
        withShift_->present({}, {});
        does_->setWarnings({});
        withShift_->setWarnings({});
        apply_->setEnabled(false);
        return;
    }
    const MappingRow& shown = document_.rows()[*row];
    entryTitle_->setText(text(shown.control));
    does_->present(shown.action, document_.usableKinds(*row, false));
    withShift_->present(shown.shiftAction, document_.usableKinds(*row, true));
    // present() keeps its editor silent, so the warnings and Apply are worked out once, after both
    // layers are in place.
    editorChanged();
}

// Runs for a change in either editor and checks both layers again. Nothing is written to the
// document: the warnings are those the chosen actions would have. Apply is enabled when at least
// one layer differs from the stored row, so changing a choice back disables it again.
void MappingWindow::editorChanged() {
    const auto row = selectedRow();
    if (!row || document_.readOnly()) {
        return;
    }
    does_->setWarnings(document_.warningsWith(*row, false, does_->action()));
    withShift_->setWarnings(document_.warningsWith(*row, true, withShift_->action()));
    const MappingRow& shown = document_.rows()[*row];
    apply_->setEnabled(does_->action() != shown.action ||
                       withShift_->action() != shown.shiftAction);
}

void MappingWindow::apply() {
    const auto row = selectedRow();
    if (!row) {
        return;
    }
    // A copy, so the second layer is still compared with the row as it was before the first
    // layer's edit.
    const MappingRow before = document_.rows()[*row];
    // Each layer is its own edit, so Undo takes them back one by one.
    for (auto [shift, editor] : {std::pair{false, does_}, std::pair{true, withShift_}}) {
        const MappingAction chosen = editor->action();
        if (chosen == (shift ? before.shiftAction : before.action)) {
            // An unchanged layer is skipped, so it adds no undo step of its own.
            continue;
        }
        if (auto applied = document_.setAction(*row, shift, chosen); !applied) {
            // A refused layer does not stop the other one. refresh() then shows the stored action
            // again in place of the refused choice; if both are refused, the second message stays.
            setStatus(applied.error());
        }
    }
    refresh();
}

bool MappingWindow::save() {
    const std::string name = std::filesystem::path(document_.path()).filename().string();
    // The folder decides where a mapping of this name may be written. If that is the path already
    // open, the file is saved in place below.
    if (const std::string path = folder_.savePathFor(name); path != document_.path()) {
        // One that came with an installed Ostrel, which stays as it is: the edits are the user's
        // own copy of it, in use from now on under the same name.
        return saveTo(path, name, "Saved as your own copy: ");
    }
    // When the file was changed on disk and the user has not asked to replace it, the save fails
    // with changedOnDisk and the banner appears. Keep My Edits sets `overwriteAsked_`, and the
    // next save passes it on.
    auto saved = document_.save(mappingBackupFolder(), overwriteAsked_);
    if (!saved) {
        if (saved.error().problem == MappingDocument::SaveProblem::changedOnDisk) {
            diskBanner_->show();
        }
        setStatus("Not saved: " + saved.error().message);
        return false;
    }
    // The permission covered this one save; a later change on disk must be asked about again.
    overwriteAsked_ = false;
    diskBanner_->hide();
    setStatus("Saved " + document_.path());
    if (hooks_.saved) {
        hooks_.saved(document_.path());
    }
    return true;
}

bool MappingWindow::saveAs(const std::string& name) {
    if (!MappingFolder::isMappingName(name)) {
        setStatus("Not saved: a mapping's name is a file name ending in .json");
        return false;
    }
    // An existing name is refused here, so Save As does not replace another mapping.
    if (std::ranges::count(folder_.names(), name) > 0) {
        setStatus("Not saved: " + name + " already exists");
        return false;
    }
    return saveTo(folder_.savePathFor(name), name, "Saved ");
}

// Shared by Save As and by the first save of a mapping that gets its own copy. On failure the
// current document stays open with its edits. On success the window moves to the new file and
// reports it as the mapping chosen, not through the `saved` hook.
bool MappingWindow::saveTo(const std::string& path, const std::string& name,
                           const std::string& saidAs) {
    // The folder may not exist before the first mapping is written to it.
    makePrivateFolders(std::filesystem::path(path).parent_path());
    if (auto saved = document_.saveAs(path, mappingBackupFolder()); !saved) {
        setStatus("Not saved: " + saved.error().message);
        return false;
    }
    open(path);
    // After open(), which sets a status line of its own and would overwrite this one.
    setStatus(saidAs + path);
    if (hooks_.chosen) {
        hooks_.chosen(name);
    }
    return true;
}

// Refuses while there are unsaved edits and leaves the current mapping in place. Choices still in
// the editors are not part of the document, so they do not hold the switch back.
bool MappingWindow::choose(const std::string& name) {
    if (document_.modified()) {
        setStatus(unsavedChoiceText);
        return false;
    }
    open(folder_.pathFor(name));
    if (hooks_.chosen) {
        hooks_.chosen(name);
    }
    return true;
}

void MappingWindow::reloadFromDisk() {
    open(document_.path());
}

void MappingWindow::fillChoices() {
    choices_->clear();
    auto* group = new QActionGroup(choices_);
    const std::string current = std::filesystem::path(document_.path()).filename().string();
    for (const std::string& name : folder_.names()) {
        // `name` is captured by value because the loop variable is gone when the entry is clicked.
        // If choose() refuses, the tick may sit on the wrong entry until the menu is filled again
        // at its next opening.
        QAction* item = choices_->addAction(text(name), this, [this, name] { choose(name); });
        item->setCheckable(true);
        item->setChecked(name == current);
        group->addAction(item);
    }
}

// Both watches end here. The folder watch also fires for other files, so the document is asked
// whether its own file differs.
void MappingWindow::diskChanged() {
    // A watch on a file that was replaced ends; it is set again on the new one.
    if (!watcher_->files().contains(text(document_.path()))) {
        // If the file is missing at this moment, adding it fails and the next change in the folder
        // tries again.
        watcher_->addPath(text(document_.path()));
    }
    if (document_.readOnly() || !document_.changedOnDisk()) {
        return;
    }
    if (document_.modified()) {
        // The edits and the file now disagree, so nothing is replaced until the user picks Reload
        // or Keep My Edits.
        diskBanner_->show();
    } else {
        reloadFromDisk(); // nothing held that a reload would lose
        // Set after the reload, whose open() writes its own status.
        setStatus("Read again: the mapping file was changed on disk.");
    }
}

// A packet may complete several messages or none, and the parser carries its state over to the
// next packet. A message that matches no row is ignored; when several match, the last one stays
// selected. Selecting another row presents it in the editors, replacing choices not yet applied.
// It works on widgets, so it must be called on the GUI thread.
void MappingWindow::touchPacket(PortRole role, const Bytes& bytes) {
    for (const RawMessage& message : parsers_[role].feed(bytes)) {
        if (auto row = rowPlayed(document_.rows(), message)) {
            table_->selectRow(static_cast<int>(*row));
            table_->scrollToItem(table_->item(static_cast<int>(*row), controlColumn));
        }
    }
}

// One line shared by all the messages: the latest replaces the one before, so a result must be set
// after any call that sets a status itself.
void MappingWindow::setStatus(const std::string& line) {
    status_->setText(text(line));
}

} // namespace ostrel
