#include "core/speech/diarization_child.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/base/error_trace.h"
#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/base/startup.h"
#include "core/speech/diarization_models.h"
#include "core/speech/sherpa_onnx_api.h"
#include "core/speech/wav_reader.h"

namespace clipwise::speech {

namespace {

constexpr const char* kRejectedModelsMessage =
    "Advanced diarization models are present but failed runtime validation. Reinstall them.";
constexpr const char* kWrongAudioMessage =
    "Advanced diarization expects the normalized mono PCM WAV produced by Clipwise.";

// A float from the library as the double with the same shortest decimal form (0.03F gives
// 0.03, not 0.029999999329447746).
double shortest(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Plain widening is the fallback, so a failed text conversion still yields a usable number.
    double result = value;
    if (ec == std::errc()) {
        std::from_chars(buffer, end, result);
    }
    return result;
}

// The whole text must be a number: "3" gives 3, while "3x" stops at the x and throws, as do an
// empty text and a value outside the range of int.
int parse_int(const std::string& text, const char* what) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument(std::string("The diarization child got an invalid ") + what +
                                    ": " + text);
    }
    return value;
}

// Frames of 10 ms: the grain at which a voice's audio is picked.
constexpr double kVoiceFrame = 0.01;

// The runs of audio, in samples, where `speaker` speaks (with `alone`, only where nobody else
// does), in time order, at most kMaxVoiceSeconds in all.
std::vector<std::pair<std::size_t, std::size_t>> voice_runs(const std::vector<SpeakerTurn>& turns,
                                                            int speaker, std::size_t sample_count,
                                                            int rate, bool alone) {
    const auto frames =
        static_cast<std::size_t>(static_cast<double>(sample_count) / rate / kVoiceFrame);
    // Per frame: how many turns cover it, and whether one of them is this speaker's.
    std::vector<int> cover(frames + 1, 0);
    std::vector<char> own(frames + 1, 0);
    auto frame_of = [&](double seconds) {
        return std::min(frames, static_cast<std::size_t>(std::max(0.0, seconds) / kVoiceFrame));
    };
    for (const auto& turn : turns) {
        for (std::size_t f = frame_of(turn.start); f < frame_of(turn.end); ++f) {
            ++cover[f];
            own[f] = static_cast<char>(own[f] || turn.speaker == speaker);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const auto samples_per_frame = static_cast<std::size_t>(rate * kVoiceFrame);
    const auto budget = static_cast<std::size_t>(kMaxVoiceSeconds * rate);
    std::size_t taken = 0;
    const auto usable = [&](std::size_t f) { return own[f] != 0 && (!alone || cover[f] == 1); };
    for (std::size_t f = 0; f < frames && taken < budget;) {
        if (!usable(f)) {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < frames && usable(end)) {
            ++end;
        }
        const std::size_t first = f * samples_per_frame;
        const std::size_t last =
            std::min({end * samples_per_frame, sample_count, first + (budget - taken)});
        runs.emplace_back(first, last);
        taken += last - first;
        f = end;
    }
    return runs;
}

// One voice per speaker from the same embedding network the diarization used. Voices are an
// extra: a speaker heard alone too briefly, or an extractor that cannot run, gives none.
std::vector<SpeakerVoice> voices_in_child(const sherpa::Api& api,
                                          const sherpa::SpeakerEmbeddingExtractorConfig& config,
                                          const std::vector<float>& samples, int rate,
                                          const std::vector<SpeakerTurn>& turns, StepTrace& trace) {
    trace.step("computing one voice per speaker");
    const sherpa::SpeakerEmbeddingExtractor* extractor = api.create_extractor(&config);
    if (extractor == nullptr) {
        trace.step("the speaker-embedding extractor could not be created");
        return {};
    }
    struct ExtractorGuard {
        const sherpa::Api& api;
        const sherpa::SpeakerEmbeddingExtractor* extractor;
        ~ExtractorGuard() { api.destroy_extractor(extractor); }
    } extractor_guard{api, extractor};
    const int dim = api.extractor_dim(extractor);

    int speakers = 0;
    for (const auto& turn : turns) {
        speakers = std::max(speakers, turn.speaker + 1);
    }
    std::vector<SpeakerVoice> voices;
    for (int speaker = 0; speaker < speakers; ++speaker) {
        // Where the speaker is heard alone when that is long enough, else all of their turns.
        std::vector<float> audio;
        for (const bool alone : {true, false}) {
            audio.clear();
            for (const auto& [first, last] :
                 voice_runs(turns, speaker, samples.size(), rate, alone)) {
                audio.insert(audio.end(), samples.begin() + static_cast<std::ptrdiff_t>(first),
                             samples.begin() + static_cast<std::ptrdiff_t>(last));
            }
            if (static_cast<double>(audio.size()) / rate >= kMinVoiceSeconds) {
                break;
            }
        }
        const double seconds = static_cast<double>(audio.size()) / rate;
        if (seconds < kMinVoiceSeconds) {
            continue;
        }
        const sherpa::OnlineStream* stream = api.extractor_create_stream(extractor);
        if (stream == nullptr) {
            continue;
        }
        api.stream_accept_waveform(stream, rate, audio.data(),
                                   static_cast<std::int32_t>(audio.size()));
        api.stream_input_finished(stream);
        const float* values = api.extractor_is_ready(extractor, stream) != 0
                                  ? api.extractor_compute(extractor, stream)
                                  : nullptr;
        if (values != nullptr) {
            SpeakerVoice voice{speaker, std::vector<float>(values, values + dim), seconds};
            api.extractor_destroy_embedding(values);
            double norm = 0.0;
            for (float value : voice.embedding) {
                norm += static_cast<double>(value) * value;
            }
            norm = std::sqrt(norm);
            if (norm > 0.0 && std::isfinite(norm)) {
                for (float& value : voice.embedding) {
                    value = static_cast<float>(value / norm);
                }
                voices.push_back(std::move(voice));
            }
        }
        api.destroy_stream(stream);
    }
    return voices;
}

std::vector<InstalledFile> parse_manifest(const std::string& text) {
    const auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) {
        throw std::invalid_argument("The diarization child got an invalid manifest.");
    }
    std::vector<InstalledFile> files;
    for (const auto& entry : *parsed) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("size") || !entry["size"].is_number_integer()) {
            throw std::invalid_argument("The diarization child got an invalid manifest.");
        }
        files.push_back({entry["name"].get<std::string>(), entry["size"].get<std::int64_t>(), ""});
    }
    return files;
}

