#pragma once

// The voice library card of the settings page: the names of the speakers whose voices are saved
// (the voices stay on this computer), with renaming and deleting. A library file that is not the
// program's own is named in the card and left alone.

#include <functional>

#include <QFrame>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace clipwise::ui {

class PageHost;
class WorkSession;

class VoiceLibraryCard : public QObject {
public:
    // Builds the card and adds its frame to `layout`.
    VoiceLibraryCard(PageHost& host, WorkSession& session, QVBoxLayout* layout,
                     QObject* parent = nullptr);

    void retranslate();

    // Lists the saved names again (also after a change made elsewhere, e.g. a transcription).
    void _reload_voices();
    void _rename_voice();
    void _delete_voice();

    // The note line and the buttons carry style names; the list is named "list_voices".
    QLabel* lbl_voices_note() const { return lbl_voices_note_; }
    QListWidget* list_voices() const { return list_voices_; }
    QPushButton* btn_rename_voice() const { return btn_rename_voice_; }
    QPushButton* btn_delete_voice() const { return btn_delete_voice_; }

    // The questions the card asks; tests answer them. `ask_name` returns an empty text when the
    // user cancels.
    std::function<QString(const QString& prompt, const QString& initial)> ask_name;
    std::function<bool(const QString& question)> confirm;

private:
    PageHost& host_;
    WorkSession& session_;
    QLabel* lbl_voices_title_ = nullptr;
    QLabel* lbl_voices_note_ = nullptr;
    QListWidget* list_voices_ = nullptr;
    QPushButton* btn_rename_voice_ = nullptr;
    QPushButton* btn_delete_voice_ = nullptr;
    QString problem_;  // why the library cannot be shown, when it cannot
};

}  // namespace clipwise::ui
