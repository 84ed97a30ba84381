#include "ui/workers/transcription_worker.h"

#include <optional>

#include "core/speech/voice_library.h"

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
    // Advanced labels take the names of the voices saved in the voice library.
    if (options.speaker_mode == speech::SpeakerMode::Advanced && options.voice_library.empty()) {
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
    result_ = speech::transcribe(input_, options);
    // Kept for this run of the program, so that naming a speaker of this transcript on the
    // transcript page saves their voice.
    if (voices) {
        speech::keep_recording_voices(result_.meta, std::move(*voices));
    }
}

}  // namespace clipwise::ui::workers
