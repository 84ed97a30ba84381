#include "ui/pages/transcript_page.h"

#include <algorithm>

#include <QAbstractUndoItem>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/content/projects.h"
#include "core/content/transcript_editing.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/pages/transcript_player.h"
#include "ui/qt_text.h"
#include "ui/style.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// Keeps the flag up while the program sets the editor text, also when setting throws.
class LoadingGuard {
public:
    explicit LoadingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~LoadingGuard() { flag_ = false; }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    bool& flag_;
};

// The speaker names before and after a speaker edit, as one step of the editor's undo.
class SpeakerNamesUndo : public QAbstractUndoItem {
public:
    SpeakerNamesUndo(TranscriptPage& page, content::SpeakerNames before,
                     content::SpeakerNames after)
        : page_(page), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { page_.apply_speaker_names(before_); }
    void redo() override { page_.apply_speaker_names(after_); }

private:
    TranscriptPage& page_;
    content::SpeakerNames before_;
    content::SpeakerNames after_;
};

}  // namespace

TranscriptPage::TranscriptPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Card card = _card();
    lbl_trans_head = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_trans_head);

    auto* row = new QHBoxLayout;
    in_search = new QLineEdit;
    in_search->setClearButtonEnabled(true);
    btn_save_transcript = new QPushButton;
    btn_save_transcript->setObjectName(QLatin1String(names::secondary));
    row->addWidget(in_search, 1);
    row->addWidget(btn_save_transcript);
    card.layout->addLayout(row);

    auto* speakers = new QHBoxLayout;
    lbl_speakers = new QLabel;
    cb_speakers = new QComboBox;
    btn_rename_speaker = new QPushButton;
    btn_merge_speaker = new QPushButton;
    btn_line_speaker = new QPushButton;
    for (QPushButton* button : {btn_rename_speaker, btn_merge_speaker, btn_line_speaker}) {
        button->setObjectName(QLatin1String(names::secondary));
    }
    speakers->addWidget(lbl_speakers);
    speakers->addWidget(cb_speakers, 1);
    card.layout->addLayout(speakers);
    // The buttons get a row of their own: beside the list their long German and Russian texts
    // left a speaker's name only a few letters.
    auto* speaker_actions = new QHBoxLayout;
    speaker_actions->addWidget(btn_rename_speaker);
    speaker_actions->addWidget(btn_merge_speaker);
    speaker_actions->addWidget(btn_line_speaker);
    speaker_actions->addStretch(1);
    card.layout->addLayout(speaker_actions);

    player = new TranscriptPlayer(host_.translator());
    card.layout->addWidget(player);

    ask_text = [this](const QString& prompt, const QString& initial) {
        return QInputDialog::getText(host_.dialog_parent(), lbl_speakers->text(), prompt,
                                     QLineEdit::Normal, initial);
    };
    ask_item = [this](const QString& prompt, const QStringList& items) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(host_.dialog_parent(), lbl_speakers->text(),
                                                     prompt, items, 0, false, &ok);
        return ok ? chosen : QString();
    };

    txt_transcript = new QPlainTextEdit;
    card.layout->addWidget(txt_transcript, 1);
    layout->addWidget(card.frame, 1);

    connect(txt_transcript, &QPlainTextEdit::textChanged, this, [this] {
        index_stale_ = true;
        _on_transcript_edited();
    });
    connect(in_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { _search_transcript(text); });
    connect(btn_save_transcript, &QPushButton::clicked, this, [this] { _save_transcript_edits(); });
    connect(btn_rename_speaker, &QPushButton::clicked, this, [this] { ask_and_rename(); });
    connect(btn_merge_speaker, &QPushButton::clicked, this, [this] { ask_and_merge(); });
    connect(btn_line_speaker, &QPushButton::clicked, this, [this] { ask_and_set_line_speaker(); });
    connect(player, &TranscriptPlayer::position_changed, this,
            [this](double seconds) { highlight_heard_line(seconds); });
    txt_transcript->installEventFilter(this);
    txt_transcript->viewport()->installEventFilter(this);
}

TranscriptPage::~TranscriptPage() = default;

