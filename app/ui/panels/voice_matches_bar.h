#pragma once

// The voice library's names on the transcript page. When a transcript of this run arrives, the
// names the library gave its speakers become the speakers' names (the lines keep their numbered
// identities, as with any rename); the line under the speaker row then says who was named, with
// the similarity, and undoes those names in one click (one step of the editor's undo). Hidden
// when no name from the library stands.

#include <set>
#include <string>

#include <QObject>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace clipwise::ui {

class TranscriptPage;
class WorkSession;

class VoiceMatchesBar : public QObject {
public:
    // Builds the bar into `layout`.
    VoiceMatchesBar(WorkSession& session, TranscriptPage& page, QBoxLayout* layout,
                    QObject* parent = nullptr);

    // Puts the library's names in place the first time a transcript is seen, then shows those
    // that still stand.
    void refresh();
    // The texts in the current language (and whether the bar shows), without putting names in
    // place.
    void retranslate();
    // Gives those speakers their numbers back.
    void _undo_voice_names();

    // The bar (object name "voice_matches_bar"), its line and its undo button.
    QWidget* voice_matches_bar() const { return voice_matches_bar_; }
    QLabel* lbl_voice_matches() const { return lbl_voice_matches_; }
    QPushButton* btn_undo_voice_names() const { return btn_undo_voice_names_; }

private:
    WorkSession& session_;
    QWidget* voice_matches_bar_ = nullptr;
    QLabel* lbl_voice_matches_ = nullptr;
    QPushButton* btn_undo_voice_names_ = nullptr;
    TranscriptPage& page_;
    std::set<std::string> named_;  // transcripts whose names were put in place once
};

}  // namespace clipwise::ui
