#include "core/speech/transcription.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/media/audio_extraction.h"
#include "core/media/media_errors.h"
#include "core/speech/diarization.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_models.h"

namespace clipwise::speech {

namespace {

// Goes through QString so that Unicode white space is trimmed as well as ASCII.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("clipwise.transcription");
    return logger;
}

// The state of one call, shared by its stages.
class Run {
public:
    Run(const std::filesystem::path& input, const TranscriptionOptions& options,
        const TranscriptionServices& services)
        : input_(input), options_(options), services_(services) {}

    Transcript execute();

private:
    void report(const std::string& text) const {
        if (options_.progress) {
            options_.progress(text);
        }
    }
    bool stop_requested() const { return cancel_requested(options_.cancel); }

    TranscriptMeta base_meta() const {
        TranscriptMeta meta;
        meta.source =
            options_.source.empty() ? platform::path_for_message(input_) : options_.source;
        meta.source_type = options_.source_type;
        meta.title = options_.title;
        meta.quality = std::string(to_string(options_.quality));
        return meta;
    }

    // The result of a stop that leaves nothing to keep: no segments and a duration of 0. `execute`
    // also returns it when decoding throws after a stop was requested, and then the segments
    // decoded so far are dropped. A stop that `decode` notices itself keeps them.
    Transcript stopped_transcript() const {
        Transcript transcript;
        transcript.meta = base_meta();
        transcript.meta.language = "auto";
        transcript.meta.duration = 0.0;
        transcript.meta.model = CANCELLED_MODEL;
        transcript.meta.diarization = false;
        report("Transcription stopped");
        return transcript;
    }

    // Builds its text from `model_id_` and `models_folder_`, so both must be set before the call.
    WhisperModelError missing_model() const {
        return WhisperModelError("The Whisper model '" + model_id_ + "' is not installed in " +
                                 platform::path_for_message(models_folder_) +
                                 ". Install it from the model manager first.");
    }

    // Device and compute type are parameters because the CPU fallback calls this again with other
    // values. The weights for voice activity detection are looked up only when the filter is on.
    std::unique_ptr<WhisperEngine> load(const std::string& device,
                                        const std::string& compute_type) const {
        WhisperLoadOptions load;
        load.model_dir = model_folder_;
        load.device = device;
        load.compute_type = compute_type;
        load.cpu_threads = options_.cpu_threads;
        if (options_.vad_filter) {
            load.vad_weights = default_voice_activity_weights();
        }
        return services_.load_engine(load);
    }

    // Consumes the engine's segments as they are decoded; a stop keeps those so far.
    void decode(WhisperEngine& engine);

    // The folder the engine loads for a model id: the managed folder, or a copy an earlier
    // version fetched into the models folder; empty when there is neither.
    std::filesystem::path model_folder(const std::string& model_id) const;

    std::string apply_speakers(std::vector<Segment>& segments);
    void name_from_voice_library(const DiarizationOutcome& outcome);

    // References, not copies: the caller's objects must outlive the run.
    const std::filesystem::path& input_;
    const TranscriptionOptions& options_;
    const TranscriptionServices& services_;