AdvancedDiarizationResult diarize_in_child(const ChildRequest& request, StepTrace& trace) {
    const auto& audio_path = request.audio_path;
    const auto& model_dir = request.model_dir;
    const int speakers = request.speakers;
    trace.step("checking the sherpa-onnx runtime");
    std::shared_ptr<const sherpa::Runtime> runtime;
    try {
        runtime = sherpa::Runtime::load(sherpa::runtime_dir());
    } catch (const sherpa::RuntimeError& error) {
        trace.step(error.what());
        throw AdvancedDiarizationUnavailableError(kNotInstalledMessage);
    }
    trace.step("checking that the runtime reads this build's configuration layout");
    sherpa::check_config_layout(*runtime);
    trace.step("checking the installed models");
    if (!models_valid(model_dir, /*full_hash=*/false, request.manifest)) {
        throw AdvancedDiarizationUnavailableError(kNotInstalledMessage);
    }

    trace.step("loading the models");
    const std::string segmentation_model = paths::to_utf8(model_dir / kSegmentationModelName);
    const std::string embedding_model = paths::to_utf8(model_dir / kEmbeddingModelName);
    // The processors this process may run on (a user's `taskset` or a container's quota), not
    // every processor of the machine, and no more than 4, which the networks cannot use.
    const int threads = static_cast<int>(std::clamp(platform::usable_processor_count(), 1u, 4u));
    sherpa::OfflineSpeakerDiarizationConfig config{};
    config.segmentation.pyannote.model = segmentation_model.c_str();
    config.segmentation.num_threads = threads;
    config.segmentation.provider = "cpu";
    config.embedding.model = embedding_model.c_str();
    config.embedding.num_threads = threads;
    config.embedding.provider = "cpu";
    // With a positive number of clusters the library ignores the threshold: the bound is the
    // number of speakers sought.
    config.clustering.num_clusters = std::max(1, speakers);
    config.clustering.threshold = kClusteringThreshold;
    config.min_duration_on = kMinSpeechDuration;
    config.min_duration_off = kMinPauseDuration;
    const auto& api = runtime->api();
    const sherpa::OfflineSpeakerDiarization* diarizer = api.create(&config);
    if (diarizer == nullptr) {
        throw AdvancedDiarizationUnavailableError(kRejectedModelsMessage);
    }
    struct DiarizerGuard {
        const sherpa::Api& api;
        const sherpa::OfflineSpeakerDiarization* diarizer;
        ~DiarizerGuard() { api.destroy(diarizer); }
    } diarizer_guard{api, diarizer};

    trace.step("reading the audio file " + paths::to_utf8(audio_path.filename()));
    WavInfo info;
    try {
        info = inspect_wav(audio_path);
    } catch (const WavFormatError& error) {
        trace.step(error.what());
        throw AdvancedDiarizationUnavailableError(kWrongAudioMessage);
    }
    if (!info.is_pcm16_mono()) {
        throw AdvancedDiarizationUnavailableError(kWrongAudioMessage);
    }
    const int engine_rate = api.get_sample_rate(diarizer);
    if (info.sample_rate != engine_rate) {
        throw AdvancedDiarizationUnavailableError("Advanced diarization needs " +
                                                  std::to_string(engine_rate) + " Hz audio, got " +
                                                  std::to_string(info.sample_rate) + " Hz.");
    }
    const std::vector<float> samples = read_pcm16_samples(audio_path, info);
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw AdvancedDiarizationUnavailableError(
            "The recording is too long for advanced diarization.");
    }

    trace.step("diarizing " + std::to_string(samples.size() / std::max(1, engine_rate)) +
               " s of audio");
    const sherpa::OfflineSpeakerDiarizationResult* result =
        api.process(diarizer, samples.data(), static_cast<std::int32_t>(samples.size()));
    if (result == nullptr) {
        throw std::runtime_error("sherpa-onnx returned no diarization result.");
    }
    std::vector<SpeakerTurn> turns;
    const int count = api.result_num_segments(result);
    if (count > 0) {
        const sherpa::OfflineSpeakerDiarizationSegment* segments =
            api.result_sorted_segments(result);
        for (int i = 0; segments != nullptr && i < count; ++i) {
            turns.push_back(
                {shortest(segments[i].start), shortest(segments[i].end), segments[i].speaker});
        }
        if (segments != nullptr) {
            api.destroy_segments(segments);
        }
    }
    api.destroy_result(result);
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });
    AdvancedDiarizationResult found;
    if (request.voices) {
        found.voices = voices_in_child(api, config.embedding, samples, engine_rate, turns, trace);
    }
    found.turns = std::move(turns);
    return found;
}

}  // namespace

