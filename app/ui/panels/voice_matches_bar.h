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

class PageHost;
class TranscriptPage;

class VoiceMatchesBar : public QObject {
public:
    // Builds the bar into `layout`.
    VoiceMatchesBar(PageHost& host, TranscriptPage& page, QBoxLayout* layout,
                    QObject* parent = nullptr);

    // Puts the library's names in place the first time a transcript is seen, then shows those
    // that still stand.
    void refresh();
    // The texts in the current language (and whether the bar shows), without putting names in
    // place.
    void retranslate();
    // Gives those speakers their numbers back.
    void _undo_voice_names();

    QWidget* voice_matches_bar = nullptr;
    QLabel* lbl_voice_matches = nullptr;
    QPushButton* btn_undo_voice_names = nullptr;

private:
    PageHost& host_;
    TranscriptPage& page_;
    std::set<std::string> named_;  // transcripts whose names were put in place once
};

}  // namespace clipwise::ui
