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
public:
    TranscriptPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);
    ~TranscriptPage() override;

    void retranslate();

    void _set_transcript_text(const QString& text);
    void append_line(const QString& line);
    void _on_transcript_edited();
    void _search_transcript(const QString& text);
    std::vector<Segment> _segments_from_editor() const;
    std::optional<Transcript> _working_transcript();
    void _save_transcript_edits();

    // Plays the recording from the start of the segment on the editor's line `line`
    // (zero-based); false when that line belongs to no segment.
    bool play_from_line(int line);
    // The zero-based editor line of the segment heard at `seconds`, or -1.
    int line_at_time(double seconds) const;

    bool loading_transcript() const { return loading_; }

    // The session's document, which both views show and edit.
    content::TranscriptDocument& document() { return document_; }
    // Shows the text view (true) or the segment rows (false, the default). Leaving the text
    // view applies what was typed there first.
    void show_text_view(bool text);
    bool text_view_shown() const;
    // One step back or forward in the document's history.
    bool undo();
    bool redo();
    // Applies what was typed in the text view to the document. An edit that would join or drop
    // segments is applied only when `may_ask` and the user agrees; declined, the text view shows
    // the document again. False when the text view holds text that was not applied.
    bool apply_text_view(bool may_ask);
    // Opens the find bar (with the replace row); next and previous match.
    void open_find(bool with_replace);
    bool find_next(bool backwards);
    // Plays the segment of the current row (or of the text view's current line).
    bool play_current_segment();
    // Asks a yes/no question; tests answer without a dialog.
    std::function<bool(const QString& question)> ask_confirm;

    // Speakers with names. Lines keep the speaker's identity underneath; the editor shows the
    // project's names, and each of these is one step of the editor's undo, names included.
    // Gives `identity` the name `name` (the identity itself clears the name); false, with a
    // warning, when the name cannot be used.
    bool rename_speaker(const std::string& identity, const QString& name);
    void remember_named_voice(const std::string& identity, const std::string& name);
    // Every line of speaker `from` becomes a line of speaker `into`.
    void merge_speakers(const std::string& from, const std::string& into);
    // The segment on editor line `line` (zero-based) gets speaker `identity` (empty: none);
    // false when the line starts no segment.
    bool set_line_speaker(int line, const std::string& identity);
    // Queues a 9:16 clip of the segments of the selected lines (or of the cursor's line), cut
    // from the recording, in the export folder's "clips"; false, with a warning, when there is
    // no transcript, no recording or no segment there.
    bool render_selected_clip();
    // Queues a 9:16 clip from `from` to `to` seconds of the recording (widened to whole words);
    // `title` shows on a recording without picture. False, with a warning, when it cannot be.
    bool queue_clip(double from, double to, const QString& title);
    // Queues the clips in turn; the first that cannot be made ends the run, so its warning
    // shows once. Returns how many were queued.
    int queue_clips(const std::vector<ClipRequest>& clips);

    // Lists the speakers of the working transcript, by name, in the order they first speak.
    void refresh_speakers();

    // Asks for a text, or for one of several items; tests answer without a dialog. An empty
    // answer means the user cancelled.
    std::function<QString(const QString& prompt, const QString& initial)> ask_text;
    std::function<QString(const QString& prompt, const QStringList& items)> ask_item;

    QLabel* lbl_trans_head = nullptr;
    QLineEdit* in_search = nullptr;
    QPushButton* btn_save_transcript = nullptr;
    QPlainTextEdit* txt_transcript = nullptr;
    TranscriptPlayer* player = nullptr;
    VoiceMatchesBar* voice_matches = nullptr;  // names the voice library gave, and their undo
    QLabel* lbl_speakers = nullptr;
    QComboBox* cb_speakers = nullptr;  // item data: the speaker's identity
    QPushButton* btn_rename_speaker = nullptr;
    QPushButton* btn_merge_speaker = nullptr;
    QPushButton* btn_line_speaker = nullptr;
    QPushButton* btn_render_clip = nullptr;
    ClipsPanel* clips_panel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
    void ask_and_rename();
    void ask_and_merge();
    void ask_and_set_line_speaker();

    // Shows `text` in the text view and points playback and the waveform at the transcript's
    // recording; filling the editor is not an edit.
    void show_editor_text(const QString& text);
    // The text view's lines read back as segments, with the document's recognised times and
    // unchanged rows kept.
    std::vector<Segment> text_view_segments() const;

    PageHost& host_;
    WorkSession& session_;
    content::TranscriptDocument& document_;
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
