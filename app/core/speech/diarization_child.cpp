/*
 * Both ends of the exchange between the application and its diarization child, and the child's
 * work itself. One side builds a command line, the child reads it back by position, runs
 * sherpa-onnx on one WAV and turns the library's segments into speaker turns. Those turns, or the
 * reason for a failure, become one JSON message that the matching decoder turns back into a
 * ChildResult. The work reports trouble by throwing, and the entry point converts what it catches
 * into a failure message. A step trace runs alongside, so that a failure message can also say how
 * far the child got.
 */
#include "core/speech/diarization_child.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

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

// Checks the runtime, its struct layout and the models before creating the engine, then checks the
// audio before handing it over. An AdvancedDiarizationUnavailableError carries a message fit for
// the user, so the technical cause is put in the trace first where there is one.
std::vector<SpeakerTurn> diarize_in_child(const std::filesystem::path& audio_path, int speakers,
                                          const std::filesystem::path& model_dir,
                                          StepTrace& trace) {
    trace.step("checking the sherpa-onnx runtime");
    std::shared_ptr<const sherpa::Runtime> runtime;
    try {
        runtime = sherpa::Runtime::load(sherpa::runtime_dir());
    } catch (const sherpa::RuntimeError& error) {
        // The exception below replaces this text with a general message, so the trace is where the
        // real cause survives.
        trace.step(error.what());
        throw AdvancedDiarizationUnavailableError(kNotInstalledMessage);
    }
    trace.step("checking that the runtime reads this build's configuration layout");
    // The configuration is passed to the library as a raw struct, so a different layout would make
    // it read fields at the wrong offsets. This has to come before create().
    sherpa::check_config_layout(*runtime);
    trace.step("checking the installed models");
    // Sizes are enough for a check made on every run; the installer compares the SHA-256 sums
    // before it puts a set in place.
    if (!models_valid(model_dir, /*full_hash=*/false)) {
        throw AdvancedDiarizationUnavailableError(kNotInstalledMessage);
    }

    trace.step("loading the models");
    // The configuration holds bare pointers into these two strings, so they must stay alive and
    // unchanged until create() has returned.
    const std::string segmentation_model = paths::to_utf8(model_dir / kSegmentationModelName);
    const std::string embedding_model = paths::to_utf8(model_dir / kEmbeddingModelName);
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1;
    // a 16-thread machine gets 4.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    // The braces zero every field, so options that are not set below reach the C library as 0 or
    // null instead of garbage.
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
    // Destroys the engine on every way out, including the throws for unsuitable audio below. It is
    // declared after `runtime` and so is destroyed before it, while the library's functions are
    // still available.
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
    // A readable WAV can still have the wrong shape, such as stereo or another sample width; it
    // gets the same message as a file that is no valid WAV.
    if (!info.is_pcm16_mono()) {
        throw AdvancedDiarizationUnavailableError(kWrongAudioMessage);
    }
    // The loaded engine decides the rate, and nothing here resamples, so a mismatch has to be
    // refused.
    const int engine_rate = api.get_sample_rate(diarizer);
    if (info.sample_rate != engine_rate) {
        throw AdvancedDiarizationUnavailableError("Advanced diarization needs " +
                                                  std::to_string(engine_rate) + " Hz audio, got " +
                                                  std::to_string(info.sample_rate) + " Hz.");
    }
    const std::vector<float> samples = read_pcm16_samples(audio_path, info);
    // The library takes the sample count as a 32-bit integer. At 16 kHz the limit of 2147483647
    // samples is a little over 37 hours.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw AdvancedDiarizationUnavailableError(
            "The recording is too long for advanced diarization.");
    }

    // Whole seconds, rounded down: 488000 samples at 16000 Hz are reported as 30 s.
    trace.step("diarizing " + std::to_string(samples.size() / std::max(1, engine_rate)) +
               " s of audio");
    const sherpa::OfflineSpeakerDiarizationResult* result =
        api.process(diarizer, samples.data(), static_cast<std::int32_t>(samples.size()));
    if (result == nullptr) {
        throw std::runtime_error("sherpa-onnx returned no diarization result.");
    }
    std::vector<SpeakerTurn> turns;
    const int count = api.result_num_segments(result);
    // Finding no speech is a success with an empty list of turns, not an error.
    if (count > 0) {
        const sherpa::OfflineSpeakerDiarizationSegment* segments =
            api.result_sorted_segments(result);
        for (int i = 0; segments != nullptr && i < count; ++i) {
            turns.push_back(
                {shortest(segments[i].start), shortest(segments[i].end), segments[i].speaker});
        }
        // The segment array and the result are released by separate calls, after the values have
        // been copied into `turns`.
        if (segments != nullptr) {
            api.destroy_segments(segments);
        }
    }
    api.destroy_result(result);
    // Turns with the same start keep the order in which the library gave them.
    std::stable_sort(turns.begin(), turns.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start < b.start; });
    return turns;
}

}  // namespace

