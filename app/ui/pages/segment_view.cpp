#include "ui/pages/segment_view.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "core/base/text.h"
#include "ui/page_widgets.h"
#include "ui/pages/segment_model.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

// Editors of the cells: a speaker list for the speaker column, line editors elsewhere; the
// text editor is remembered so that a split can cut at its cursor.
class SegmentDelegate : public QStyledItemDelegate {
public:
    SegmentDelegate(SegmentView& view, const content::TranscriptDocument& document,
                    const Translator& translator)
        : QStyledItemDelegate(&view), view_(view), document_(document), tr_(translator) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.column() == SegmentModel::ColumnSpeaker) {
            auto* box = new QComboBox(parent);
            box->setObjectName(QStringLiteral("cb_cell_speaker"));
            set_accessible(box, tr_.t(QStringLiteral("segment_speaker")));
            box->addItem(tr_.t(QStringLiteral("speaker_none")), QString());
            for (const std::string& identity : content::speakers_in(document_.segments())) {
                box->addItem(q(content::shown_speaker(identity, document_.speaker_names())),
                             q(identity));
            }
            return box;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setObjectName(index.column() == SegmentModel::ColumnText
                                    ? QStringLiteral("in_cell_text")
                                    : QStringLiteral("in_cell_time"));
            set_accessible(line,
                           index.model()->headerData(index.column(), Qt::Horizontal).toString());
            if (index.column() == SegmentModel::ColumnText) {
                view_.editor_opened(line, index.row());
            }
        }
        return editor;
    }

    // The text as usual, then the find bar's matches in it marked over the letters.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QVariantList spans = index.data(SegmentModel::MatchSpansRole).toList();
        if (spans.isEmpty()) {
            return;
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QFontMetrics metrics(item.font);
        const QString shown = item.text;
        QColor mark(QStringLiteral("#ffd84d"));
        mark.setAlpha(110);
        painter->save();
        painter->setClipRect(text_rect);
        for (const QVariant& span : spans) {
            const QPoint at = span.toPoint();
            const int left =
                text_rect.left() + margin + metrics.horizontalAdvance(shown.left(at.x()));
            const int width = metrics.horizontalAdvance(shown.mid(at.x(), at.y()));
            painter->fillRect(QRect(left, text_rect.top() + 2, width, text_rect.height() - 4),
                              mark);
        }
        painter->restore();
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            const int at = box->findData(index.data(Qt::EditRole).toString());
            box->setCurrentIndex(std::max(0, at));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, box->currentData(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    SegmentView& view_;
    const content::TranscriptDocument& document_;
    const Translator& tr_;
};

// The table, able to say whether a cell editor is open.
class SegmentTable : public QTableView {
public:
    bool editing() const { return state() == EditingState; }
};

namespace {

// The row commands' keys, taken by the table and named in the buttons' tool tips.
const QKeySequence kSplitKeys(Qt::CTRL | Qt::Key_B);
const QKeySequence kMergeKeys(Qt::CTRL | Qt::Key_J);
const QKeySequence kInsertKeys(Qt::ALT | Qt::Key_Insert);
const QKeySequence kDeleteKeys(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete);

QPushButton* command_button(const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

SegmentView::SegmentView(content::TranscriptDocument& document, const Translator& translator,
                         QWidget* parent)
    : QWidget(parent), document_(document), tr_(translator) {
    setObjectName(QStringLiteral("segment_view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* commands = new QHBoxLayout;
    btn_split_ = command_button("btn_split_segment");
    btn_merge_ = command_button("btn_merge_segment");
    btn_insert_ = command_button("btn_insert_segment");
    btn_delete_ = command_button("btn_delete_segment");
    lbl_row_speaker_ = new QLabel;
    cb_row_speaker_ = new QComboBox;
    cb_row_speaker_->setObjectName(QStringLiteral("cb_row_speaker"));
    // A speaker's whole name stays readable: the list is as wide as its longest name.
    cb_row_speaker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cb_row_speaker_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    btn_set_speaker_ = command_button("btn_set_rows_speaker");
    for (QPushButton* button :
         {btn_split_, btn_merge_, btn_insert_, btn_delete_, btn_set_speaker_}) {
        button->setStyleSheet(style::secondary_button_style());
    }
    // The row commands, and the speaker for selected rows on a row of its own, so that long
    // names and the longer translations of the commands fit.
    for (QPushButton* button : {btn_split_, btn_merge_, btn_insert_, btn_delete_}) {
        commands->addWidget(button);
    }
    commands->addStretch(1);
    column->addLayout(commands);
    auto* speaker_row = new QHBoxLayout;
    speaker_row->addWidget(lbl_row_speaker_);
    speaker_row->addWidget(cb_row_speaker_);
    speaker_row->addWidget(btn_set_speaker_);
    speaker_row->addStretch(1);
    column->addLayout(speaker_row);

    model_ = new SegmentModel(document_, tr_, this);
    table_ = new SegmentTable;
    table_->setObjectName(QStringLiteral("tbl_segments"));
    table_->setModel(model_);
    table_->setItemDelegate(new SegmentDelegate(*this, document_, tr_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->setAlternatingRowColors(true);
    table_->setStyleSheet(style::segment_table_style());
    // Fixed row heights keep a 10,000-row table from measuring every row.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(SegmentModel::ColumnStart, QHeaderView::Interactive);
    header->setSectionResizeMode(SegmentModel::ColumnEnd, QHeaderView::Interactive);
    header->setSectionResizeMode(SegmentModel::ColumnSpeaker, QHeaderView::Interactive);
    header->setSectionResizeMode(SegmentModel::ColumnText, QHeaderView::Stretch);
    header->resizeSection(SegmentModel::ColumnStart, 118);
    header->resizeSection(SegmentModel::ColumnEnd, 118);
    header->resizeSection(SegmentModel::ColumnSpeaker, 130);
    table_->installEventFilter(this);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                emit currentRowChanged(current.isValid() ? current.row() : -1);
            });
    column->addWidget(table_, 1);

    connect(btn_split_, &QPushButton::clicked, this, [this] { split_at_cursor(); });
    connect(btn_merge_, &QPushButton::clicked, this, [this] { merge_with_next(); });
    connect(btn_insert_, &QPushButton::clicked, this, [this] { insert_after(); });
    connect(btn_delete_, &QPushButton::clicked, this, [this] { delete_selected(); });
    connect(cb_row_speaker_, &QComboBox::activated, this,
            [this] { chosen_speaker_ = cb_row_speaker_->currentData().toString(); });
    connect(btn_set_speaker_, &QPushButton::clicked, this, [this] {
        set_speaker_for_selection(cb_row_speaker_->currentData().toString().toStdString());
    });
    // The row keys work wherever the focus is inside the rows, the open cell editor included.
    const auto row_key = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    row_key(kSplitKeys, [this] { split_at_cursor(); });
    row_key(kMergeKeys, [this] { merge_with_next(); });
    row_key(kInsertKeys, [this] { insert_after(); });
    row_key(kDeleteKeys, [this] { delete_selected(); });
    connect(&document_, &content::TranscriptDocument::speakersChanged, this,
            [this] { refresh_speakers(); });
    connect(&document_, &content::TranscriptDocument::documentReset, this,
            [this] { refresh_speakers(); });
    retranslate();
}

SegmentView::~SegmentView() = default;

void SegmentView::retranslate() {
    btn_split_->setText(tr_.t(QStringLiteral("segment_split")));
    btn_merge_->setText(tr_.t(QStringLiteral("segment_merge")));
    btn_insert_->setText(tr_.t(QStringLiteral("segment_insert")));
    btn_delete_->setText(tr_.t(QStringLiteral("segment_delete")));
    btn_set_speaker_->setText(tr_.t(QStringLiteral("segment_set_speaker")));
    lbl_row_speaker_->setText(tr_.t(QStringLiteral("segment_speaker")));
    btn_split_->setToolTip(shortcut_text(kSplitKeys));
    btn_merge_->setToolTip(shortcut_text(kMergeKeys));
    btn_insert_->setToolTip(shortcut_text(kInsertKeys));
    btn_delete_->setToolTip(shortcut_text(kDeleteKeys));
    set_accessible(cb_row_speaker_, tr_.t(QStringLiteral("segment_speaker")));
    set_accessible(table_, tr_.t(QStringLiteral("segment_rows")));
    model_->retranslate();
    refresh_speakers();
}

int SegmentView::current_row() const {
    const QModelIndex current = table_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

std::vector<std::size_t> SegmentView::selected_rows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    if (rows.empty() && current_row() >= 0) {
        rows.push_back(static_cast<std::size_t>(current_row()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SegmentView::select_row(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        return;
    }
    const int column = std::max(0, table_->currentIndex().column());
    table_->setCurrentIndex(model_->index(row, column));
    table_->selectionModel()->select(
        model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(model_->index(row, column));
}

void SegmentView::show_playing_row(int row) {
    model_->set_playing_row(row);
    if (row >= 0 && !table_->editing()) {
        table_->scrollTo(model_->index(row, SegmentModel::ColumnText));
    }
}

void SegmentView::editor_opened(QLineEdit* editor, int row) {
    text_editor_ = editor;
    text_editor_row_ = row;
    connect(editor, &QLineEdit::textEdited, this,
            [this, row](const QString& text) { emit cellTyping(row, text); });
}

void SegmentView::commit_open_editor() {
    if (text_editor_ && table_->editing()) {
        // Committing closes the editor, which the table deletes later.
        QLineEdit* editor = text_editor_;
        emit table_->itemDelegate()->commitData(editor);
        emit table_->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    text_editor_.clear();
}

std::optional<SegmentView::Typing> SegmentView::typing() const {
    if (!text_editor_ || !table_->editing() || !text_editor_->isModified()) {
        return std::nullopt;
    }
    return Typing{text_editor_row_, text_editor_->text()};
}

void SegmentView::commit_typing() {
    if (text_editor_ && table_->editing()) {
        emit table_->itemDelegate()->commitData(text_editor_);
    }
}

bool SegmentView::split_at_cursor() {
    const int row = current_row();
    if (row < 0) {
        return false;
    }
    if (!text_editor_ || !table_->editing()) {
        const QModelIndex text_cell = model_->index(row, SegmentModel::ColumnText);
        table_->setCurrentIndex(text_cell);
        table_->edit(text_cell);
        return false;
    }
    // The cursor counts UTF-16 units; the document counts code points. The cell shows the
    // trimmed text, so an untouched text is cut counting from the stored text's first
    // non-blank character; a typed text is stored as typed.
    const QString typed = text_editor_->text();
    const auto cursor = static_cast<std::size_t>(
        typed.left(text_editor_->cursorPosition()).toStdU32String().size());
    const std::string stored = document_.segments()[static_cast<std::size_t>(row)].text;
    std::size_t lead = 0;
    if (text::trim(typed.toStdString()) == text::trim(stored)) {
        const std::u32string stored_u32 = text::to_u32(stored);
        while (lead < stored_u32.size() && text::is_space(stored_u32[lead])) {
            ++lead;
        }
    }
    commit_open_editor();
    const std::size_t position = lead + cursor;
    if (!document_.split(static_cast<std::size_t>(row), position)) {
        return false;
    }
    select_row(row + 1);
    return true;
}

bool SegmentView::merge_with_next() {
    commit_open_editor();
    const int row = current_row();
    if (row < 0 || !document_.merge_with_next(static_cast<std::size_t>(row))) {
        return false;
    }
    select_row(row);
    return true;
}

bool SegmentView::insert_after() {
    commit_open_editor();
    const int row = current_row();
    const auto& rows = document_.segments();
    Segment segment;
    std::size_t at = 0;
    if (row >= 0) {
        const Segment& here = rows[static_cast<std::size_t>(row)];
        at = static_cast<std::size_t>(row) + 1;
        segment.start = here.end;
        const double next = at < rows.size() ? rows[at].start : here.end + 1.0;
        segment.end = next > here.end ? next : here.end + 1.0;
        segment.speaker = here.speaker;
    } else {
        at = rows.size();
        segment.start = rows.empty() ? 0.0 : rows.back().end;
        segment.end = segment.start + 1.0;
    }
    if (!document_.insert(at, segment)) {
        return false;
    }
    select_row(static_cast<int>(at));
    const QModelIndex text_cell = model_->index(static_cast<int>(at), SegmentModel::ColumnText);
    table_->setCurrentIndex(text_cell);
    table_->edit(text_cell);
    return true;
}

bool SegmentView::delete_selected() {
    commit_open_editor();
    const std::vector<std::size_t> rows = selected_rows();
    if (rows.empty() || !document_.remove(rows)) {
        return false;
    }
    select_row(std::min(static_cast<int>(rows.front()), model_->rowCount() - 1));
    return true;
}

bool SegmentView::set_speaker_for_selection(const std::string& identity) {
    commit_open_editor();
    return document_.set_speaker(selected_rows(), identity);
}

void SegmentView::refresh_speakers() {
    cb_row_speaker_->clear();
    for (const std::string& identity : content::speakers_in(document_.segments())) {
        cb_row_speaker_->addItem(q(content::shown_speaker(identity, document_.speaker_names())),
                                 q(identity));
    }
    // A new speaker for rows that nobody labelled yet, and none.
    const auto known = content::speakers_in(document_.segments());
    int next = 1;
    while (std::find(known.begin(), known.end(), "Speaker " + std::to_string(next)) !=
           known.end()) {
        ++next;
    }
    const QString fresh = QStringLiteral("Speaker %1").arg(next);
    cb_row_speaker_->addItem(fresh, fresh);
    cb_row_speaker_->addItem(tr_.t(QStringLiteral("speaker_none")), QString());
    // The speaker the user picked stays picked (none included); at first, the first speaker.
    const int again = chosen_speaker_ ? cb_row_speaker_->findData(*chosen_speaker_) : 0;
    cb_row_speaker_->setCurrentIndex(std::max(0, again));
}

bool SegmentView::eventFilter(QObject* watched, QEvent* event) {
    // Delete on rows (not inside an editor) removes them, as in every list of the desktop.
    if (watched == table_ && event->type() == QEvent::KeyPress && !table_->editing()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            delete_selected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace clipwise::ui