void TranscriptPage::retranslate() {
    const Translator& tr = host_.translator();
    lbl_trans_head->setText(tr.t(QStringLiteral("transcript_heading")));
    in_search->setPlaceholderText(tr.t(QStringLiteral("search")));
    btn_save_transcript->setText(tr.t(QStringLiteral("save_changes")));
    txt_transcript->setPlaceholderText(tr.t(QStringLiteral("transcript_empty")));
    set_accessible(in_search, tr.t(QStringLiteral("search")));
    set_accessible(txt_transcript, tr.t(QStringLiteral("transcript_heading")));
    txt_transcript->setToolTip(tr.t(QStringLiteral("playback_hint")));
    lbl_speakers->setText(tr.t(QStringLiteral("speakers_heading")));
    btn_rename_speaker->setText(tr.t(QStringLiteral("speaker_rename")));
    btn_merge_speaker->setText(tr.t(QStringLiteral("speaker_merge")));
    btn_line_speaker->setText(tr.t(QStringLiteral("speaker_set_line")));
    set_accessible(cb_speakers, tr.t(QStringLiteral("speakers_heading")));
    player->retranslate();
}

void TranscriptPage::_set_transcript_text(const QString& text) {
    {
        const LoadingGuard guard(loading_);
        txt_transcript->setPlainText(text);
    }
    index_stale_ = true;
    highlighted_line_ = -1;
    txt_transcript->setExtraSelections({});

    // Playback follows the transcript: the file it was made from, or the audio that an online
    // import left for it.
    std::optional<std::filesystem::path> media;
    if (const auto& transcript = host_.current_transcript()) {
        const MediaInput& input = host_.media_input();
        const QString source = QString::fromStdString(transcript->meta.source);
        if (input.path && !source.isEmpty() && input.source == source) {
            media = input.path;
        } else if (transcript->meta.source_type == "file" && !source.isEmpty()) {
            media = platform::to_path(source);
        }
    }
    player->set_source(media);
    refresh_speakers();
}

void TranscriptPage::append_line(const QString& line) {
    const LoadingGuard guard(loading_);
    txt_transcript->appendPlainText(line);
}

void TranscriptPage::_on_transcript_edited() {
    if (loading_ || host_.worker_running(WorkerSlot::Transcription) ||
        !host_.current_transcript()) {
        return;
    }
    host_._mark_dirty();
}

void TranscriptPage::_search_transcript(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    const QTextCursor found = txt_transcript->document()->find(text, 0);
    if (!found.isNull()) {
        txt_transcript->setTextCursor(found);
    }
}

std::vector<Segment> TranscriptPage::_segments_from_editor() const {
    return content::parse_editor_text(txt_transcript->toPlainText().toStdString(), nullptr,
                                      host_.speaker_names());
}

std::optional<Transcript> TranscriptPage::_working_transcript() const {
    const auto& current = host_.current_transcript();
    if (!current) {
        return std::nullopt;
    }
    refresh_line_index();
    if (indexed_segments_.empty()) {
        return current;
    }
    Transcript working;
    working.meta = current->meta;
    working.segments = indexed_segments_;
    return working;
}

void TranscriptPage::refresh_line_index() const {
    if (!index_stale_) {
        return;
    }
    indexed_segments_ = content::parse_editor_text(txt_transcript->toPlainText().toStdString(),
                                                   &indexed_lines_, host_.speaker_names());
    if (const auto& current = host_.current_transcript()) {
        content::keep_recognised_times(indexed_segments_, current->segments);
    }
    index_stale_ = false;
}

void TranscriptPage::_save_transcript_edits() {
    auto& current = host_.current_transcript();
    if (!current) {
        host_._warn(host_.translator().t(QStringLiteral("err_no_transcript")));
        return;
    }
    refresh_line_index();
    if (!indexed_segments_.empty()) {
        content::Project& project = host_._current_project_or_new();
        project.set_transcript(*current);
        project.push_transcript_revision();
        current->segments = indexed_segments_;
        project.set_transcript(*current);
        try {
            content::save_project(project);
        } catch (const std::exception& error) {
            host_._warn(QString::fromStdString(error.what()));
        }
        host_._mark_dirty();
    }
    host_._set_status(host_.translator().t(QStringLiteral("save_changes")) +
                      QStringLiteral(" \u2713"));
}

int TranscriptPage::line_at_time(double seconds) const {
    refresh_line_index();
    // The last segment that has started; segments come in time order.
    const auto after = std::upper_bound(
        indexed_segments_.begin(), indexed_segments_.end(), seconds,
        [](double value, const Segment& segment) { return value < segment.start; });
    if (after == indexed_segments_.begin()) {
        return -1;
    }
    const auto index = static_cast<std::size_t>(after - indexed_segments_.begin() - 1);
    if (seconds > indexed_segments_[index].end) {
        return -1;
    }
    return static_cast<int>(indexed_lines_[index]);
}

