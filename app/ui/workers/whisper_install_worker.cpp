#include "ui/workers/whisper_install_worker.h"

#include "core/net/tls_trust.h"

namespace clipwise::ui::workers {

WhisperInstallWorker::WhisperInstallWorker(QString model_id, speech::ModelHubAccess hub,
                                           QObject* parent)
    : Worker(ErrorAfterStop::Stopped, parent),
      model_id_(std::move(model_id)),
      hub_(std::move(hub)) {}

void WhisperInstallWorker::call_core() {
    speech::install_whisper_model(
        model_id_.toStdString(),
        [this](const std::string& stage, std::int64_t current, std::int64_t total) {
            emit progress(QString::fromStdString(stage), current, total);
        },
        cancel_fn(), hub_);
}

bool WhisperInstallWorker::is_stop_error(const std::exception_ptr& error) const {
    // WhisperDownloadCancelled is one of the downloader's cancellations.
    return error_is<net::DownloadCancelled>(error);
}

// Every failure is put in plain words: a lost connection reads "could not be reached", a
// certificate problem names the hub, anything else keeps its message.
void WhisperInstallWorker::emit_failed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        emit failed(QString::fromStdString(net::friendly_download_error(caught, hub_.base_url)));
        return;
    } catch (...) {
    }
    emit failed(error_text(error));
}

}  // namespace clipwise::ui::workers
