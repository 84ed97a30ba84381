#pragma once

// The readiness panel of the start page: whether the program can transcribe here (engine,
// FFmpeg and where it comes from, GPU or CPU, the local AI runner), the compact Whisper and
// local AI model rows, and where model downloads go.

#include <functional>

#include <QString>
#include <QWidget>

class QLabel;

namespace clipwise::ui {

class WorkSession;
class ModelRows;

class ReadinessPanel : public QWidget {
public:
    ReadinessPanel(WorkSession& session, ModelRows& rows, QWidget* parent = nullptr);

    // Rewrites the section titles, the runtime lines, the folder line and every model row.
    void _refresh_readiness_panel();

    // The local AI device mode selected on the prompt page.
    std::function<QString()> local_ai_device_mode;
    // A line for a local AI runner that can neither be found nor downloaded here; empty when
    // the runner is found or may be downloaded.
    std::function<QString()> runner_note;

    QLabel* lbl_rp_title = nullptr;
    QLabel* lbl_rp_transcription = nullptr;
    QLabel* lbl_rp_local_ai = nullptr;
    QLabel* lbl_rp_runtime = nullptr;
    QLabel* lbl_rp_runtime_status = nullptr;
    QLabel* lbl_rp_folder = nullptr;

private:
    QString t(const char* key) const;

    WorkSession& session_;
    ModelRows& rows_;
};

}  // namespace clipwise::ui
