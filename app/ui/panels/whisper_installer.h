#pragma once

// Downloading a Whisper model from the window: the confirmation (size, source, licence,
// destination, free space), the download mode of the shared progress bar with its stop button,
// progress in the status line, and the endings. A download asked for by the model-missing
// dialog starts the transcription when it succeeds. Also the removal of a downloaded model.

#include <functional>
#include <string>
#include <utility>

#include <QObject>
#include <QString>

#include "core/speech/whisper_models.h"

class QProgressBar;
class QPushButton;

namespace clipwise::ui {

class WorkSession;
class PageHost;

class WhisperInstaller : public QObject {
    Q_OBJECT

public:
    WhisperInstaller(PageHost& host, WorkSession& session, QProgressBar* progress,
                     QPushButton* stop_button, QObject* parent = nullptr);

    // The model being downloaded; empty when none.
    const QString& installing_id() const { return installing_id_; }

    // Where models come from; tests point it at a loopback model hub.
    void set_hub(speech::ModelHubAccess hub) { hub_ = std::move(hub); }
    // Runs the settings page's models-folder choice ("Change models folder" in the
    // confirmation); unset: the button is not offered.
    void set_models_folder_chooser(std::function<void()> chooser) {
        choose_models_folder_ = std::move(chooser);
    }
    // Answers the install and removal questions in place of the message boxes (tests answer
    // without a dialog). True: go on.
    using Confirmation = std::function<bool(const QString& title, const QString& text)>;
    void set_confirmation(Confirmation confirm) { confirm_ = std::move(confirm); }

public slots:
    // Asks, then downloads the model in the background; `start_after` starts the transcription
    // once it is in. Nothing happens while a download runs.
    void _install_whisper_model(const std::string& model_id, bool start_after);
    void _stop_active_download();
    // Asks, then deletes the model's managed folder; every row and the start page follow.
    void _remove_whisper_model(const std::string& model_id);

signals:
    // A model asked for before a transcription is in; the transcription can start.
    void transcriptionWanted();

private slots:
    void _on_whisper_install_progress(const QString& stage, qint64 current, qint64 total);
    void _on_whisper_install_done(const QString& model_id, bool start_after);
    void _on_whisper_install_failed(const QString& message);
    void _on_whisper_install_stopped();

private:
    void _busy_download(bool on);

    speech::ModelHubAccess hub_;
    std::function<void()> choose_models_folder_;
    Confirmation confirm_;
    PageHost& host_;
    WorkSession& session_;
    QProgressBar* progress_;
    QPushButton* stop_button_;
    QString installing_id_;
};

}  // namespace clipwise::ui
