/*
 * Runs a listening on the Touch and collects the pressed controls in a table from which a profile
 * entry can be copied. TouchLearn's callbacks post to the main thread queue, where add() appends
 * to notes_ and the table together, so a row number is also an index into notes_. Selecting a row
 * fills in the entry name, and row and name together decide whether copying is enabled. Each start
 * and stop of a listening moves generation_ on, which tells notes still queued from an earlier one
 * apart.
 */
#include "app/qt/LearnWindow.h"

#include "app/qt/TaskQueues.h"
#include "config/PortRole.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// columnCount stays last so that it equals the number of columns, 4. The header labels set in the
// constructor follow this order.
enum Column { controlColumn, portColumn, channelColumn, noteColumn, columnCount };

// Note 10 reads "10 (0x0A)": the hex part is padded with a zero to two digits.
QString noteText(int note) {
    // As the learn tool prints it: decimal, then two upper-case hex digits.
    return QString("%1 (0x%2)").arg(note).arg(QString::number(note, 16).toUpper(), 2, QChar('0'));
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Without the editable flag a cell can't be changed by hand, so the table keeps showing what
    // notes_ holds.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// The name is left out of the comparison: the same note on another channel or port is another
// control.
bool sameControl(const LearnedNote& a, const LearnedNote& b) {
    return a.role == b.role && a.channel == b.channel && a.note == b.note;
}

} // namespace

LearnWindow::LearnWindow(std::optional<std::string> rootPath,
                         std::function<void(const std::string&)> log)
    : rootPath_(std::move(rootPath)), log_(std::move(log)),
      main_(std::make_shared<MainThreadQueue>()) {
    setWindowTitle("Learn Controls");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);

    status_ = new QLabel(stoppedText);
    status_->setObjectName("learnStatus");
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for a refusal, which names the lock's path, without the window changing size.
    status_->setMinimumHeight(3 * status_->fontMetrics().lineSpacing());
    stack->addWidget(status_);

    table_ = new QTableWidget(0, columnCount);
    table_->setObjectName("learnedControls");
    table_->setHorizontalHeaderLabels({"Control", "Port", "Channel", "Note"});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(controlColumn, QHeaderView::Stretch);
    table_->setMinimumSize(600, 240);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    stack->addWidget(table_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel("Entry name:"));
    entryName_ = new QLineEdit;
    entryName_->setObjectName("entryName");
    entryName_->setPlaceholderText("name in the profile");
    // The handler uses copy_, which is created just below; nothing changes the text before then.
    connect(entryName_, &QLineEdit::textChanged, this,
            [this] { copy_->setEnabled(selectedSnippet().has_value()); });
    row->addWidget(entryName_, 1);
    copy_ = new QPushButton("Copy Profile Snippet");
    copy_->setObjectName("copySnippet");
    copy_->setEnabled(false);
    connect(copy_, &QPushButton::clicked, this, [this] { copySnippet(); });
    row->addWidget(copy_);
    listenButton_ = new QPushButton("Listen");
    listenButton_->setObjectName("listen");
    connect(listenButton_, &QPushButton::clicked, this, [this] {
        if (listening()) {
            stopListening(stoppedText);
        } else {
            listen();
        }
    });
    row->addWidget(listenButton_);
    stack->addLayout(row);
}

// The child widgets still exist here, as the QWidget base deletes them after this body, so
// stopListening may still set their texts.
LearnWindow::~LearnWindow() {
    stopListening(stoppedText);
}

