#include "ui/pages/transcript_page.h"

#include <algorithm>

#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/clips/clip_plan.h"
#include "core/clips/clip_renderer.h"
#include "core/content/projects.h"
#include "core/content/transcript_editing.h"
#include "core/speech/voice_library.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/pages/segment_model.h"
#include "ui/pages/segment_view.h"
#include "ui/pages/transcript_player.h"
#include "ui/panels/clips_panel.h"
#include "ui/panels/find_bar.h"
#include "ui/panels/voice_matches_bar.h"
#include "ui/panels/waveform_strip.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// Keeps the flag up while the program sets the editor text, also when setting throws.
class LoadingGuard {
public:
    explicit LoadingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    // Writes false rather than the value found at construction, so guards on the same flag must
    // not be nested: the inner one would lower it too early.
    ~LoadingGuard() { flag_ = false; }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

TranscriptPage::TranscriptPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session), document_(session.document()) {
    setObjectName(QStringLiteral("transcript_page"));
    // A transcript from outside (a transcription, an opened project, a recovered or a new one)
    // started the session's document over; the views show it, except while a run fills the
    // editor line by line.
    connect(&session_, &WorkSession::transcriptChanged, this, [this] {
        if (!session_.worker_running(WorkerSlot::Transcription)) {
            show_editor_text(
                q(content::editor_text(document_.transcript(), document_.speaker_names())));
        }
    });
    // A reader is about to take the transcript: typing in the text view goes into the
    // document first (a join waits for the user's answer); a cell still open is only shown to
    // the reader, the document takes it when the cell closes.
    connect(&session_, &WorkSession::pendingEditsWanted, this, [this] {
        apply_text_view(false);
        if (const auto typing = segment_view_->typing(); typing && typing->row >= 0) {
            session_.offer_typing(static_cast<std::size_t>(typing->row),
                                  typing->text.toStdString());
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Card card = _card();
    lbl_trans_head_ = named_label(names::sectionTitle);
    card.layout->addWidget(lbl_trans_head_);

    auto* row = new QHBoxLayout;
    find_bar_ = new FindBar(document_, session_.translator());
    in_search_ = find_bar_->search_field();
    btn_save_transcript_ = new QPushButton;
    btn_save_transcript_->setObjectName(QLatin1String(names::secondary));
    btn_render_clip_ = new QPushButton;
    btn_render_clip_->setObjectName(QLatin1String(names::secondary));
    row->addWidget(find_bar_, 1);
    row->addWidget(btn_render_clip_, 0, Qt::AlignTop);
    row->addWidget(btn_save_transcript_, 0, Qt::AlignTop);
    card.layout->addLayout(row);

    auto* speakers = new QHBoxLayout;
    lbl_speakers_ = new QLabel;
    cb_speakers_ = new QComboBox;
    cb_speakers_->setObjectName(QStringLiteral("cb_speakers"));
    btn_rename_speaker_ = new QPushButton;
    btn_merge_speaker_ = new QPushButton;
    btn_line_speaker_ = new QPushButton;
    for (QPushButton* button : {btn_rename_speaker_, btn_merge_speaker_, btn_line_speaker_}) {
        button->setObjectName(QLatin1String(names::secondary));
    }
    speakers->addWidget(lbl_speakers_);
    speakers->addWidget(cb_speakers_, 1);
    card.layout->addLayout(speakers);
    // The buttons get a row of their own: beside the list their long German and Russian texts
    // left a speaker's name only a few letters.
    auto* speaker_actions = new QHBoxLayout;
    speaker_actions->addWidget(btn_rename_speaker_);
    speaker_actions->addWidget(btn_merge_speaker_);
    speaker_actions->addWidget(btn_line_speaker_);
    speaker_actions->addStretch(1);
    card.layout->addLayout(speaker_actions);
    voice_matches_ = new VoiceMatchesBar(session_, *this, card.layout, this);

    player_ = new TranscriptPlayer(session_.translator());
    card.layout->addWidget(player_);
    auto* wave_row = new QHBoxLayout;
    waveform_ = new WaveformStrip(document_);
    btn_zoom_in_ = new QPushButton;
    btn_zoom_in_->setObjectName(QStringLiteral("btn_waveform_zoom_in"));
    btn_zoom_out_ = new QPushButton;
    btn_zoom_out_->setObjectName(QStringLiteral("btn_waveform_zoom_out"));
    auto* zoom = new QVBoxLayout;
    for (QPushButton* button : {btn_zoom_in_, btn_zoom_out_}) {
        button->setStyleSheet(style::secondary_button_style());
        zoom->addWidget(button);
    }
    wave_row->addWidget(player_->lbl_video);
    wave_row->addWidget(waveform_, 1);
    wave_row->addLayout(zoom);
    card.layout->addLayout(wave_row);
    clips_panel_ = new ClipsPanel(session_.translator());
    card.layout->addWidget(clips_panel_);

    ask_text = [this](const QString& prompt, const QString& initial) {
        return QInputDialog::getText(host_.dialog_parent(), lbl_speakers_->text(), prompt,
                                     QLineEdit::Normal, initial);
    };
    ask_item = [this](const QString& prompt, const QStringList& items) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(host_.dialog_parent(), lbl_speakers_->text(),
                                                     prompt, items, 0, false, &ok);
        return ok ? chosen : QString();
    };

    ask_confirm = [this](const QString& question) {
        return QMessageBox::question(host_.dialog_parent(), lbl_trans_head_->text(), question) ==
               QMessageBox::Yes;
    };

    auto* switcher = new QHBoxLayout;
    btn_view_rows_ = new QPushButton;
    btn_view_rows_->setObjectName(QStringLiteral("btn_view_rows"));
    btn_view_text_ = new QPushButton;
    btn_view_text_->setObjectName(QStringLiteral("btn_view_text"));
    for (QPushButton* button : {btn_view_rows_, btn_view_text_}) {
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setStyleSheet(style::secondary_button_style() +
                              QStringLiteral(" QPushButton:checked { border-color: #22c7ff; "
                                             "color: #22c7ff; }"));
        switcher->addWidget(button);
    }
    btn_view_rows_->setChecked(true);
    lbl_text_view_hint_ = named_label(names::legal);
    lbl_text_view_hint_->setObjectName(QStringLiteral("lbl_text_view_hint"));
    lbl_text_view_hint_->setWordWrap(true);
    switcher->addWidget(lbl_text_view_hint_, 1);
    card.layout->addLayout(switcher);

    views_ = new QStackedWidget;
    segment_view_ = new SegmentView(document_, session_.translator());
    txt_transcript_ = new QPlainTextEdit;
    txt_transcript_->setObjectName(QStringLiteral("txt_transcript"));
    views_->addWidget(segment_view_);
    views_->addWidget(txt_transcript_);
    card.layout->addWidget(views_, 1);
    layout->addWidget(card.frame, 1);

    // Typing in the text view reaches the document a moment after the last key, so that a
    // half-typed line is not read back on every key.
    text_apply_timer_ = new QTimer(this);
    text_apply_timer_->setSingleShot(true);
    text_apply_timer_->setInterval(600);
    connect(text_apply_timer_, &QTimer::timeout, this, [this] { apply_text_view(true); });
    connect(btn_zoom_in_, &QPushButton::clicked, this, [this] { waveform_->zoom(0.5); });
    connect(btn_zoom_out_, &QPushButton::clicked, this, [this] { waveform_->zoom(2.0); });
    connect(waveform_, &WaveformStrip::seekRequested, this,
            [this](double seconds) { player_->seek(seconds); });
    // Words typed in an open cell are unsaved work at once; a reader takes them from the cell
    // (pendingEditsWanted), the document when the cell closes.
    connect(segment_view_, &SegmentView::cellTyping, this, [this] { _on_transcript_edited(); });
    connect(segment_view_, &SegmentView::currentRowChanged, this,
            [this](int current) { waveform_->set_current_row(current); });
    connect(btn_view_rows_, &QPushButton::clicked, this, [this] { show_text_view(false); });
    connect(btn_view_text_, &QPushButton::clicked, this, [this] { show_text_view(true); });
    connect(&document_, &content::TranscriptDocument::edited, this,
            [this] { on_document_edited(); });
    connect(find_bar_, &FindBar::matchChosen, this,
            [this](const content::TextMatch& match) { show_match(match); });
    connect(find_bar_, &FindBar::matchesChanged, this,
            [this](const std::vector<content::TextMatch>& matches) {
                segment_view_->model().set_matches(matches);
                mark_text_matches(matches);
            });
    connect(find_bar_, &FindBar::closed, this, [this] { views_->currentWidget()->setFocus(); });
    connect(&document_, &content::TranscriptDocument::speakersChanged, this,
            [this] { refresh_speakers(); });

    connect(txt_transcript_, &QPlainTextEdit::textChanged, this, [this] {
        index_stale_ = true;
        if (!loading_) {
            text_pending_ = true;
            text_apply_timer_->start();
        }
        _on_transcript_edited();
    });
    connect(in_search_, &QLineEdit::textChanged, this, &TranscriptPage::_search_transcript);
    connect(btn_save_transcript_, &QPushButton::clicked, this,
            &TranscriptPage::_save_transcript_edits);
    connect(btn_render_clip_, &QPushButton::clicked, this, &TranscriptPage::render_selected_clip);
    connect(btn_rename_speaker_, &QPushButton::clicked, this, &TranscriptPage::ask_and_rename);
    connect(btn_merge_speaker_, &QPushButton::clicked, this, &TranscriptPage::ask_and_merge);
    connect(btn_line_speaker_, &QPushButton::clicked, this,
            &TranscriptPage::ask_and_set_line_speaker);
    connect(player_, &TranscriptPlayer::position_changed, this, [this](double seconds) {
        highlight_heard_line(seconds);
        waveform_->set_position(seconds);
    });
    txt_transcript_->installEventFilter(this);
    txt_transcript_->viewport()->installEventFilter(this);
}

TranscriptPage::~TranscriptPage() = default;

void TranscriptPage::retranslate() {
    const Translator& tr = session_.translator();
    lbl_trans_head_->setText(tr.t(QStringLiteral("transcript_heading")));
    voice_matches_->retranslate();
    btn_save_transcript_->setText(tr.t(QStringLiteral("save_changes")));
    btn_render_clip_->setText(tr.t(QStringLiteral("render_clip")));
    btn_render_clip_->setToolTip(tr.t(QStringLiteral("render_clip_hint")));
    clips_panel_->retranslate();
    txt_transcript_->setPlaceholderText(tr.t(QStringLiteral("transcript_empty")));
    find_bar_->retranslate();
    set_accessible(txt_transcript_, tr.t(QStringLiteral("transcript_heading")));
    txt_transcript_->setToolTip(tr.t(QStringLiteral("playback_hint")));
    lbl_speakers_->setText(tr.t(QStringLiteral("speakers_heading")));
    btn_rename_speaker_->setText(tr.t(QStringLiteral("speaker_rename")));
    btn_merge_speaker_->setText(tr.t(QStringLiteral("speaker_merge")));
    btn_line_speaker_->setText(tr.t(QStringLiteral("speaker_set_line")));
    set_accessible(cb_speakers_, tr.t(QStringLiteral("speakers_heading")));
    btn_view_rows_->setText(tr.t(QStringLiteral("view_rows")));
    btn_view_text_->setText(tr.t(QStringLiteral("view_text")));
    lbl_text_view_hint_->setText(text_view_shown() ? tr.t(QStringLiteral("text_view_hint"))
                                                   : QString());
    player_->retranslate();
    segment_view_->retranslate();
    set_accessible(waveform_, tr.t(QStringLiteral("waveform")));
    waveform_->setToolTip(tr.t(QStringLiteral("waveform")));
    btn_zoom_in_->setText(tr.t(QStringLiteral("waveform_zoom_in_short")));
    btn_zoom_out_->setText(tr.t(QStringLiteral("waveform_zoom_out_short")));
    set_accessible(btn_zoom_in_, tr.t(QStringLiteral("waveform_zoom_in")));
    set_accessible(btn_zoom_out_, tr.t(QStringLiteral("waveform_zoom_out")));
    btn_zoom_in_->setToolTip(tr.t(QStringLiteral("waveform_zoom_in")));
    btn_zoom_out_->setToolTip(tr.t(QStringLiteral("waveform_zoom_out")));
}

void TranscriptPage::_set_transcript_text(const QString& text) {
    // Emptied (a run begins), the transcript with its edits, typing included, stays in force
    // until the editor is filled again.
    if (text.isEmpty()) {
        session_.hold_transcript();
    }
    {
        const LoadingGuard guard(loading_);
        // The document starts over from the text: the transcript in force itself when the text
        // is how the editor shows it, else the segments the text reads back as, keeping the
        // recognised times and rows of the lines that still read as they were.
        std::optional<Transcript> in_force;
        if (const Transcript* current = session_.transcript()) {
            in_force = *current;  // the document is replaced below
        }
        if (!text.isEmpty()) {
            session_.release_held_transcript();
        }
        const Transcript* current = in_force ? &*in_force : nullptr;
        const content::SpeakerNames names = session_.speaker_names();
        Transcript shown;
        if (current) {
            shown.meta = current->meta;
        }
        if (current && !text.isEmpty() &&
            text.toStdString() == content::editor_text(*current, names)) {
            shown.segments = current->segments;
        } else {
            shown.segments = content::parse_editor_text(text.toStdString(), nullptr, names);
            if (current) {
                content::keep_recognised_times(shown.segments, current->segments);
                content::keep_unchanged_rows(shown.segments, current->segments);
            }
        }
        document_.set_transcript(std::move(shown), names);
    }
    show_editor_text(text);
}

void TranscriptPage::show_editor_text(const QString& text) {
    {
        const LoadingGuard guard(loading_);
        txt_transcript_->setPlainText(text);
    }
    text_apply_timer_->stop();
    text_pending_ = false;
    text_stale_ = false;
    index_stale_ = true;
    highlighted_line_ = -1;
    heard_selection_.reset();
    update_extra_selections();

    // Playback follows the transcript: the file it was made from, or the audio that an online
    // import left for it.
    std::optional<std::filesystem::path> media;
    if (const Transcript* transcript = session_.saved_transcript()) {
        const MediaInput& input = session_.media_input();
        const QString source = QString::fromStdString(transcript->meta.source);
        if (input.path && !source.isEmpty() && input.source == source) {
            media = input.path;
        } else if (transcript->meta.source_type == "file" && !source.isEmpty()) {
            media = platform::to_path(source);
        }
    }
    player_->set_source(media);
    // The waveform of the same recording, from the cache beside the project when there is one.
    if (media != waveform_media_) {
        waveform_media_ = media;
        std::optional<std::filesystem::path> cache;
        if (const content::Project* project = session_.project(); media && project) {
            cache = content::projects_dir() / (project->id + ".waveform");
        }
        waveform_->load(media, cache);
    }
    refresh_speakers();
}

void TranscriptPage::append_line(const QString& line) {
    const LoadingGuard guard(loading_);
    render_text_view();
    txt_transcript_->appendPlainText(line);
    for (Segment& segment : content::parse_editor_text(line.toStdString())) {
        document_.append_recognised(std::move(segment));
    }
}

void TranscriptPage::_on_transcript_edited() {
    if (loading_ || session_.worker_running(WorkerSlot::Transcription) ||
        !session_.saved_transcript()) {
        return;
    }
    // The document takes the typing a moment later as one step; a reader that comes first
    // takes it at once (pendingEditsWanted).
    session_.mark_dirty();
}

std::vector<Segment> TranscriptPage::text_view_segments() const {
    std::vector<Segment> parsed = content::parse_editor_text(
        txt_transcript_->toPlainText().toStdString(), nullptr, document_.speaker_names());
    content::keep_recognised_times(parsed, document_.segments());
    content::keep_unchanged_rows(parsed, document_.segments());
    return parsed;
}

void TranscriptPage::_search_transcript(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    render_text_view();
    const QTextCursor found = txt_transcript_->document()->find(text, 0);
    if (!found.isNull()) {
        txt_transcript_->setTextCursor(found);
    }
}

std::vector<Segment> TranscriptPage::_segments_from_editor() const {
    return content::parse_editor_text(txt_transcript_->toPlainText().toStdString(), nullptr,
                                      session_.speaker_names());
}

std::optional<Transcript> TranscriptPage::_working_transcript() {
    return session_.working_transcript();
}

void TranscriptPage::refresh_line_index() const {
    render_text_view();
    if (!index_stale_) {
        return;
    }
    indexed_segments_ = content::parse_editor_text(txt_transcript_->toPlainText().toStdString(),
                                                   &indexed_lines_, document_.speaker_names());
    content::keep_recognised_times(indexed_segments_, document_.segments());
    index_stale_ = false;
}

bool TranscriptPage::apply_text_view(bool may_ask) {
    text_apply_timer_->stop();
    if (!text_pending_) {
        return true;
    }
    std::vector<Segment> parsed = text_view_segments();
    if (parsed.empty()) {
        // An emptied text view leaves the document in force.
        return false;
    }
    if (parsed.size() < document_.size()) {
        if (!may_ask) {
            return false;
        }
        const QString question = fill_placeholders(
            session_.translator().t(QStringLiteral("text_view_joins_fmt")),
            {{QStringLiteral("count"), QString::number(document_.size() - parsed.size())}});
        if (!ask_confirm(question)) {
            text_stale_ = true;
            render_text_view();
            return false;
        }
    }
    applying_text_ = true;
    document_.rewrite(std::move(parsed));
    applying_text_ = false;
    text_pending_ = false;
    return true;
}

void TranscriptPage::render_text_view() const {
    if (!text_stale_) {
        return;
    }
    const int line = txt_transcript_->textCursor().blockNumber();
    const int scrolled = txt_transcript_->verticalScrollBar()->value();
    {
        const LoadingGuard guard(loading_);
        txt_transcript_->setPlainText(
            q(content::editor_text(document_.transcript(), document_.speaker_names())));
    }
    const QTextBlock block = txt_transcript_->document()->findBlockByNumber(line);
    if (block.isValid()) {
        txt_transcript_->setTextCursor(QTextCursor(block));
    }
    txt_transcript_->verticalScrollBar()->setValue(scrolled);
    text_stale_ = false;
    const_cast<TranscriptPage*>(this)->text_pending_ = false;
    index_stale_ = true;
}

void TranscriptPage::on_document_edited() {
    index_stale_ = true;
    if (!applying_text_) {
        // Another view changed the document: the text view follows when it is looked at.
        text_stale_ = true;
        if (text_view_shown()) {
            render_text_view();
            mark_text_matches(find_bar_->matches());
        }
    }
    // The session marks the edit as unsaved work; every reader reads its document.
    refresh_speakers();
}

void TranscriptPage::show_text_view(bool text) {
    if (!text && text_view_shown() && !apply_text_view(true) && text_pending_) {
        // Typing that could not be read back (an emptied view) stays where it is.
        btn_view_text_->setChecked(true);
        return;
    }
    if (text) {
        render_text_view();
    }
    views_->setCurrentWidget(text ? static_cast<QWidget*>(txt_transcript_)
                                  : static_cast<QWidget*>(segment_view_));
    mark_text_matches(find_bar_->matches());
    btn_view_text_->setChecked(text);
    btn_view_rows_->setChecked(!text);
    lbl_text_view_hint_->setText(text ? session_.translator().t(QStringLiteral("text_view_hint"))
                                      : QString());
}

bool TranscriptPage::text_view_shown() const {
    return views_->currentWidget() == txt_transcript_;
}

void TranscriptPage::open_find(bool with_replace) {
    apply_text_view(true);
    find_bar_->open(with_replace);
}

bool TranscriptPage::find_next(bool backwards) {
    apply_text_view(true);
    return find_bar_->find_next(backwards);
}

void TranscriptPage::show_match(const content::TextMatch& match) {
    if (!text_view_shown()) {
        segment_view_->select_row(static_cast<int>(match.segment));
        return;
    }
    const QTextCursor found = text_cursor_of(match);
    if (!found.isNull()) {
        txt_transcript_->setTextCursor(found);
    }
}

QTextCursor TranscriptPage::text_cursor_of(const content::TextMatch& match) const {
    // The match inside its segment's line, after the times and the speaker.
    refresh_line_index();
    if (match.segment >= indexed_lines_.size() || match.segment >= document_.size()) {
        return {};
    }
    const Segment& segment = document_.segments()[match.segment];
    const QTextBlock block = txt_transcript_->document()->findBlockByNumber(
        static_cast<int>(indexed_lines_[match.segment]));
    const auto span = content::shown_span(segment, match);
    const qsizetype prefix = block.text().size() - q(text::trim(segment.text)).size();
    if (!block.isValid() || !span || prefix < 0) {
        return {};
    }
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + static_cast<int>(prefix + span->begin));
    cursor.setPosition(cursor.position() + static_cast<int>(span->length), QTextCursor::KeepAnchor);
    return cursor;
}

void TranscriptPage::mark_text_matches(const std::vector<content::TextMatch>& matches) {
    match_selections_.clear();
    if (text_view_shown()) {
        QColor mark(QStringLiteral("#ffd84d"));
        mark.setAlpha(90);
        // A bounded number: marks beyond a few thousand help nobody and cost every keystroke.
        for (std::size_t i = 0; i < matches.size() && i < 2000; ++i) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = text_cursor_of(matches[i]);
            if (selection.cursor.isNull()) {
                continue;
            }
            selection.format.setBackground(mark);
            match_selections_.append(selection);
        }
    }
    update_extra_selections();
}

