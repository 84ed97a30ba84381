#pragma once

// The segment rows of the transcript page: a table over the document (start, end, speaker,
// text) with the row commands beside it: split at the cursor, merge with the next row, insert,
// delete, and one speaker for every selected row at once. Everything works from the keyboard;
// the commands are also buttons with accessible names.

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/content/transcript_document.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace clipwise::ui {

class SegmentModel;
class SegmentTable;
class Translator;

class SegmentView : public QWidget {
    Q_OBJECT

public:
    SegmentView(content::TranscriptDocument& document, const Translator& translator,
                QWidget* parent = nullptr);
    ~SegmentView() override;

    void retranslate();
    SegmentModel& model() { return *model_; }

    // The row with the keyboard focus (-1: none) and the selected rows, in order.
    int current_row() const;
    std::vector<std::size_t> selected_rows() const;
    // Makes `row` current and shows it.
    void select_row(int row);
    // Marks the row being heard and keeps it in view unless the user is editing.
    void show_playing_row(int row);

    // The row commands (the buttons and their keys).
    // Splits the current row at the cursor of its open text editor; without an open editor it
    // opens one, so that the next split cuts where the cursor is placed.
    bool split_at_cursor();
    bool merge_with_next();
    bool insert_after();
    bool delete_selected();
    bool set_speaker_for_selection(const std::string& identity);
    // What is being typed in an open text cell goes to the document now; the cell stays open.
    // "Save changes" calls it, so that a save never misses words still in the editor.
    void commit_typing();
    // The row and the text of the open text cell, which the document takes only when the cell
    // closes; readers see them in the meantime (see WorkSession::offer_typing).
    struct Typing {
        int row = -1;
        QString text;
    };
    std::optional<Typing> typing() const;
    // Lists the speakers of the document for the speaker choices.
    void refresh_speakers();

signals:
    // The row with the keyboard focus changed (-1: none).
    void currentRowChanged(int row);
    // The open text cell of `row` holds `text`, not yet in the document (it goes there as one
    // step when the cell closes).
    void cellTyping(int row, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SegmentDelegate;
    void editor_opened(QLineEdit* editor, int row);
    // The open text editor's text goes to the document before a row command runs.
    void commit_open_editor();

    content::TranscriptDocument& document_;
    const Translator& tr_;
    SegmentModel* model_ = nullptr;
    SegmentTable* table_ = nullptr;
    QPushButton* btn_split_ = nullptr;
    QPushButton* btn_merge_ = nullptr;
    QPushButton* btn_insert_ = nullptr;
    QPushButton* btn_delete_ = nullptr;
    QLabel* lbl_row_speaker_ = nullptr;
    QComboBox* cb_row_speaker_ = nullptr;  // item data: the identity ("" for none)
    QPushButton* btn_set_speaker_ = nullptr;
    QPointer<QLineEdit> text_editor_;
    int text_editor_row_ = -1;
    std::optional<QString> chosen_speaker_;
};

}  // namespace clipwise::ui
