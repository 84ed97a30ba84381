#pragma once

// The transcript page: the current transcript as plain, editable text (one line per segment),
// a search field, "Save changes" (which archives the previous version in the project), and
// playback of the recording with the line being heard highlighted. The editor text is the
// working copy that every consumer (prompt, generation, export, autosave) reads back.

#include <cstddef>
#include <optional>
#include <vector>

#include <QWidget>

#include "core/base/transcript.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class PageHost;
class TranscriptPlayer;

class TranscriptPage : public QWidget {
public:
    explicit TranscriptPage(PageHost& host, QWidget* parent = nullptr);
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

    QLabel* lbl_trans_head = nullptr;
    QLineEdit* in_search = nullptr;
    QPushButton* btn_save_transcript = nullptr;
    QPlainTextEdit* txt_transcript = nullptr;
    TranscriptPlayer* player = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The working segments with their first editor lines, parsed once per text change.
    void refresh_line_index() const;
    void highlight_heard_line(double seconds);

    PageHost& host_;
    bool loading_ = false;
    mutable bool index_stale_ = true;
    mutable std::vector<Segment> indexed_segments_;
    mutable std::vector<std::size_t> indexed_lines_;
    int highlighted_line_ = -1;
};

}  // namespace clipwise::ui