void TranscriptPage::update_extra_selections() {
    QList<QTextEdit::ExtraSelection> selections;
    if (heard_selection_) {
        selections.append(*heard_selection_);
    }
    selections.append(match_selections_);
    txt_transcript_->setExtraSelections(selections);
}

bool TranscriptPage::play_current_segment() {
    if (text_view_shown()) {
        return play_from_line(txt_transcript_->textCursor().blockNumber());
    }
    const int row = segment_view_->current_row();
    if (row < 0 || static_cast<std::size_t>(row) >= document_.size()) {
        return false;
    }
    return player_->play_from(document_.segments()[static_cast<std::size_t>(row)].start);
}

bool TranscriptPage::undo() {
    apply_text_view(true);
    return document_.undo();
}

bool TranscriptPage::redo() {
    apply_text_view(true);
    return document_.redo();
}

void TranscriptPage::_save_transcript_edits() {
    if (!session_.saved_transcript()) {
        host_._warn(session_.translator().t(QStringLiteral("err_no_transcript")));
        return;
    }
    segment_view_->commit_typing();
    // Text that was not applied (an emptied text view, a join the user declined) saves nothing.
    if (apply_text_view(true) && document_.size() > 0) {
        content::Project& project = session_.project_or_new();
        project.set_transcript(*session_.saved_transcript());
        project.push_transcript_revision();
        session_.mark_transcript_saved();
        project.set_transcript(*session_.saved_transcript());
        try {
            content::save_project(project);
        } catch (const std::exception& error) {
            host_._warn(QString::fromStdString(error.what()));
        }
        session_.mark_dirty();
        emit transcriptSaved();
    }
    host_._set_status(session_.translator().t(QStringLiteral("save_changes")) +
                      QStringLiteral(" \u2713"));
}

