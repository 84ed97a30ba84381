#pragma once

// The transcription pipeline: one call turns a media file into a `Transcript`. It extracts mono
// 16 kHz audio, loads the Whisper model of the chosen quality on the chosen device, streams each
// recognised segment to the caller as soon as it exists, optionally labels speakers and fills
// the metadata. GPU problems in automatic device mode fall back to the CPU; a stop request is
// honoured at every stage and yields what was transcribed so far. Talks to its caller only
// through callbacks; runs on the caller's thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/callbacks.h"
#include "core/base/errors.h"
#include "core/base/transcript.h"
#include "core/media/audio_extraction.h"
#include "core/speech/diarization.h"
#include "core/speech/transcription_choices.h"
#include "core/speech/voice_library.h"
#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

// The Whisper runtime cannot be used on this computer.
class WhisperMissingError : public Error {
public:
    using Error::Error;
};

// A run that cannot go on: the forced device is not there, the engine does not start, or
// decoding failed. The message is the finished text for the user.
class TranscriptionError : public Error {
public:
    using Error::Error;
};

// Display name and engine code of a transcription language, in the order the interface lists
// them; "Auto Detect" has no code.
struct TranscriptionLanguage {
    std::string name;
    std::optional<std::string> code;
};
const std::vector<TranscriptionLanguage>& transcription_languages();

// The code for a display name; absent for "Auto Detect" and for names not in the table.
std::optional<std::string> language_code(std::string_view display_name);
// The display name of a code (first match in table order), else the code itself.
std::string language_display_name(std::string_view code);

// Fast 1, the others 5; a positive override replaces it.
int beam_size_for(Quality quality, int beam_override = 0);

// Auto: float16 on CUDA, int8 on the CPU; any other type unchanged.
ComputeType resolve_compute_type(ComputeType requested, bool on_cuda);

// Written at the start of the transcript's `model` description.
inline constexpr const char* ENGINE_LABEL = "CTranslate2 Whisper";
inline constexpr const char* CANCELLED_MODEL = "cancelled before model load";

struct TranscriptionOptions {
    Quality quality = Quality::Balanced;  // selects the model and the beam size
    std::string language = "Auto Detect";
    bool diarization_enabled = false;  // older switch: basic labels when speaker_mode is Off
    SpeakerMode speaker_mode = SpeakerMode::Off;
    std::string source;                // recorded as the source; empty: the input path
    std::string source_type = "file";  // "file" or "youtube"
    std::string title;
    StatusFn progress;                               // status lines
    std::function<void(const Segment&)> on_segment;  // each finished segment, in order
    std::function<void()> on_reset;                  // the segments shown so far are void
    CancelFn cancel;
    DeviceMode device_mode = DeviceMode::Auto;
    ComputeType compute_type = ComputeType::Auto;
    int beam_override = 0;
    // Speech windows decoded together; 0 leaves the engine's default, 1 decodes one window
    // after another with the earlier text as context.
    int batch_size = 0;
    // CPU threads of the engine; 0 leaves the automatic choice (automatic_cpu_threads()).
    int cpu_threads = 0;
    bool vad_filter = true;
    // Word timings for every recognised segment (readable subtitles are timed by them).
    bool word_timestamps = true;
    int max_speakers = 2;  // clamped to 1..10 before use
    bool advanced_fallback_basic = true;
    // A CTranslate2 Whisper model folder to use instead of the quality's model (batch use).
    std::filesystem::path model_dir;
    // An advanced-diarization model folder with its manifest instead of the installed set
    // (batch use; empty: the installed set).
    std::filesystem::path diarization_model_dir;
    std::optional<std::vector<InstalledFile>> diarization_manifest;
    // The voice library that advanced diarization names speakers from; empty: none is used.
    std::filesystem::path voice_library;
    // After advanced diarization with a voice library: the recording's voices and the names
    // the library gives them (the segments keep their numbered labels; the caller puts the
    // names in place, see apply_voice_names), for saving the voices of speakers the user names
    // later.
    std::function<void(const RecordingVoices&)> on_voices;
};

// What the pipeline calls outside itself. The defaults are the real parts; tests put their own
// in place (an engine that fails on demand, a machine with CUDA).
struct TranscriptionServices {
    std::function<bool()> engine_available;
    std::function<bool()> cuda_available;
    std::function<std::unique_ptr<WhisperEngine>(const WhisperLoadOptions&)> load_engine;
    // The extracted audio stays for the run and goes with it (success, failure or stop).
    std::function<media::ExtractedAudio(const std::filesystem::path& input, const CancelFn&)>
        extract_audio;
    std::function<double(const std::filesystem::path&)> probe_duration;
    // Labels the segments in place; mode "advanced" or "basic".
    std::function<DiarizationOutcome(const std::filesystem::path& audio,
                                     std::vector<Segment>& segments,
                                     const DiarizationRequest& request)>
        diarize;
    // Basic labels, used when advanced diarization fails.
    std::function<void(std::vector<Segment>& segments, int max_speakers)> assign_speakers;

    // The real parts.
    static TranscriptionServices defaults();
};

// Transcribes `input_path`. Errors: WhisperMissingError, TranscriptionError, and the media
// errors of audio extraction other than a stop. A stop request returns the partial transcript.
Transcript transcribe(const std::filesystem::path& input_path,
                      const TranscriptionOptions& options = {});
Transcript transcribe(const std::filesystem::path& input_path, const TranscriptionOptions& options,
                      const TranscriptionServices& services);

// The message of WhisperMissingError for this build (packaged or development run).
std::string whisper_missing_message();

}  // namespace clipwise::speech