    media::ExtractedAudio audio_;         // removed when the run ends, however it ends
    std::filesystem::path model_folder_;  // empty: the model is not installed
    std::string model_id_;
    std::filesystem::path models_folder_;
    std::optional<std::string> language_code_;
    int beam_size_ = 5;
    // Describes the engine in use, not the one asked for: a fallback sets it to false, and the
    // progress texts and the metadata follow it.
    bool on_cuda_ = false;
    // Length found by probing the files; 0 or less when unknown. `run_duration_` is the value
    // finally used, settled in `decode`.
    double probed_duration_ = 0.0;
    double run_duration_ = 0.0;
    std::string detected_language_;
    std::vector<Segment> segments_;
    // Set by `decode` when a stop cut the segments short; `execute` then skips the speakers.
    bool stopped_ = false;
};

std::filesystem::path Run::model_folder(const std::string& model_id) const {
    const auto source = resolve_whisper_model_source(model_id);
    if (source.folder) {
        return *source.folder;
    }
    if (auto cached = find_cached_whisper_model(model_id)) {
        return *cached;
    }
    // No copy anywhere; this engine never downloads by itself, so loading reports it.
    return {};
}

void Run::decode(WhisperEngine& engine) {
    // A restart on the CPU decodes from the beginning, so segments left by the failed attempt
    // would otherwise appear twice.
    segments_.clear();
    WhisperTranscribeOptions decoding;
    decoding.language = language_code_;
    decoding.beam_size = beam_size_;
    // Zero or a negative size keeps the default of `WhisperTranscribeOptions`.
    if (options_.batch_size > 0) {
        decoding.batch_size = options_.batch_size;
    }
    decoding.vad_filter = options_.vad_filter;
    decoding.word_timestamps = options_.word_timestamps;
    decoding.cancel = options_.cancel;
    const std::string device_text = on_cuda_ ? "GPU / CUDA" : "CPU";

    auto stream = engine.transcribe(audio_.path, decoding);
    const auto& info = stream->info();
    // The probed length wins, then the engine's own figure. If neither is positive the duration
    // stays 0, which switches off the percentage below and avoids a division by zero.
    run_duration_ = probed_duration_ > 0.0 ? probed_duration_
                    : info.duration > 0.0  ? info.duration
                                           : 0.0;
    while (true) {
        // An empty result means the end of the stream, reached either normally or by a stop;
        // `stopped()` tells the two apart.
        auto produced = stream->next();
        if (!produced) {
            if (stream->stopped()) {
                report("Cancelled.");
                stopped_ = true;
            }
            break;
        }
        // The segment just produced is discarded here; those stored earlier stay.
        if (stop_requested()) {
            report("Cancelled.");
            stopped_ = true;
            break;
        }
        Segment segment;
        segment.start = produced->start;
        segment.end = produced->end;
        segment.text = trimmed(produced->text);
        segment.words = std::move(produced->words);
        segments_.push_back(segment);
        // Speakers are assigned after decoding, so the segment passed here has no label from that
        // stage yet.
        if (options_.on_segment) {
            options_.on_segment(segments_.back());
        }
        if (run_duration_ > 0.0) {
            // A segment ending at 45.5 s of 60 s gives 75.83, shown as 75%. The cap at 99 leaves
            // completion to the final "Done.", also when a segment ends past the measured length.
            // Clamping before the cast keeps the value within the range of `int`.
            const double share = std::trunc(segment.end / run_duration_ * 100.0);
            const int percent = static_cast<int>(std::clamp(share, 0.0, 99.0));
            report("Transcribing with " + device_text + "... " + std::to_string(percent) + "%");
        }
    }
    detected_language_ = info.language;
}

// Speakers whose voice matches a saved one are named: the matches are reported and handed to the
// caller, which puts the names in place (the window as the project's speaker names, so that the
// lines keep their numbered identities; the command line in the labels). The library is a help,
// never a condition: a library that cannot be read leaves the numbered labels.
void Run::name_from_voice_library(const DiarizationOutcome& outcome) {
    RecordingVoices recording{outcome.voices, outcome.voice_model, {}};
    try {
        const auto library = load_voice_library(options_.voice_library);
        recording.matches = match_voices(outcome.voices, outcome.voice_model, library);
    } catch (const VoiceLibraryError& error) {
        log().warning(error.what());
        report(error.what());
    }
    for (const auto& match : recording.matches) {
        char similarity[16];
        std::snprintf(similarity, sizeof similarity, "%.2f", match.similarity);
        const std::string line = speaker_label(match.speaker) + " is " + match.name +
                                 " (voice similarity " + similarity + ").";
        log().info(line);
        report(line);
    }
    if (options_.on_voices) {
        options_.on_voices(recording);
    }
}

std::string Run::apply_speakers(std::vector<Segment>& segments) {
    std::string mode = "off";
    if (options_.speaker_mode != SpeakerMode::Off) {
        mode = to_string(options_.speaker_mode);
    } else if (options_.diarization_enabled) {
        mode = "basic";
    }
    if (mode == "off" || segments.empty() || stop_requested()) {
        return "off";
    }
    const int bound = std::clamp(options_.max_speakers, 1, kMaxSpeakerBound);
    const auto clear_labels = [&] {
        for (auto& segment : segments) {
            segment.speaker.reset();
        }
    };
    report(std::string("Assigning speakers with ") +
           (mode == "advanced" ? "advanced local diarization"
                               : "Basic speaker detection (local heuristic)") +
           "...");
    try {
        DiarizationRequest request;
        request.max_speakers = bound;
        request.mode = mode;
        request.cancel = options_.cancel;
        request.advanced.model_dir = options_.diarization_model_dir;
        request.advanced.manifest = options_.diarization_manifest;
        request.advanced.voices = !options_.voice_library.empty();
        const auto outcome = services_.diarize(audio_.path, segments, request);
        if (mode == "advanced" && request.advanced.voices) {
            name_from_voice_library(outcome);
        }
        return mode;
    } catch (const DiarizationCancelled&) {
        report("Advanced diarization cancelled. Keeping the transcript without speaker labels.");
        clear_labels();
        return "off";
    } catch (const std::exception& error) {
        log().exception("Speaker assignment failed (mode=" + mode + ", max_speakers=" +
                            std::to_string(options_.max_speakers) + "): " + error.what(),
                        std::current_exception());
        clear_labels();
    }
    if (mode == "advanced" && options_.advanced_fallback_basic) {
        report("Advanced local diarization unavailable or failed. Using Basic speaker detection.");
        try {
            services_.assign_speakers(segments, bound);
            return "basic";
        } catch (const std::exception& error) {
            log().warning(std::string("Basic speaker fallback also failed: ") + error.what());
            clear_labels();
        }
    }
    if (mode == "advanced") {
        report(
            "Advanced local diarization unavailable or failed. Continuing without speaker "
            "labels.");
    } else {
        report("Speaker detection failed. Continuing without speaker labels.");
    }
    return "off";
}

Transcript Run::execute() {
    if (!services_.engine_available()) {
        throw WhisperMissingError(whisper_missing_message());
    }

    // The model is looked up before the audio is extracted: a model that is not installed is
    // said at once, not after minutes of extraction.
    std::string& model_id = model_id_;
    std::filesystem::path& models_folder = models_folder_;
    std::string loading;
    if (!options_.model_dir.empty()) {
        model_folder_ = options_.model_dir;
        model_id = paths::to_utf8(model_folder_.filename());
        if (model_id.empty()) {
            model_id = paths::to_utf8(model_folder_.parent_path().filename());
        }
        loading = "Loading model '" + model_id + "' from " +
                  platform::path_for_message(model_folder_) + "...";
    } else {
        model_id = model_for_quality(to_string(options_.quality));
        models_folder = configure_cache_environment();
        model_folder_ = model_folder(model_id);
        // This engine never downloads a model by itself: a missing one is installed from the
        // model manager first.
        if (model_folder_.empty()) {
            throw missing_model();
        }
        loading = "Loading model '" + model_id + "' from " +
                  platform::path_for_message(models_folder) + "...";
    }

    report("Extracting audio into the app temp folder...");
    try {
        audio_ = services_.extract_audio(input_, options_.cancel);
    } catch (const media::MediaCancelledError&) {
        return stopped_transcript();
    }
    if (stop_requested()) {
        return stopped_transcript();
    }
    probed_duration_ =
        audio_.seconds > 0.0 ? audio_.seconds : services_.probe_duration(audio_.path);
    if (probed_duration_ <= 0.0) {
        probed_duration_ = services_.probe_duration(input_);
    }
    report(loading);

    const DeviceMode device_mode = options_.device_mode;
    const bool cuda = services_.cuda_available();
    if (device_mode == DeviceMode::Gpu && !cuda) {
        throw TranscriptionError(
            "Force GPU is selected, but no usable NVIDIA CUDA device was detected. Install "
            "compatible NVIDIA drivers/CUDA libraries or choose Auto/Force CPU.");
    }
    on_cuda_ = device_mode != DeviceMode::Cpu && cuda;
    std::string compute_type(to_string(resolve_compute_type(options_.compute_type, on_cuda_)));
    report(std::string("Transcription engine: ") + (on_cuda_ ? "NVIDIA GPU / CUDA" : "CPU") + " (" +
           compute_type + ").");

    const bool may_fall_back = device_mode == DeviceMode::Auto && on_cuda_;
    std::unique_ptr<WhisperEngine> engine;
    try {
        engine = load(on_cuda_ ? "cuda" : "cpu", compute_type);
    } catch (const std::exception& error) {
        if (!may_fall_back) {
            throw TranscriptionError(std::string("Could not initialize the forced ") +
                                     (on_cuda_ ? "GPU" : "CPU") +
                                     " transcription engine: " + error.what());
        }
        report(std::string("GPU initialization failed (") + error.what() +
               "). Falling back to CPU (int8).");
        on_cuda_ = false;
        compute_type = "int8";
        engine = load("cpu", compute_type);
    }

    language_code_ = language_code(options_.language);
    beam_size_ = beam_size_for(options_.quality, options_.beam_override);
    report(std::string("Transcribing with ") + (on_cuda_ ? "GPU / CUDA" : "CPU") + "...");

    try {
        decode(*engine);
    } catch (const std::exception& error) {
        if (stop_requested()) {
            return stopped_transcript();
        }
        if (!on_cuda_ || device_mode != DeviceMode::Auto) {
            throw TranscriptionError(std::string("Transcription with ") +
                                     (on_cuda_ ? "GPU / CUDA" : "CPU") +
                                     " failed: " + error.what() +
                                     ". Check the required runtime libraries or select another "
                                     "processing device.");
        }
        report(std::string("GPU transcription failed (") + error.what() +
               "). Restarting safely on CPU (int8).");
        if (options_.on_reset) {
            options_.on_reset();
        }
        engine.reset();
        on_cuda_ = false;
        compute_type = "int8";
        try {
            engine = load("cpu", compute_type);
            decode(*engine);
        } catch (const std::exception& retry_error) {
            if (stop_requested()) {
                return stopped_transcript();
            }
            throw TranscriptionError(std::string("Transcription with CPU failed: ") +
                                     retry_error.what() +
                                     ". Check the required runtime libraries or select another "
                                     "processing device.");
        }
    }

    std::string detected = detected_language_;
    if (detected.empty()) {
        detected = language_code_.value_or("auto");
    }
    // A stop during decoding keeps the segments but no speaker labels.
    const std::string applied = stopped_ ? "off" : apply_speakers(segments_);

    Transcript transcript;
    transcript.meta = base_meta();
    transcript.meta.language = language_display_name(detected);
    transcript.meta.duration = run_duration_;
    transcript.meta.model = std::string(ENGINE_LABEL) + " " + model_id + " · " +
                            (on_cuda_ ? "GPU/CUDA" : "CPU") + " (" + compute_type + ")";
    transcript.meta.diarization = applied == "basic" || applied == "advanced";
    transcript.segments = std::move(segments_);
    report(stopped_ || stop_requested() ? "Transcription stopped" : "Done.");
    return transcript;
}

}  // namespace

