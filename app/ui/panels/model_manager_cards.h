#pragma once

// The full model rows for the settings page: an inner card "Transcription models (Whisper)"
// with a row per Whisper model (install, remove) and an inner card "Local AI models (Qwen)"
// with a row per text model (install, repair, remove, open folder). Self-contained: the
// settings page places it with one line and calls `retranslate()` with its own texts.

#include <QWidget>

class QLabel;

namespace clipwise::ui {

class WorkSession;
class ModelRows;

class ModelManagerCards : public QWidget {
public:
    ModelManagerCards(WorkSession& session, ModelRows& rows, QWidget* parent = nullptr);

    // The two card titles; the rows are rewritten with the others (ModelRows).
    void retranslate();

private:
    WorkSession& session_;
    QLabel* lbl_wm_title_ = nullptr;
    QLabel* lbl_lam_title_ = nullptr;
};

}  // namespace clipwise::ui