int TranscriptPage::row_at_time(double seconds) const {
    return content::segment_at_time(document_.segments(), seconds);
}

int TranscriptPage::line_at_time(double seconds) const {
    refresh_line_index();
    const int index = content::segment_at_time(indexed_segments_, seconds);
    return index < 0 ? -1 : static_cast<int>(indexed_lines_[static_cast<std::size_t>(index)]);
}

bool TranscriptPage::render_selected_clip() {
    if (!session_.transcript()) {
        host_._warn(session_.translator().t(QStringLiteral("err_no_transcript")));
        return false;
    }
    if (!text_view_shown()) {
        // The segment rows: from the first selected row through the last, else the current one
        // (the first row before any is current, as the text view's cursor starts on it).
        std::vector<std::size_t> rows = segment_view_->selected_rows();
        if (rows.empty()) {
            rows.push_back(static_cast<std::size_t>(std::max(segment_view_->current_row(), 0)));
        }
        const std::vector<Segment>& segments = document_.segments();
        if (rows.empty() || rows.back() >= segments.size()) {
            host_._warn(session_.translator().t(QStringLiteral("err_no_transcript")));
            return false;
        }
        return queue_clip(segments[rows.front()].start, segments[rows.back()].end,
                          QString::fromStdString(session_.transcript()->meta.title));
    }
    refresh_line_index();
    const QTextCursor cursor = txt_transcript_->textCursor();
    const QTextDocument* document = txt_transcript_->document();
    const auto first =
        static_cast<std::size_t>(document->findBlock(cursor.selectionStart()).blockNumber());
    const auto last =
        static_cast<std::size_t>(document->findBlock(cursor.selectionEnd()).blockNumber());
    // From the segment the first selected line belongs to through the one of the last.
    std::optional<std::size_t> from_index;
    std::optional<std::size_t> to_index;
    for (std::size_t i = 0; i < indexed_lines_.size(); ++i) {
        if (indexed_lines_[i] <= first) {
            from_index = i;
        }
        if (indexed_lines_[i] <= last) {
            to_index = i;
        }
    }
    if (!from_index || !to_index) {
        host_._warn(session_.translator().t(QStringLiteral("err_no_transcript")));
        return false;
    }
    return queue_clip(indexed_segments_[*from_index].start, indexed_segments_[*to_index].end,
                      QString::fromStdString(session_.transcript()->meta.title));
}