const std::vector<TranscriptionLanguage>& transcription_languages() {
    static const std::vector<TranscriptionLanguage> languages = {
        {"Auto Detect", std::nullopt},
        {"German", "de"},
        {"English", "en"},
        {"Spanish", "es"},
        {"French", "fr"},
        {"Italian", "it"},
        {"Portuguese", "pt"},
        {"Dutch", "nl"},
        {"Polish", "pl"},
        {"Turkish", "tr"},
        {"Arabic", "ar"},
        {"Russian", "ru"},
        {"Ukrainian", "uk"},
        {"Japanese", "ja"},
        {"Korean", "ko"},
        {"Chinese", "zh"},
    };
    return languages;
}

// Compares the exact display name: "German" gives "de", while "german" gives nothing. An unknown
// name is thus indistinguishable from "Auto Detect".
std::optional<std::string> language_code(std::string_view display_name) {
    for (const auto& language : transcription_languages()) {
        if (language.name == display_name) {
            return language.code;
        }
    }
    return std::nullopt;
}

// The reverse lookup. A code outside the list, such as "sv", is returned as it is, so the metadata
// still shows something.
std::string language_display_name(std::string_view code) {
    for (const auto& language : transcription_languages()) {
        // The "Auto Detect" entry has no code and must be skipped before the dereference.
        if (language.code && *language.code == code) {
            return language.name;
        }
    }
    return std::string(code);
}

