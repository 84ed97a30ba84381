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

    // The runtime and folder lines (their object names are style names).
    QLabel* lbl_rp_runtime_status() const { return lbl_rp_runtime_status_; }
    QLabel* lbl_rp_folder() const { return lbl_rp_folder_; }

private:
    QString t(const char* key) const;

    WorkSession& session_;
    ModelRows& rows_;
    QLabel* lbl_rp_title_ = nullptr;
    QLabel* lbl_rp_transcription_ = nullptr;
    QLabel* lbl_rp_local_ai_ = nullptr;
    QLabel* lbl_rp_runtime_ = nullptr;
    QLabel* lbl_rp_runtime_status_ = nullptr;
    QLabel* lbl_rp_folder_ = nullptr;
};

}  // namespace clipwise::ui