bool TranscriptPage::queue_clip(double from, double to, const QString& title) {
    const std::optional<Transcript> transcript = session_.named_transcript();
    if (!transcript) {
        host_._warn(session_.translator().t(QStringLiteral("err_no_transcript")));
        return false;
    }
    const auto& media = player_->source();
    if (!media) {
        host_._warn(session_.translator().t(QStringLiteral("clip_no_recording")));
        return false;
    }
    const auto user_styles =
        clips::user_clip_styles(json::get_array(session_.settings(), "clip_styles"));
    const clips::ClipStyle style =
        clips::find_clip_style(json::get_string(session_.settings(), "clip_style"), user_styles)
            .value_or(clips::builtin_clip_styles().front());
    clips::ClipRenderRequest request;
    request.media = *media;
    request.title = title.toStdString();
    try {
        request.plan = clips::plan_clip(*transcript, from, to, clips::ClipFrame::Vertical, style);
    } catch (const std::exception& error) {
        host_._warn(QString::fromStdString(error.what()));
        return false;
    }
    const QString name = QString::fromStdString(
        clips::clip_file_name(platform::to_qstring(media->stem()).toStdString(),
                              request.plan.range.start, request.plan.range.end));
    request.output =
        settings::export_output_dir(session_.settings()) / "clips" / platform::to_path(name);
    clips_panel_->enqueue(name, std::move(request));
    emit clipQueued(name);
    return true;
}