bool TranscriptPage::play_from_line(int line) {
    refresh_line_index();
    const auto found =
        std::find(indexed_lines_.begin(), indexed_lines_.end(), static_cast<std::size_t>(line));
    if (found == indexed_lines_.end()) {
        return false;
    }
    const auto index = static_cast<std::size_t>(found - indexed_lines_.begin());
    return player->play_from(indexed_segments_[index].start);
}

void TranscriptPage::highlight_heard_line(double seconds) {
    const int line = line_at_time(seconds);
    if (line == highlighted_line_) {
        return;
    }
    highlighted_line_ = line;
    if (line < 0) {
        txt_transcript->setExtraSelections({});
        return;
    }
    const QTextBlock block = txt_transcript->document()->findBlockByNumber(line);
    QTextEdit::ExtraSelection heard;
    QColor colour(QLatin1String(style::ACCENT_2));
    colour.setAlpha(90);
    heard.format.setBackground(colour);
    heard.format.setProperty(QTextFormat::FullWidthSelection, true);
    heard.cursor = QTextCursor(block);
    txt_transcript->setExtraSelections({heard});

    // Keep the heard line in view without moving the user's cursor.
    const QRect shown = txt_transcript->cursorRect(QTextCursor(block));
    if (shown.top() < 0 || shown.bottom() > txt_transcript->viewport()->height()) {
        txt_transcript->verticalScrollBar()->setValue(std::max(0, block.firstLineNumber() - 2));
    }
}