void LearnWindow::listen() {
    if (listening()) {
        return;
    }
    const int generation = ++generation_;
    auto learn = TouchLearn::create(std::nullopt, rootPath_, std::nullopt);
    // Both come on the learn queue; what they carry is shown on the main thread, and only while
    // this window and this listening last.
    learn->log = [main = main_, self = QPointer<LearnWindow>(this)](const std::string& line) {
        main->post([self, line] {
            // Only the window is checked, so lines queued while a listening ends are still logged.
            if (self) {
                self->log_(line);
            }
        });
    };
    learn->onNote = [main = main_, self = QPointer<LearnWindow>(this),
                     generation](const LearnedNote& note) {
        main->post([self, generation, note] {
            if (self && self->generation_ == generation) {
                self->add(note);
            }
        });
    };
    // learn_ is set only after a successful start, so after a refusal listening() stays false and
    // the button still offers to listen.
    if (auto started = learn->start(); !started) {
        learn->stop();
        status_->setText(QString::fromStdString(started.error().description()));
        return;
    }
    learn_ = std::move(learn);
    status_->setText(listeningText);
    listenButton_->setText("Stop Listening");
}

void LearnWindow::stopListening(const std::string& reason) {
    // Leaving early also keeps a refusal on display when the window is closed without listening.
    if (!listening()) {
        return;
    }
    // A note queued under generation 1 finds 2 here and is dropped, even if it runs after the
    // stop.
    ++generation_;
    learn_->stop();
    learn_.reset();
    status_->setText(QString::fromStdString(reason));
    listenButton_->setText("Listen");
}

std::optional<std::string> LearnWindow::selectedSnippet() const {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    // Spaces around the name are cut, so a name of spaces only counts as none.
    const std::string name = entryName_->text().trimmed().toStdString();
    if (selected.isEmpty() || name.empty()) {
        return std::nullopt;
    }
    // Whole rows are selected, one at a time, so any selected item gives the row.
    return profileSnippet(name, notes_.at(static_cast<std::size_t>(selected.front()->row())));
}

void LearnWindow::closeEvent(QCloseEvent* event) {
    stopListening(stoppedText);
    event->accept();
}

void LearnWindow::add(const LearnedNote& note) {
    auto known = std::ranges::find_if(
        notes_, [&](const LearnedNote& listed) { return sameControl(listed, note); });
    // A control pressed again is not listed twice; it is selected, as a new one is.
    int row = static_cast<int>(known - notes_.begin());
    // For an unknown control row equals the old size: with three listed it is 3, the index
    // push_back fills. It is taken beforehand because push_back may invalidate known.
    if (known == notes_.end()) {
        notes_.push_back(note);
        table_->insertRow(row);
        QTableWidgetItem* control =
            cell(note.name ? QString::fromStdString(*note.name) : QString("not in the profile"));
        if (!note.name) {
            QFont font = control->font();
            font.setItalic(true);
            control->setFont(font);
            control->setForeground(palette().placeholderText());
        }
        table_->setItem(row, controlColumn, control);
        table_->setItem(row, portColumn, cell(QString::fromUtf8(label(note.role))));
        // Channels are held from 0 and shown from 1, so channel 0 reads "1".
        table_->setItem(row, channelColumn, cell(QString::number(note.channel + 1)));
        table_->setItem(row, noteColumn, cell(noteText(note.note)));
    }
    // This can run selectionChanged at once, which reads notes_ at this row, so the note must
    // already be stored.
    table_->selectRow(row);
    table_->scrollToItem(table_->item(row, controlColumn));
}

void LearnWindow::selectionChanged() {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (!selected.isEmpty()) {
        const LearnedNote& note = notes_.at(static_cast<std::size_t>(selected.front()->row()));
        // A new control waits for the name the user gives it.
        entryName_->setText(note.name ? QString::fromStdString(*note.name) : QString());
    }
    // Needed besides the textChanged handler, which stays silent when the text is the same, as
    // when moving between two unnamed controls with the field empty, or when the selection is
    // cleared.
    copy_->setEnabled(selectedSnippet().has_value());
}

void LearnWindow::copySnippet() {
    // Asked again at the click, so without a row or a name the clipboard keeps its content.
    if (auto snippet = selectedSnippet()) {
        QApplication::clipboard()->setText(QString::fromStdString(*snippet));
    }
}

} // namespace ostrel