int beam_size_for(Quality quality, int beam_override) {
    if (beam_override > 0) {
        return beam_override;
    }
    return quality == Quality::Fast ? 1 : 5;
}

ComputeType resolve_compute_type(ComputeType requested, bool on_cuda) {
    if (requested == ComputeType::Auto) {
        return on_cuda ? ComputeType::Float16 : ComputeType::Int8;
    }
    return requested;
}

std::string whisper_missing_message() {
    if (paths::is_packaged_build()) {
        return "The transcription engine could not be loaded. Please reinstall Corvane Clipwise "
               "or use Repair from the installer.";
    }
    return "The transcription engine (CTranslate2) is not installed in this development setup. "
           "Run scripts/setup to install the development dependencies, then build again.";
}

TranscriptionServices TranscriptionServices::defaults() {
    TranscriptionServices services;
    services.engine_available = [] { return whisper_engine_available(); };
    services.cuda_available = [] { return speech::cuda_available(); };
    services.load_engine = [](const WhisperLoadOptions& options) {
        return load_whisper_engine(options);
    };
    services.extract_audio = [](const std::filesystem::path& input, const CancelFn& cancel) {
        return media::extract_audio(input, 16000, cancel);
    };
    services.probe_duration = [](const std::filesystem::path& path) {
        return media::probe_duration(path);
    };
    services.diarize = [](const std::filesystem::path& audio, std::vector<Segment>& segments,
                          const DiarizationRequest& request) {
        return label_speakers(audio, segments, request);
    };
    services.assign_speakers = [](std::vector<Segment>& segments, int max_speakers) {
        speech::assign_speakers(segments, max_speakers);
    };
    return services;
}