int TranscriptPage::queue_clips(const std::vector<ClipRequest>& clips) {
    int queued = 0;
    for (const ClipRequest& clip : clips) {
        if (!queue_clip(clip.from, clip.to, clip.title)) {
            break;
        }
        ++queued;
    }
    return queued;
}

bool TranscriptPage::play_from_line(int line) {
    refresh_line_index();
    const auto found =
        std::find(indexed_lines_.begin(), indexed_lines_.end(), static_cast<std::size_t>(line));
    if (found == indexed_lines_.end()) {
        return false;
    }
    const auto index = static_cast<std::size_t>(found - indexed_lines_.begin());
    return player_->play_from(indexed_segments_[index].start);
}

void TranscriptPage::highlight_heard_line(double seconds) {
    segment_view_->show_playing_row(row_at_time(seconds));
    const int line = line_at_time(seconds);
    if (line == highlighted_line_) {
        return;
    }
    highlighted_line_ = line;
    if (line < 0) {
        heard_selection_.reset();
        update_extra_selections();
        return;
    }
    const QTextBlock block = txt_transcript_->document()->findBlockByNumber(line);
    QTextEdit::ExtraSelection heard;
    QColor colour(QLatin1String(style::ACCENT_2));
    colour.setAlpha(90);
    heard.format.setBackground(colour);
    heard.format.setProperty(QTextFormat::FullWidthSelection, true);
    heard.cursor = QTextCursor(block);
    heard_selection_ = heard;
    update_extra_selections();

    // Keep the heard line in view without moving the user's cursor.
    const QRect shown = txt_transcript_->cursorRect(QTextCursor(block));
    if (shown.top() < 0 || shown.bottom() > txt_transcript_->viewport()->height()) {
        txt_transcript_->verticalScrollBar()->setValue(std::max(0, block.firstLineNumber() - 2));
    }
}

