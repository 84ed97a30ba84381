#pragma once

// The transcript page: the transcript being edited as one document with two views, the segment
// rows (the default: times, speaker and text per row, row commands, reading-speed marks) and
// the plain text (one line per segment, read back into segments), a search field, "Save
// changes" (which archives the previous version in the project), and playback of the recording
// with the segment being heard highlighted. The document is the work session's: every consumer
// (prompt, generation, export, autosave) reads it there, and a transcript the session gets from
// elsewhere starts it over.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>

#include <QWidget>

#include "core/base/transcript.h"
#include "core/content/speaker_names.h"
#include "core/content/transcript_document.h"

class QComboBox;
class QStackedWidget;
class QTimer;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class ClipsPanel;
struct ClipRequest;
class FindBar;
class PageHost;
class SegmentView;
class TranscriptPlayer;
class VoiceMatchesBar;
class WaveformStrip;
class WorkSession;

class TranscriptPage : public QWidget {
    Q_OBJECT

public:
    TranscriptPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);
    ~TranscriptPage() override;

    void retranslate();

    // The window's keyboard commands: one step back or forward in the document's history, the
    // find bar (with the replace row) and its next and previous match, and playback of the
    // current row's segment (or of the text view's current line).
    bool undo();
    bool redo();
    void open_find(bool with_replace);
    bool find_next(bool backwards);
    bool play_current_segment();
    TranscriptPlayer* player() const { return player_; }

    // Gives `identity` the name `name` (the identity itself clears the name); false, with a
    // warning, when the name cannot be used. Lines keep the speaker's identity underneath;
    // the editor shows the project's names, and a rename is one step of the document's undo.
    bool rename_speaker(const std::string& identity, const QString& name);
    // Lists the speakers of the document again, by name, in the order they first speak.
    void refresh_speakers();
    // Queues the clips in turn; the first that cannot be made ends the run, so its warning
    // shows once. Returns how many were queued.
    int queue_clips(const std::vector<ClipRequest>& clips);

    // Under their documented names: the editor's text read back as segments (the editable line
    // format), and the working transcript every reader takes (the session's).
    std::vector<Segment> _segments_from_editor() const;
    std::optional<Transcript> _working_transcript();

    // The buttons whose object names are their styles'; every other control is found by its
    // object name ("txt_transcript", "in_search", "cb_speakers", "btn_view_text", ...).
    QPushButton* btn_save_transcript() const { return btn_save_transcript_; }
    QPushButton* btn_render_clip() const { return btn_render_clip_; }
    QPushButton* btn_rename_speaker() const { return btn_rename_speaker_; }
    QPushButton* btn_merge_speaker() const { return btn_merge_speaker_; }
    QPushButton* btn_line_speaker() const { return btn_line_speaker_; }
    // Names the voice library gave, and their undo.
    VoiceMatchesBar* voice_matches() const { return voice_matches_; }

public slots:
    // Fills the editor as the program does (a run's lines, an opened or a new project): the
    // document starts over from the text, and filling it never marks the work unsaved.
    void _set_transcript_text(const QString& text);
    // A line a running transcription just recognised.
    void append_line(const QString& line);

signals:
    // "Save changes" stored the document in the project, the previous version as a revision.
    void transcriptSaved();
    // A clip joined the clips panel's queue under the file name `name`.
    void clipQueued(const QString& name);

