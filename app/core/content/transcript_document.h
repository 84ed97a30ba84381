#pragma once

// The transcript being edited, as one document that every view and reader shares: the segment
// rows, the text view, the waveform, the find bar, and the readers that export, prompt, generate
// and autosave. Every change is one step of the document's own undo history, and the document
// says what changed (rows changed, inserted or removed, speakers changed) so that views redraw
// only that.
//
// The undo history is kept here rather than in a QUndoStack: QUndoStack belongs to QtGui, and
// the document must stay usable (and testable) without a window. A step records the rows it
// replaced and the rows it put in their place, so undoing it gives back the same values, byte
// for byte in their JSON form, whatever the step was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "core/base/transcript.h"
#include "core/content/speaker_names.h"
#include "core/content/transcript_search.h"

namespace clipwise::content {

// What a step of the history did, for the undo and redo menu texts.
enum class EditKind {
    Text,
    Times,
    Speaker,
    Split,
    Merge,
    Insert,
    Remove,
    RenameSpeaker,
    MergeSpeakers,
    Replace,
    ReplaceAll,
    Rewrite,  // the text view's lines read back into segments
};

// The segment heard at `seconds`: the last one that has started, when it has not ended yet.
// Segments come in time order. -1 when there is none.
int segment_at_time(const std::vector<Segment>& segments, double seconds);

class TranscriptDocument : public QObject {
    Q_OBJECT

public:
    explicit TranscriptDocument(QObject* parent = nullptr);
    ~TranscriptDocument() override;

    const Transcript& transcript() const { return transcript_; }
    const std::vector<Segment>& segments() const { return transcript_.segments; }
    const SpeakerNames& speaker_names() const { return names_; }
    std::size_t size() const { return transcript_.segments.size(); }

    // Starts over with `transcript` and `names`; the history is emptied and the document is
    // clean. Emits documentReset.
    void set_transcript(Transcript transcript, SpeakerNames names = {});
    // A row that a running transcription just recognised: put at the end without a step of the
    // history (the run's result replaces the document when it ends).
    void append_recognised(Segment segment);
    // Metadata is not edited through the history (nothing in the editor changes it).
    void set_meta(const TranscriptMeta& meta) { transcript_.meta = meta; }

    // The editing commands. Each is one step of the history; a command that would change nothing
    // or that names a row that does not exist does nothing and gives false.
    // A new text drops the segment's word timings (they no longer say where its words are).
    bool set_text(std::size_t row, const std::string& text);
    // Needs 0 <= start <= end. Word timings go, as with the text.
    bool set_times(std::size_t row, double start, double end);
    // `identity` empty: the rows lose their speaker.
    bool set_speaker(const std::vector<std::size_t>& rows, const std::string& identity);
    // Splits a row at `position` (code points into its text). Needs text on both sides. With
    // word timings that still spell the text, the first part ends where its last word ends and
    // the second starts where its first word starts, each keeping its words; otherwise the time
    // is shared out by characters.
    bool split(std::size_t row, std::size_t position);
    // Joins a row and the one after it: texts with a blank between, from the first start to the
    // later end, the first row's speaker (the second's when the first has none).
    bool merge_with_next(std::size_t row);
    // Puts `segment` in at `row` (0..size()).
    bool insert(std::size_t row, Segment segment);
    // Removes the rows (any order, duplicates ignored).
    bool remove(std::vector<std::size_t> rows);
    // Gives `identity` the name `name` (the identity itself clears it). Throws SpeakerNameError
    // when the name cannot be used.
    void rename_speaker(const std::string& identity, const std::string& name);
    // Every row of speaker `from` becomes a row of `into`; `from` loses its name.
    bool merge_speakers(const std::string& from, const std::string& into);
    // Replaces one match found earlier; false when the text no longer holds it there.
    bool replace(const TextMatch& match, std::string_view query, std::string_view replacement,
                 const FindOptions& options);
    // Replaces every match as one step; gives the number replaced.
    std::size_t replace_all(std::string_view query, std::string_view replacement,
                            const FindOptions& options);
    // Makes `segments` the document's rows, as one step that holds only the rows that differ
    // (the rows equal at the start and at the end are left alone).
    bool rewrite(std::vector<Segment> segments, EditKind kind = EditKind::Rewrite);

    // The history.
    bool can_undo() const { return done_ > 0; }
    bool can_redo() const { return done_ < steps_.size(); }
    std::optional<EditKind> undo_kind() const;
    std::optional<EditKind> redo_kind() const;
    bool undo();
    bool redo();
    // Clean: the document is as it was when last marked clean (saved).
    bool is_clean() const { return clean_ == done_; }
    void mark_clean();

signals:
    // Rows [first, last] are about to go in or out, or went in or out. Row numbers are those of
    // the document before an insertion and before a removal.
    void segmentsAboutToBeInserted(int first, int last);
    void segmentsInserted(int first, int last);
    void segmentsAboutToBeRemoved(int first, int last);
    void segmentsRemoved(int first, int last);
    // Rows [first, last] hold new values.
    void segmentsChanged(int first, int last);
    // The speakers in use or their names changed.
    void speakersChanged();
    // Everything changed (set_transcript).
    void documentReset();
    // After every step, undo and redo: what readers that take the whole transcript listen to.
    void edited();
    void historyChanged();

private:
    // Rows [index, index + before.size()) become `after`.
    struct RowChange {
        std::size_t index = 0;
        std::vector<Segment> before;
        std::vector<Segment> after;
    };
    struct Step {
        EditKind kind = EditKind::Text;
        std::vector<RowChange> changes;  // done in order, undone in reverse order
        std::optional<SpeakerNames> names_before;
        std::optional<SpeakerNames> names_after;
    };

    // Applies a new step, drops the steps that were undone, and tells the views.
    bool push(Step step);
    void replace_rows(std::size_t index, const std::vector<Segment>& out,
                      const std::vector<Segment>& in);
    void flush_changed();
    void finish(bool speakers_touched);
    bool row_exists(std::size_t row) const { return row < transcript_.segments.size(); }

    Transcript transcript_;
    SpeakerNames names_;
    std::vector<Step> steps_;
    std::size_t done_ = 0;
    // The number of steps done when the document was marked clean; nullopt when that state
    // can no longer be reached (it was undone past and something new was done).
    std::optional<std::size_t> clean_ = 0;
    // Rows changed in place by the step being done, not yet told; -1 when none.
    int changed_first_ = -1;
    int changed_last_ = -1;
};

}  // namespace clipwise::content
