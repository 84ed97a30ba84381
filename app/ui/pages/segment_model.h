#pragma once

// The transcript document as a table: one row per segment with its start, end, speaker and
// text. Edits made in a cell go to the document as one undoable step each; the document's own
// change signals move the rows, so every other view of the same document follows. Rows that
// are read too fast or shown too briefly, rows with matches of the find bar, and the row being
// heard are marked.

#include <map>
#include <utility>
#include <vector>

#include <QAbstractTableModel>

#include "core/content/transcript_document.h"

namespace clipwise::ui {

class Translator;

class SegmentModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColumnStart, ColumnEnd, ColumnSpeaker, ColumnText, kColumnCount };
    // Extra item data: the reading-speed mark as text ("" when none), for the delegate and tests.
    static constexpr int ReadingMarkRole = Qt::UserRole + 1;
    // The find bar's matches in the text cell as shown: a list of QPoint(first UTF-16 unit,
    // length in UTF-16 units) into the displayed (trimmed) text.
    static constexpr int MatchSpansRole = Qt::UserRole + 2;

    SegmentModel(content::TranscriptDocument& document, const Translator& translator,
                 QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Times take "HH:MM:SS.mmm", "MM:SS" or seconds; a text that is not a time, or an end
    // before the start, is refused and the cell keeps its value. The speaker takes an identity
    // (empty: none).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The row being heard (-1: none).
    void set_playing_row(int row);
    int playing_row() const { return playing_row_; }
    // The matches of the find bar (their rows are marked, their text highlighted).
    void set_matches(const std::vector<content::TextMatch>& matches);
    // Texts again after a language change.
    void retranslate();

private:
    void rows_changed(int first, int last);

    content::TranscriptDocument& document_;
    const Translator& tr_;
    int playing_row_ = -1;
    // Code-point spans into the stored text, by row.
    std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> match_spans_;
};

// The time text a cell shows and edits: HH:MM:SS.mmm.
QString time_cell_text(double seconds);
// The seconds of a typed time, or nullopt when the text is not a time.
std::optional<double> parse_time_cell(const QString& text);

}  // namespace clipwise::ui