std::vector<std::string> diarization_child_arguments(const ChildRequest& request,
                                                     std::int64_t parent_pid) {
    json::Json manifest = json::Json::array();
    for (const auto& file : request.manifest) {
        manifest.push_back({{"name", file.name}, {"size", file.size}});
    }
    return {startup::kDiarizationChildSwitch,   paths::to_utf8(request.audio_path),
            std::to_string(request.speakers),   paths::to_utf8(request.model_dir),
            std::to_string(parent_pid),         json::dump(manifest, -1),
            request.voices ? "voices" : "turns"};
}

std::string encode_child_result(const ChildResult& result) {
    json::Json message = json::Json::object();
    message["ok"] = result.ok;
    if (result.ok) {
        json::Json turns = json::Json::array();
        for (const auto& turn : result.turns) {
            turns.push_back({{"start", turn.start}, {"end", turn.end}, {"speaker", turn.speaker}});
        }
        message["turns"] = std::move(turns);
        if (!result.voices.empty()) {
            json::Json voices = json::Json::array();
            for (const auto& voice : result.voices) {
                json::Json values = json::Json::array();
                for (float value : voice.embedding) {
                    values.push_back(shortest(value));
                }
                voices.push_back({{"speaker", voice.speaker},
                                  {"seconds", voice.seconds},
                                  {"embedding", std::move(values)}});
            }
            message["voices"] = std::move(voices);
        }
    } else {
        message["error"] = result.error;
        message["traceback"] = result.traceback;
    }
    return json::dump(message, -1);
}

