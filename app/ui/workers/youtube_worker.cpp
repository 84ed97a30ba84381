#include "ui/workers/youtube_worker.h"

#include "core/base/platform.h"
#include "core/media/media_errors.h"

namespace clipwise::ui::workers {

// The import reports a stop as its own error and classifies its failures itself, so an error
// after a stop request is passed on as it is.
YouTubeWorker::YouTubeWorker(QString url, QObject* parent)
    : Worker(ErrorAfterStop::Failed, parent), url_(std::move(url)) {}

void YouTubeWorker::call_core() {
    result_ = media::download_audio(
        url_.toStdString(),
        [this](const std::string& text) { emit progress(QString::fromStdString(text)); },
        cancel_fn());
}

bool YouTubeWorker::is_stop_error(const std::exception_ptr& error) const {
    return error_is<media::DownloadCancelledError>(error);
}

void YouTubeWorker::emit_finished() {
    emit finished_ok(platform::to_qstring(result_.path), QString::fromStdString(result_.title));
}

void YouTubeWorker::emit_failed(const std::exception_ptr& error) {
    QString key;
    try {
        std::rethrow_exception(error);
    } catch (const media::YouTubeImportError& classified) {
        key = QString::fromStdString(classified.key());
    } catch (...) {
    }
    emit failed(error_text(error), key);
}

}  // namespace clipwise::ui::workers