bool TranscriptPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txt_transcript && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            play_from_line(txt_transcript->textCursor().blockNumber());
            return true;
        }
    }
    if (watched == txt_transcript->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click on a line's times plays from there; a click on its text only edits.
        const auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() == Qt::LeftButton && !txt_transcript->textCursor().hasSelection()) {
            const QTextCursor at = txt_transcript->cursorForPosition(click->position().toPoint());
            const QString line = at.block().text();
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (line.startsWith(QLatin1Char('[')) && close > 0 && at.positionInBlock() <= close) {
                play_from_line(at.blockNumber());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Speakers with names ----------------------------------------------------------------------

void TranscriptPage::refresh_speakers() {
    refresh_line_index();
    const content::SpeakerNames names = host_.speaker_names();
    const QString selected = cb_speakers->currentData().toString();
    cb_speakers->clear();
    for (const std::string& identity : content::speakers_in(indexed_segments_)) {
        const std::string shown = content::shown_speaker(identity, names);
        cb_speakers->addItem(q(shown == identity ? identity : shown + " (" + identity + ")"),
                             q(identity));
    }
    const int again = cb_speakers->findData(selected);
    cb_speakers->setCurrentIndex(again >= 0 ? again : 0);
    const bool any = cb_speakers->count() > 0;
    btn_rename_speaker->setEnabled(any);
    btn_merge_speaker->setEnabled(cb_speakers->count() > 1);
}

void TranscriptPage::apply_speaker_names(const content::SpeakerNames& names) {
    host_._current_project_or_new().speaker_names = names;
    index_stale_ = true;
    host_._mark_dirty();
    // An undo restores the names before it restores the lines; list the speakers once both are
    // back.
    QTimer::singleShot(0, this, [this] { refresh_speakers(); });
}

void TranscriptPage::relabel_lines(
    const std::function<std::optional<std::string>(int, const std::string&)>& label_for,
    const content::SpeakerNames& names_after) {
    const content::SpeakerNames names_before = host_.speaker_names();
    QTextDocument* document = txt_transcript->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const std::string line = block.text().toStdString();
        const auto span = content::find_speaker_label(line, names_before);
        if (!span) {
            continue;
        }
        const std::optional<std::string> label = label_for(block.blockNumber(), span->identity);
        if (!label) {
            continue;
        }
        // Byte offsets of the line to positions in the document.
        const auto position = [&](std::size_t bytes) {
            return block.position() +
                   static_cast<int>(
                       QString::fromUtf8(line.data(), static_cast<qsizetype>(bytes)).size());
        };
        std::size_t end = span->end;
        std::string replacement = *label;
        if (span->identity.empty()) {
            replacement += ": ";  // a line without a label gets one
        } else if (label->empty()) {
            // No speaker any more: the label goes with its colon and the blanks after it.
            end = line.find_first_not_of(' ', span->end + 1);
            end = end == std::string::npos ? line.size() : end;
        }
        if (span->identity.empty() && label->empty()) {
            continue;
        }
        cursor.setPosition(position(span->begin));
        cursor.setPosition(position(end), QTextCursor::KeepAnchor);
        cursor.insertText(q(replacement));
    }
    if (names_after != names_before) {
        document->appendUndoItem(new SpeakerNamesUndo(*this, names_before, names_after));
        apply_speaker_names(names_after);
    }
    cursor.endEditBlock();
    index_stale_ = true;
    refresh_speakers();
}

bool TranscriptPage::rename_speaker(const std::string& identity, const QString& name) {
    refresh_line_index();
    content::SpeakerNames names = host_.speaker_names();
    std::string checked;
    try {
        checked = content::checked_speaker_name(identity, name.toStdString(),
                                                content::speakers_in(indexed_segments_), names);
    } catch (const content::SpeakerNameError& error) {
        host_._warn(q(error.what()));
        return false;
    }
    if (checked == identity) {
        names.erase(identity);
    } else {
        names[identity] = checked;
    }
    relabel_lines(
        [&](int, const std::string& line_identity) -> std::optional<std::string> {
            if (line_identity != identity) {
                return std::nullopt;
            }
            return checked;
        },
        names);
    return true;
}

void TranscriptPage::merge_speakers(const std::string& from, const std::string& into) {
    if (from == into) {
        return;
    }
    content::SpeakerNames names = host_.speaker_names();
    names.erase(from);
    const std::string shown = content::shown_speaker(into, names);
    relabel_lines(
        [&](int, const std::string& line_identity) -> std::optional<std::string> {
            if (line_identity != from) {
                return std::nullopt;
            }
            return shown;
        },
        names);
}

bool TranscriptPage::set_line_speaker(int line, const std::string& identity) {
    const QTextBlock block = txt_transcript->document()->findBlockByNumber(line);
    if (!block.isValid() ||
        !content::find_speaker_label(block.text().toStdString(), host_.speaker_names())) {
        return false;
    }
    const content::SpeakerNames names = host_.speaker_names();
    const std::string shown =
        identity.empty() ? std::string() : content::shown_speaker(identity, names);
    relabel_lines(
        [&](int number, const std::string&) -> std::optional<std::string> {
            if (number != line) {
                return std::nullopt;
            }
            return shown;
        },
        names);
    return true;
}

void TranscriptPage::ask_and_rename() {
    const std::string identity = cb_speakers->currentData().toString().toStdString();
    if (identity.empty()) {
        return;
    }
    const Translator& tr = host_.translator();
    const QString shown = q(content::shown_speaker(identity, host_.speaker_names()));
    const QString name = ask_text(fill_placeholders(tr.t(QStringLiteral("speaker_rename_prompt")),
                                                    {{QStringLiteral("speaker"), shown}}),
                                  shown);
    if (!name.isEmpty()) {
        rename_speaker(identity, name);
    }
}

void TranscriptPage::ask_and_merge() {
    const std::string from = cb_speakers->currentData().toString().toStdString();
    if (from.empty()) {
        return;
    }
    refresh_line_index();
    const content::SpeakerNames names = host_.speaker_names();
    QStringList items;
    std::vector<std::string> identities;
    for (const std::string& identity : content::speakers_in(indexed_segments_)) {
        if (identity != from) {
            items << q(content::shown_speaker(identity, names));
            identities.push_back(identity);
        }
    }
    const Translator& tr = host_.translator();
    const QString chosen = ask_item(
        fill_placeholders(tr.t(QStringLiteral("speaker_merge_prompt")),
                          {{QStringLiteral("speaker"), q(content::shown_speaker(from, names))}}),
        items);
    const qsizetype index = items.indexOf(chosen);
    if (!chosen.isEmpty() && index >= 0) {
        merge_speakers(from, identities[static_cast<std::size_t>(index)]);
    }
}

void TranscriptPage::ask_and_set_line_speaker() {
    refresh_line_index();
    const content::SpeakerNames names = host_.speaker_names();
    const Translator& tr = host_.translator();
    QStringList items;
    std::vector<std::string> identities = content::speakers_in(indexed_segments_);
    for (const std::string& identity : identities) {
        items << q(content::shown_speaker(identity, names));
    }
    items << tr.t(QStringLiteral("speaker_none"));
    identities.emplace_back();
    const QString chosen = ask_item(tr.t(QStringLiteral("speaker_line_prompt")), items);
    const qsizetype index = items.indexOf(chosen);
    if (!chosen.isEmpty() && index >= 0) {
        set_line_speaker(txt_transcript->textCursor().blockNumber(),
                         identities[static_cast<std::size_t>(index)]);
    }
}

}  // namespace clipwise::ui
