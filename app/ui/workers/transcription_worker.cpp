#include "ui/workers/transcription_worker.h"

#include <optional>

#include "core/base/platform.h"
#include "core/media/waveform.h"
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
    // The engine's buffers stay in the heap while it runs (platform::keep_large_buffers_mapped);
    // the window stays open after the run, so the memory goes back however the run ends.
    struct ReleaseMemoryAfterRun {
        ~ReleaseMemoryAfterRun() { platform::release_unused_memory(); }
    } release_after_run;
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
    // The waveform is read from the audio extracted for the run while it is there, so the editor
    // draws it without extracting the recording a second time. It never costs the transcript.
    speech::TranscriptionServices services = speech::TranscriptionServices::defaults();
    services.extract_audio = [extract = services.extract_audio](const std::filesystem::path& input,
                                                                const CancelFn& cancel) {
        media::ExtractedAudio audio = extract(input, cancel);
        try {
            media::remember_peaks(input, media::compute_peaks(audio.path, cancel));
        } catch (const std::exception&) {
            // No waveform now; the editor extracts one itself when it needs it.
        }
        return audio;
    };
    result_ = speech::transcribe(input_, options, services);
    // Kept for this run of the program, so that naming a speaker of this transcript on the
    // transcript page saves their voice.
    if (voices) {
        speech::keep_recording_voices(result_.meta, std::move(*voices));
    }
}

}  // namespace clipwise::ui::workers
