#pragma once

// The transcript page: the current transcript as plain, editable text (one line per segment),
// a search field, "Save changes" (which archives the previous version in the project), and
// playback of the recording with the line being heard highlighted. Each edit goes to the work
// session as its transcript, which every consumer (prompt, generation, export, autosave) reads.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include <QWidget>

#include "core/base/transcript.h"
#include "core/content/speaker_names.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class ClipsPanel;
struct ClipRequest;
class PageHost;
class TranscriptPlayer;
class VoiceMatchesBar;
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
    std::optional<Transcript> _working_transcript() const;
    void _save_transcript_edits();

    // Plays the recording from the start of the segment on the editor's line `line`
    // (zero-based); false when that line belongs to no segment.
    bool play_from_line(int line);
    // The zero-based editor line of the segment heard at `seconds`, or -1.
    int line_at_time(double seconds) const;

    bool loading_transcript() const { return loading_; }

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
    // Makes `names` the project's names (also the undo and redo of a speaker edit).
    void apply_speaker_names(const content::SpeakerNames& names);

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
    // Rewrites the speaker label of every segment line for which `label_for(line, identity)`
    // gives one (an empty text removes the label) and makes `names_after` the project's names,
    // all as one undoable edit.
    void relabel_lines(
        const std::function<std::optional<std::string>(int, const std::string&)>& label_for,
        const content::SpeakerNames& names_after);
    void ask_and_rename();
    void ask_and_merge();
    void ask_and_set_line_speaker();

    // Hands the editor's working transcript to the session.
    void publish_working_transcript();

    PageHost& host_;
    WorkSession& session_;
    // The transcript as recognised, opened or last saved: the times the editor keeps and the
    // version "Save changes" archives.
    std::optional<Transcript> base_;
    bool publishing_ = false;
    bool loading_ = false;
    mutable bool index_stale_ = true;
    mutable std::vector<Segment> indexed_segments_;
    mutable std::vector<std::size_t> indexed_lines_;
    int highlighted_line_ = -1;
};

}  // namespace clipwise::ui
