#include "ui/workers/transcription_worker.h"

#include <optional>

#include "core/speech/transcription.h"
#include "core/speech/voice_library.h"

namespace clipwise::ui::workers {

// The pipeline answers a stop request with the partial transcript rather than an error, so an
// error is a real failure even after a stop request.
TranscriptionWorker::TranscriptionWorker(TranscriptionRequest request, QObject* parent)
    : Worker(ErrorAfterStop::Failed, parent), request_(std::move(request)) {}

void TranscriptionWorker::call_core() {
    speech::TranscriptionOptions options;
    options.quality = request_.quality.toStdString();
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
    // Advanced labels take the names of the voices saved in the voice library.
    if (options.speaker_mode == "advanced") {
        options.voice_library = speech::voice_library_path();
    }
    options.progress = [this](const std::string& text) {
        emit progress(QString::fromStdString(text));
    };
    options.on_segment = [this](const Segment& recognised) { emit segment(recognised); };
    options.on_reset = [this] { emit reset_segments(); };
    options.cancel = cancel_fn();
    std::optional<speech::RecordingVoices> voices;
    options.on_voices = [&voices](const speech::RecordingVoices& found) { voices = found; };
    result_ = speech::transcribe(request_.input_path, options);
    // Kept for this run of the program, so that naming a speaker of this transcript on the
    // transcript page saves their voice.
    if (voices) {
        speech::keep_recording_voices(result_.meta, std::move(*voices));
    }
}

}  // namespace clipwise::ui::workers
