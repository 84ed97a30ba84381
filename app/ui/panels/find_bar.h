#pragma once

// Find and replace over the transcript document: the search field with match case and whole
// word, the count ("2 of 7"), next and previous (going round the end), and a replace row with
// replace one and replace all (one undo step). Every match is marked in the segment rows; the
// current one is shown by the page.

#include <optional>
#include <vector>

#include <QWidget>

#include "core/content/transcript_document.h"
#include "core/content/transcript_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace clipwise::ui {

class Translator;

class FindBar : public QWidget {
    Q_OBJECT

public:
    FindBar(content::TranscriptDocument& document, const Translator& translator,
            QWidget* parent = nullptr);

    void retranslate();
    // The search field (the page's `in_search`).
    QLineEdit* search_field() const { return in_search_; }
    // Puts the keyboard in the search field, with the replace row shown or not.
    void open(bool with_replace);
    // Goes to the next (or previous) match; false when there is none.
    bool find_next(bool backwards = false);
    bool replace_current();
    std::size_t replace_all();
    // The matches of the search as the document is now.
    const std::vector<content::TextMatch>& matches() const { return matches_; }
    std::optional<content::TextMatch> current() const { return current_; }

signals:
    // The match to show (its row is selected by the page).
    void matchChosen(const content::TextMatch& match);
    // Every match, for their marks.
    void matchesChanged(const std::vector<content::TextMatch>& matches);
    // Escape in the bar: the keyboard goes back to the transcript.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    content::FindOptions options() const;
    // Finds again after the query, an option or the document changed.
    void refresh();
    void show_count();

    content::TranscriptDocument& document_;
    const Translator& tr_;
    QLineEdit* in_search_ = nullptr;
    QCheckBox* chk_case_ = nullptr;
    QCheckBox* chk_whole_ = nullptr;
    QPushButton* btn_previous_ = nullptr;
    QPushButton* btn_next_ = nullptr;
    QLabel* lbl_count_ = nullptr;
    QWidget* replace_row_ = nullptr;
    QLineEdit* in_replace_ = nullptr;
    QPushButton* btn_replace_ = nullptr;
    QPushButton* btn_replace_all_ = nullptr;
    QLabel* lbl_replaced_ = nullptr;
    std::vector<content::TextMatch> matches_;
    std::optional<content::TextMatch> current_;
};

}  // namespace clipwise::ui