std::optional<ChildResult> decode_child_result(std::string_view text) {
    const auto message = json::parse(text);
    if (!message || !message->is_object()) {
        return std::nullopt;
    }
    const auto ok = message->find("ok");
    if (ok == message->end() || !ok->is_boolean()) {
        return std::nullopt;
    }
    ChildResult result;
    result.ok = ok->get<bool>();
    if (!result.ok) {
        result.error = json::get_string(*message, "error");
        result.traceback = json::get_string(*message, "traceback");
        return result;
    }
    const auto turns = message->find("turns");
    if (turns == message->end() || !turns->is_array()) {
        return std::nullopt;
    }
    for (const auto& turn : *turns) {
        if (!turn.is_object() || !turn.contains("start") || !turn["start"].is_number() ||
            !turn.contains("end") || !turn["end"].is_number() || !turn.contains("speaker") ||
            !turn["speaker"].is_number_integer()) {
            return std::nullopt;
        }
        result.turns.push_back(
            {turn["start"].get<double>(), turn["end"].get<double>(), turn["speaker"].get<int>()});
    }
    const auto voices = message->find("voices");
    if (voices != message->end()) {
        if (!voices->is_array()) {
            return std::nullopt;
        }
        for (const auto& voice : *voices) {
            if (!voice.is_object() || !voice.contains("speaker") ||
                !voice["speaker"].is_number_integer() || !voice.contains("embedding") ||
                !voice["embedding"].is_array()) {
                return std::nullopt;
            }
            SpeakerVoice decoded;
            decoded.speaker = voice["speaker"].get<int>();
            decoded.seconds = voice.contains("seconds") && voice["seconds"].is_number()
                                  ? voice["seconds"].get<double>()
                                  : 0.0;
            for (const auto& value : voice["embedding"]) {
                if (!value.is_number()) {
                    return std::nullopt;
                }
                decoded.embedding.push_back(value.get<float>());
            }
            result.voices.push_back(std::move(decoded));
        }
    }
    return result;
}

int run_diarization_child(const std::vector<std::string>& arguments) {
    platform::set_process_name(kChildProcessName);
    // From here on only the result message goes to the parent's channel.
    std::FILE* channel = platform::detach_standard_output();
    ChildResult result;
    StepTrace trace("Diarization child steps:");
    try {
        if (arguments.size() != 7) {
            throw std::invalid_argument("The diarization child expects six arguments.");
        }
        const auto parent = static_cast<std::int64_t>(std::stoll(arguments[4]));
        if (!platform::end_with_parent(parent)) {
            return 1;  // nobody is left to take the result
        }
        ChildRequest request;
        request.audio_path = paths::from_utf8(arguments[1]);
        request.speakers = parse_int(arguments[2], "speaker bound");
        request.model_dir = paths::from_utf8(arguments[3]);
        request.manifest = parse_manifest(arguments[5]);
        request.voices = arguments[6] == "voices";
        auto found = diarize_in_child(request, trace);
        result.turns = std::move(found.turns);
        result.voices = std::move(found.voices);
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.error = error_summary(error);
        result.traceback = trace.text(result.error);
    } catch (...) {
        result.ok = false;
        result.error = "unknown error";
        result.traceback = trace.text(result.error);
    }
    if (!result.ok) {
        logging::get_logger("app.core.diarization")
            .error("The diarization child failed: " + result.error);
    }
    if (channel != nullptr) {
        const std::string message = encode_child_result(result);
        std::fwrite(message.data(), 1, message.size(), channel);
        std::fclose(channel);
    }
    return result.ok ? 0 : 1;
}

}  // namespace clipwise::speech