bool TranscriptPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txt_transcript_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            play_from_line(txt_transcript_->textCursor().blockNumber());
            return true;
        }
    }
    if (watched == txt_transcript_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click on a line's times plays from there; a click on its text only edits.
        const auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() == Qt::LeftButton && !txt_transcript_->textCursor().hasSelection()) {
            const QTextCursor at = txt_transcript_->cursorForPosition(click->position().toPoint());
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
    const content::SpeakerNames& names = document_.speaker_names();
    const QString selected = cb_speakers_->currentData().toString();
    cb_speakers_->clear();
    for (const std::string& identity : content::speakers_in(document_.segments())) {
        const std::string shown = content::shown_speaker(identity, names);
        cb_speakers_->addItem(q(shown == identity ? identity : shown + " (" + identity + ")"),
                              q(identity));
    }
    const int again = cb_speakers_->findData(selected);
    cb_speakers_->setCurrentIndex(again >= 0 ? again : 0);
    const bool any = cb_speakers_->count() > 0;
    btn_rename_speaker_->setEnabled(any);
    btn_merge_speaker_->setEnabled(cb_speakers_->count() > 1);
    voice_matches_->refresh();
}

bool TranscriptPage::rename_speaker(const std::string& identity, const QString& name) {
    apply_text_view(true);
    try {
        document_.rename_speaker(identity, name.toStdString());
    } catch (const content::SpeakerNameError& error) {
        host_._warn(q(error.what()));
        return false;
    }
    const auto named = document_.speaker_names().find(identity);
    if (named != document_.speaker_names().end()) {
        remember_named_voice(identity, named->second);
    }
    return true;
}