Transcript transcribe(const std::filesystem::path& input_path,
                      const TranscriptionOptions& options) {
    return transcribe(input_path, options, TranscriptionServices::defaults());
}

Transcript transcribe(const std::filesystem::path& input_path, const TranscriptionOptions& options,
                      const TranscriptionServices& services) {
    // Parts a caller leaves empty are the real ones.
    TranscriptionServices filled = services;
    // The caller's services are const, so the gaps are filled in a copy. A caller can replace a
    // single service and keep the real ones for the rest.
    const auto real = TranscriptionServices::defaults();
    if (!filled.engine_available)
        filled.engine_available = real.engine_available;
    if (!filled.cuda_available)
        filled.cuda_available = real.cuda_available;
    if (!filled.load_engine)
        filled.load_engine = real.load_engine;
    if (!filled.extract_audio)
        filled.extract_audio = real.extract_audio;
    if (!filled.probe_duration)
        filled.probe_duration = real.probe_duration;
    if (!filled.diarize)
        filled.diarize = real.diarize;
    if (!filled.assign_speakers)
        filled.assign_speakers = real.assign_speakers;
    // `Run` keeps references to all three arguments; that holds because it is created and finished
    // within this statement, while `filled` is still alive.
    return Run(input_path, options, filled).execute();
}

}  // namespace clipwise::speech