// run_diarization_child reads these by index: 0 the switch, 1 the audio, 2 the speaker bound, 3
// the model folder, 4 the parent's id. Change both together.
std::vector<std::string> diarization_child_arguments(const std::filesystem::path& audio_path,
                                                     int speakers,
                                                     const std::filesystem::path& model_dir,
                                                     std::int64_t parent_pid) {
    return {startup::kDiarizationChildSwitch, paths::to_utf8(audio_path), std::to_string(speakers),
            paths::to_utf8(model_dir), std::to_string(parent_pid)};
}

// A message carries either the turns or the error texts, depending on `ok`, never both.
std::string encode_child_result(const ChildResult& result) {
    json::Json message = json::Json::object();
    message["ok"] = result.ok;
    if (result.ok) {
        json::Json turns = json::Json::array();
        for (const auto& turn : result.turns) {
            turns.push_back({{"start", turn.start}, {"end", turn.end}, {"speaker", turn.speaker}});
        }
        message["turns"] = std::move(turns);
    } else {
        message["error"] = result.error;
        message["traceback"] = result.traceback;
    }
    return json::dump(message, -1);
}

// For a failure message a boolean `ok` is all that is checked; a success message must also have a
// well-formed turn list, which may be empty.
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
        // One bad turn rejects the whole message, so a caller never gets part of a list. Times may
        // be written as integers, but a speaker of 1.0 is refused because it is not an integer.
        if (!turn.is_object() || !turn.contains("start") || !turn["start"].is_number() ||
            !turn.contains("end") || !turn["end"].is_number() || !turn.contains("speaker") ||
            !turn["speaker"].is_number_integer()) {
            return std::nullopt;
        }
        result.turns.push_back(
            {turn["start"].get<double>(), turn["end"].get<double>(), turn["speaker"].get<int>()});
    }
    return result;
}

int run_diarization_child(const std::vector<std::string>& arguments) {
    // Detaching standard output has to come before any library work, since a stray line printed
    // there would corrupt the JSON message.
    platform::set_process_name(kChildProcessName);
    // From here on only the result message goes to the parent's channel.
    std::FILE* channel = platform::detach_standard_output();
    ChildResult result;
    // Declared outside the try block so that the handlers can still read the steps recorded before
    // the throw.
    StepTrace trace("Diarization child steps:");
    try {
        // Five with the switch, which sits at index 0.
        if (arguments.size() != 5) {
            throw std::invalid_argument("The diarization child expects four arguments.");
        }
        // Tying the child to its parent comes before the slow work, so that an orphan does not go
        // on computing.
        const auto parent = static_cast<std::int64_t>(std::stoll(arguments[4]));
        if (!platform::end_with_parent(parent)) {
            return 1;  // nobody is left to take the result
        }
        result.turns = diarize_in_child(arguments[1], parse_int(arguments[2], "speaker bound"),
                                        arguments[3], trace);
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.error = error_summary(error);
        result.traceback = trace.text(result.error);
    } catch (...) {
        // Catches what does not derive from std::exception; if it escaped, the process would end
        // without sending a message.
        result.ok = false;
        result.error = "unknown error";
        result.traceback = trace.text(result.error);
    }
    if (!result.ok) {
        logging::get_logger("app.core.diarization")
            .error("The diarization child failed: " + result.error);
    }
    // Without a channel the exit code is the one sign of the outcome that is left.
    if (channel != nullptr) {
        const std::string message = encode_child_result(result);
        std::fwrite(message.data(), 1, message.size(), channel);
        std::fclose(channel);
    }
    return result.ok ? 0 : 1;
}

}  // namespace clipwise::speech