// A speaker named by the user keeps their voice in the voice library, when this run of the
// program diarized the recording; the name itself is set either way.
void TranscriptPage::remember_named_voice(const std::string& identity, const std::string& name) {
    if (!session_.transcript() || name == identity) {
        return;
    }
    try {
        speech::save_named_voice(session_.transcript()->meta, identity, name);
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
    }
}

void TranscriptPage::merge_speakers(const std::string& from, const std::string& into) {
    apply_text_view(true);
    document_.merge_speakers(from, into);
}

bool TranscriptPage::set_line_speaker(int line, const std::string& identity) {
    refresh_line_index();
    const auto found =
        std::find(indexed_lines_.begin(), indexed_lines_.end(), static_cast<std::size_t>(line));
    if (found == indexed_lines_.end() || !apply_text_view(true)) {
        return false;
    }
    const auto index = static_cast<std::size_t>(found - indexed_lines_.begin());
    document_.set_speaker({index}, identity);
    return true;
}

void TranscriptPage::ask_and_rename() {
    const std::string identity = cb_speakers_->currentData().toString().toStdString();
    if (identity.empty()) {
        return;
    }
    const Translator& tr = session_.translator();
    const QString shown = q(content::shown_speaker(identity, document_.speaker_names()));
    const QString name = ask_text(fill_placeholders(tr.t(QStringLiteral("speaker_rename_prompt")),
                                                    {{QStringLiteral("speaker"), shown}}),
                                  shown);
    if (!name.isEmpty()) {
        rename_speaker(identity, name);
    }
}

