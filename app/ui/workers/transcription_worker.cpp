#include "ui/workers/transcription_worker.h"

namespace clipwise::ui::workers {

// The pipeline answers a stop request with the partial transcript rather than an error, so an
// error is a real failure even after a stop request.
TranscriptionWorker::TranscriptionWorker(std::filesystem::path input,
                                         speech::TranscriptionOptions options, QObject* parent)
    : Worker(ErrorAfterStop::Failed, parent),
      input_(std::move(input)),
      options_(std::move(options)) {}

void TranscriptionWorker::call_core() {
    speech::TranscriptionOptions options = options_;
    options.progress = [this](const std::string& text) {
        emit progress(QString::fromStdString(text));
    };
    options.on_segment = [this](const Segment& recognised) { emit segment(recognised); };
    options.on_reset = [this] { emit reset_segments(); };
    options.cancel = cancel_fn();
    result_ = speech::transcribe(input_, options);
}

}  // namespace clipwise::ui::workers