private slots:
    void _on_transcript_edited();
    void _search_transcript(const QString& text);
    void _save_transcript_edits();
    // Queues a 9:16 clip of the selected rows or lines (or of the current one); false, with a
    // warning, when there is no transcript, no recording or no segment there.
    bool render_selected_clip();
    // Shows the text view (true) or the segment rows (false, the default). Leaving the text
    // view applies what was typed there first.
    void show_text_view(bool text);
    void ask_and_rename();
    void ask_and_merge();
    void ask_and_set_line_speaker();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool text_view_shown() const;
    // Applies what was typed in the text view to the document. An edit that would join or drop
    // segments is applied only when `may_ask` and the user agrees; declined, the text view shows
    // the document again. False when the text view holds text that was not applied.
    bool apply_text_view(bool may_ask);
    // Plays the recording from the start of the segment on the editor's line `line`
    // (zero-based); false when that line belongs to no segment.
    bool play_from_line(int line);
    // The zero-based editor line of the segment heard at `seconds`, or -1.
    int line_at_time(double seconds) const;
    void remember_named_voice(const std::string& identity, const std::string& name);
    // Every line of speaker `from` becomes a line of speaker `into`.
    void merge_speakers(const std::string& from, const std::string& into);
    // The segment on editor line `line` (zero-based) gets speaker `identity` (empty: none);
    // false when the line starts no segment.
    bool set_line_speaker(int line, const std::string& identity);
    // Queues a 9:16 clip from `from` to `to` seconds of the recording (widened to whole words);
    // `title` shows on a recording without picture. False, with a warning, when it cannot be.
    bool queue_clip(double from, double to, const QString& title);
    // The working segments with their first editor lines, parsed once per text change.
    void refresh_line_index() const;
    void highlight_heard_line(double seconds);
    // The text view shows the document again (when it no longer does).
    void render_text_view() const;
    // The document row heard at `seconds`, or -1.
    int row_at_time(double seconds) const;
    void on_document_edited();
    // Shows a match of the find bar in the view that is shown.
    void show_match(const content::TextMatch& match);
    // A match's text in the text view (null when its line is not there).
    QTextCursor text_cursor_of(const content::TextMatch& match) const;
    // Marks every match in the text view (when it is shown), under the heard line's mark.
    void mark_text_matches(const std::vector<content::TextMatch>& matches);
    void update_extra_selections();

    // Shows `text` in the text view and points playback and the waveform at the transcript's
    // recording; filling the editor is not an edit.
    void show_editor_text(const QString& text);
    // The text view's lines read back as segments, with the document's recognised times and
    // unchanged rows kept.
    std::vector<Segment> text_view_segments() const;

    // Asks a yes/no question, for a text, or for one of several items, in a dialog over the
    // window. An empty answer means the user cancelled.
    std::function<bool(const QString& question)> ask_confirm;
    std::function<QString(const QString& prompt, const QString& initial)> ask_text;
    std::function<QString(const QString& prompt, const QStringList& items)> ask_item;

    PageHost& host_;
    WorkSession& session_;
    content::TranscriptDocument& document_;
    QLabel* lbl_trans_head_ = nullptr;
    QLineEdit* in_search_ = nullptr;
    QPushButton* btn_save_transcript_ = nullptr;
    QPlainTextEdit* txt_transcript_ = nullptr;
    TranscriptPlayer* player_ = nullptr;
    VoiceMatchesBar* voice_matches_ = nullptr;
    QLabel* lbl_speakers_ = nullptr;
    QComboBox* cb_speakers_ = nullptr;  // item data: the speaker's identity
    QPushButton* btn_rename_speaker_ = nullptr;
    QPushButton* btn_merge_speaker_ = nullptr;
    QPushButton* btn_line_speaker_ = nullptr;
    QPushButton* btn_render_clip_ = nullptr;
    ClipsPanel* clips_panel_ = nullptr;
    SegmentView* segment_view_ = nullptr;
    FindBar* find_bar_ = nullptr;
    WaveformStrip* waveform_ = nullptr;
    QPushButton* btn_zoom_in_ = nullptr;
    QPushButton* btn_zoom_out_ = nullptr;
    std::optional<std::filesystem::path> waveform_media_;
    QStackedWidget* views_ = nullptr;
    QPushButton* btn_view_rows_ = nullptr;
    QPushButton* btn_view_text_ = nullptr;
    QLabel* lbl_text_view_hint_ = nullptr;
    QTimer* text_apply_timer_ = nullptr;
    // The text view holds typing not yet applied to the document.
    bool text_pending_ = false;
    // The document changed since the text view last showed it.
    mutable bool text_stale_ = false;
    bool applying_text_ = false;
    mutable bool loading_ = false;
    mutable bool index_stale_ = true;
    mutable std::vector<Segment> indexed_segments_;
    mutable std::vector<std::size_t> indexed_lines_;
    int highlighted_line_ = -1;
    std::optional<QTextEdit::ExtraSelection> heard_selection_;
    QList<QTextEdit::ExtraSelection> match_selections_;
};

}  // namespace clipwise::ui
