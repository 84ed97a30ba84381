#include "ui/pages/transcript_page.h"

#include <algorithm>

#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "core/content/projects.h"
#include "core/content/transcript_editing.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/pages/transcript_player.h"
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

    player = new TranscriptPlayer(host_.translator());
    card.layout->addWidget(player);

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
    return content::parse_editor_text(txt_transcript->toPlainText().toStdString());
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
    indexed_segments_ =
        content::parse_editor_text(txt_transcript->toPlainText().toStdString(), &indexed_lines_);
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

}  // namespace clipwise::ui
