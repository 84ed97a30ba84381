#include "ui/workers/transcription_worker.h"

#include "core/speech/transcription.h"

namespace clipwise::ui::workers {

// The pipeline answers a stop request with the partial transcript rather than an error, so an
// error is a real failure even after a stop request.
TranscriptionWorker::TranscriptionWorker(TranscriptionRequest request, QObject* parent)
    : Worker(ErrorAfterStop::Failed, parent), request_(std::move(request)) {}

void TranscriptionWorker::call_core() {
    speech::TranscriptionOptions options;
    options.quality = request_.quality.toStdString();
    if (request_.model_dir) {
        options.model_dir = *request_.model_dir;
    }
    options.language = request_.language.toStdString();
    options.diarization_enabled = request_.diarization;
    options.speaker_mode = request_.speaker_mode.toStdString();
    options.source = request_.source.toStdString();
    options.source_type = request_.source_type.toStdString();
    options.title = request_.title.toStdString();
    options.device_mode = request_.device_mode.toStdString();
    options.compute_type = request_.compute_type.toStdString();
    options.beam_override = request_.beam_override;
    options.batch_size = request_.batch_size;
    options.cpu_threads = request_.cpu_threads;
    options.vad_filter = request_.vad_filter;
    options.max_speakers = request_.max_speakers;
    options.advanced_fallback_basic = request_.advanced_fallback;
    options.progress = [this](const std::string& text) {
        emit progress(QString::fromStdString(text));
    };
    options.on_segment = [this](const Segment& recognised) { emit segment(recognised); };
    options.on_reset = [this] { emit reset_segments(); };
    options.cancel = cancel_fn();
    result_ = speech::transcribe(request_.input_path, options);
}

}  // namespace clipwise::ui::workers