void TranscriptPage::ask_and_merge() {
    const std::string from = cb_speakers_->currentData().toString().toStdString();
    if (from.empty()) {
        return;
    }
    const content::SpeakerNames names = document_.speaker_names();
    QStringList items;
    std::vector<std::string> identities;
    for (const std::string& identity : content::speakers_in(document_.segments())) {
        if (identity != from) {
            items << q(content::shown_speaker(identity, names));
            identities.push_back(identity);
        }
    }
    const Translator& tr = session_.translator();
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
    const content::SpeakerNames names = document_.speaker_names();
    const Translator& tr = session_.translator();
    QStringList items;
    std::vector<std::string> identities = content::speakers_in(document_.segments());
    for (const std::string& identity : identities) {
        items << q(content::shown_speaker(identity, names));
    }
    items << tr.t(QStringLiteral("speaker_none"));
    identities.emplace_back();
    const QString chosen = ask_item(tr.t(QStringLiteral("speaker_line_prompt")), items);
    const qsizetype index = items.indexOf(chosen);
    if (chosen.isEmpty() || index < 0) {
        return;
    }
    const std::string& identity = identities[static_cast<std::size_t>(index)];
    // The rows selected in the segment view, or the text view's current line.
    if (text_view_shown()) {
        set_line_speaker(txt_transcript_->textCursor().blockNumber(), identity);
    } else {
        segment_view_->set_speaker_for_selection(identity);
    }
}

}  // namespace clipwise::ui
