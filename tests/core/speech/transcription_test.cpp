#include "core/speech/transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include "core/base/platform.h"
#include "core/base/temp_runs.h"
#include "core/media/media_errors.h"
#include "core/speech/diarization.h"
#include "core/speech/whisper_models.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

using test_support::SpeechPart;

// The path comes from a macro that the build must define. Only the RealTranscription tests read
// it; the scripted ones use a made-up folder.
const std::filesystem::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---------------------------------------------------------------------------------------------
// A scripted engine: its segments, language and duration are set by the test, and it fails on
// demand when loaded on a device or when decoding on a device.

struct Script {
    // The times and texts are chosen for the assertions below. Ends at 2, 4 and 8 s give 20%, 40%
    // and 80% of a 10 s recording, the pauses of 0.5 s and 2.0 s give basic speaker detection one
    // clear longest gap, and the stray spaces show trimming. Changing them breaks expectations in
    // several tests.
    std::vector<WhisperSegment> segments{{0, 0.0, 2.0, "  Hello there. ", 0, 0, 0, 0, std::nullopt},
                                         {1, 2.5, 4.0, " How are you?", 0, 0, 0, 0, std::nullopt},
                                         {2, 6.0, 8.0, " Fine, thanks.", 0, 0, 0, 0, std::nullopt}};
    std::string language = "en";
    // The duration the engine reports. It matters only when the probe returns 0; otherwise the
    // fixture's probed_ value wins.
    double duration = 10.0;
    std::vector<std::string> fail_load_on;    // devices whose load throws
    std::vector<std::string> fail_decode_on;  // devices whose decoding throws...
    // The default of 1 lets one segment reach the caller before the failure, so a restart has
    // something to take back. With 0 the first next() throws.
    std::size_t fail_after = 1;               // ...after this many segments
    // Set to false, the stream ignores a stop request, so a test can reach the decoding error
    // while a stop is pending.
    bool stream_polls_cancel = true;
    // Loads are noted before the scripted failure is thrown, so the count includes attempts that
    // failed.
    std::vector<WhisperLoadOptions> loads;       // every load asked for
    std::vector<WhisperTranscribeOptions> runs;  // every transcription started
};

bool listed(const std::vector<std::string>& devices, const std::string& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// Plays back the Script one segment per next() call. It keeps a reference to the Script but its
// own copy of the options, so the cancel callable stays usable after transcribe() on the engine
// has returned.
class ScriptedStream final : public WhisperSegmentStream {
public:
    ScriptedStream(Script& script, std::string device, WhisperTranscribeOptions options)
        : script_(script), device_(std::move(device)), options_(std::move(options)) {
        info_.language = script_.language;
        info_.duration = script_.duration;
    }
    const WhisperRunInfo& info() const override { return info_; }
    bool stopped() const override { return stopped_; }
    std::optional<WhisperSegment> next() override {
        // The stop check comes before the failure and the end of the list, so a pending stop wins
        // over a scripted error. stopped_ is what sets this end apart from running out of
        // segments, since both return nullopt.
        if (script_.stream_polls_cancel && cancel_requested(options_.cancel)) {
            stopped_ = true;
            return std::nullopt;
        }
        // Tested before the end of the list: with three segments and fail_after at 3, the stream
        // throws after the last one instead of ending normally. A larger fail_after is never
        // reached.
        if (listed(script_.fail_decode_on, device_) && given_ == script_.fail_after) {
            throw WhisperDecodingError("device lost");
        }
        if (given_ >= script_.segments.size()) {
            return std::nullopt;
        }
        return script_.segments[given_++];
    }

private:
    Script& script_;
    std::string device_;
    WhisperTranscribeOptions options_;
    WhisperRunInfo info_;
    std::size_t given_ = 0;
    bool stopped_ = false;
};

// Stands in for a loaded model. It reports the device and compute type it was loaded with, and
// passes the device on to its streams, which is how fail_decode_on can hit the CUDA run and spare
// the CPU run after it.
class ScriptedEngine final : public WhisperEngine {
public:
    ScriptedEngine(Script& script, WhisperLoadOptions load) : script_(script), load_(load) {}
    std::unique_ptr<WhisperSegmentStream> transcribe(
        const std::filesystem::path&, const WhisperTranscribeOptions& options) override {
        script_.runs.push_back(options);
        return std::make_unique<ScriptedStream>(script_, load_.device, options);
    }
    std::unique_ptr<WhisperSegmentStream> transcribe(
        std::vector<float>, const WhisperTranscribeOptions& options) override {
        // The audio is ignored by the path overload, so an empty path will do, and a run started
        // from samples is noted in the Script in the same way.
        return transcribe(std::filesystem::path(), options);
    }
    std::string device() const override { return load_.device; }
    std::string compute_type() const override { return load_.compute_type; }
    bool multilingual() const override { return true; }
    // Even so, the first test expects vad_filter to arrive as true: the request is passed on
    // whatever the engine says here.
    bool voice_activity_available() const override { return false; }

private:
    Script& script_;
    WhisperLoadOptions load_;
};

// What a caller of transcribe() would have on screen: live follows the segments shown and is
// emptied on a reset, while lines keeps the whole progress log.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<Segment> live;
    int resets = 0;
};

class ScriptedTranscription : public ::testing::Test {
protected:
    TranscriptionServices services(bool cuda) {
        TranscriptionServices services;
        services.engine_available = [] { return true; };
        services.cuda_available = [cuda] { return cuda; };
        services.load_engine = [this](const WhisperLoadOptions& load) {
            script_.loads.push_back(load);
            if (listed(script_.fail_load_on, load.device)) {
                throw WhisperModelError("no kernel image for the device");
            }
            return std::unique_ptr<WhisperEngine>(new ScriptedEngine(script_, load));
        };
        services.extract_audio = [this](const std::filesystem::path&, const CancelFn& cancel) {
            ++extractions_;
            if (stop_in_extraction_ && cancel_requested(cancel)) {
                throw media::MediaCancelledError("Transcription stopped");
            }
            // A file in a run folder, as the real extraction leaves it.
            media::ExtractedAudio audio;
            audio.folder = temp_runs::RunFolder::create("extract");
            audio.path = audio.folder.path() / "talk_16k.wav";
            std::ofstream(audio.path) << "RIFF";
            extracted_.push_back(audio.path);
            return audio;
        };
        services.probe_duration = [this](const std::filesystem::path&) { return probed_; };
        services.diarize = [this](const std::filesystem::path&, std::vector<Segment>& segments,
                                  const DiarizationRequest& request) {
            const auto& mode = request.mode;
            diarize_calls_.push_back(mode + "/" + std::to_string(request.max_speakers));
            for (auto& segment : segments) {
                segment.speaker = mode == "advanced" ? "Speaker 2" : "Speaker 1";
            }
            if (diarize_error_) {
                diarize_error_();  // after labelling: a failure may leave labels behind
            }
            return DiarizationOutcome{};
        };
        services.assign_speakers = [](std::vector<Segment>& segments, int bound) {
            assign_speakers(segments, bound);
        };
        return services;
    }

    TranscriptionOptions options() {
        TranscriptionOptions options;
        // The last part of the path also serves as the model's name in the progress lines and in
        // meta.model.
        options.model_dir = "/models/scripted";  // the scripted engine loads nothing
        options.progress = [this](const std::string& line) { recorder_.lines.push_back(line); };
        options.on_segment = [this](const Segment& segment) { recorder_.live.push_back(segment); };
        // A restart decodes from the beginning, so segments already shown have to go, or they
        // would appear twice.
        options.on_reset = [this] {
            ++recorder_.resets;
            recorder_.live.clear();
        };
        return options;
    }

    // Declared first, so it is set up before the other members and destroyed after them. Its
    // "temp" folder is where the run folders are looked for.
    test_support::ScopedUserData user_data_;
    Script script_;
    Recorder recorder_;
    double probed_ = 10.0;
    int extractions_ = 0;
    std::vector<std::filesystem::path> extracted_;  // the audio files handed to the runs
    bool stop_in_extraction_ = false;
    // Empty means diarization succeeds; otherwise the stub calls it and lets its exception
    // through.
    std::function<void()> diarize_error_;
    std::vector<std::string> diarize_calls_;
};

TEST_F(ScriptedTranscription, StreamsSegmentsAndFillsTheMetadata) {
    auto opts = options();
    opts.quality = Quality::HighQuality;
    opts.source = "https://example.test/watch?v=1";
    opts.source_type = "youtube";
    opts.title = "A talk";
    const auto transcript = transcribe("/media/talk.mp4", opts, services(false));

    ASSERT_EQ(transcript.segments.size(), 3u);
    EXPECT_EQ(transcript.segments[0].text, "Hello there.");  // trimmed
    EXPECT_EQ(recorder_.live.size(), 3u);
    EXPECT_FALSE(transcript.segments[0].has_speaker());
    const auto& meta = transcript.meta;
    EXPECT_EQ(meta.source, "https://example.test/watch?v=1");
    EXPECT_EQ(meta.source_type, "youtube");
    EXPECT_EQ(meta.title, "A talk");
    EXPECT_EQ(meta.quality, "High Quality");
    EXPECT_EQ(meta.language, "English");
    EXPECT_DOUBLE_EQ(meta.duration, 10.0);
    EXPECT_EQ(meta.model, "CTranslate2 Whisper scripted · CPU (int8)");
    EXPECT_FALSE(meta.diarization);

    const std::vector<std::string> expected = {
        "Extracting audio into the app temp folder...",
        "Loading model 'scripted' from /models/scripted...",
        "Transcription engine: CPU (int8).",
        "Transcribing with CPU...",
        "Transcribing with CPU... 20%",
        "Transcribing with CPU... 40%",
        "Transcribing with CPU... 80%",
        "Done.",
    };
    EXPECT_EQ(recorder_.lines, expected);
    ASSERT_EQ(script_.loads.size(), 1u);
    EXPECT_EQ(script_.loads[0].device, "cpu");
    EXPECT_EQ(script_.loads[0].compute_type, "int8");
    EXPECT_EQ(script_.loads[0].model_dir, "/models/scripted");
    ASSERT_EQ(script_.runs.size(), 1u);
    EXPECT_EQ(script_.runs[0].beam_size, 5);
    EXPECT_TRUE(script_.runs[0].vad_filter);
    EXPECT_FALSE(script_.runs[0].language.has_value());
}

TEST_F(ScriptedTranscription, GpuProblemsInAutoModeFallBackToTheCpu) {
    struct Case {
        const char* name;
        std::vector<std::string> fail_load_on;
        std::vector<std::string> fail_decode_on;
        std::string expected_line;
        int resets;
    };
    const std::vector<Case> cases = {
        {"load fails on CUDA",
         {"cuda"},
         {},
         "GPU initialization failed (no kernel image for the device). Falling back to CPU (int8).",
         0},
        {"decoding fails on CUDA",
         {},
         {"cuda"},
         "GPU transcription failed (device lost). Restarting safely on CPU (int8).",
         1},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        script_.fail_load_on = c.fail_load_on;
        script_.fail_decode_on = c.fail_decode_on;
        recorder_ = Recorder{};
        auto opts = options();
        opts.compute_type = ComputeType::Auto;
        const auto transcript = transcribe("/media/talk.mp4", opts, services(true));

        EXPECT_TRUE(contains(recorder_.lines, "Transcription engine: NVIDIA GPU / CUDA (float16)."))
            << c.name;
        EXPECT_TRUE(contains(recorder_.lines, c.expected_line)) << c.name;
        EXPECT_EQ(recorder_.resets, c.resets) << c.name;
        ASSERT_EQ(script_.loads.size(), 2u) << c.name;
        EXPECT_EQ(script_.loads[0].device, "cuda") << c.name;
        EXPECT_EQ(script_.loads[0].compute_type, "float16") << c.name;
        EXPECT_EQ(script_.loads[1].device, "cpu") << c.name;
        EXPECT_EQ(script_.loads[1].compute_type, "int8") << c.name;
        // The CPU run starts from the first segment; the live view holds exactly its segments.
        EXPECT_EQ(transcript.segments.size(), 3u) << c.name;
        EXPECT_EQ(recorder_.live.size(), 3u) << c.name;
        EXPECT_EQ(transcript.meta.model, "CTranslate2 Whisper scripted · CPU (int8)") << c.name;
        EXPECT_EQ(recorder_.lines.back(), "Done.") << c.name;
    }
}

TEST_F(ScriptedTranscription, FailuresOutsideAutoModeEndTheRunWithTheirMessage) {
    struct Case {
        const char* name;
        std::string device_mode;
        bool cuda;
        std::vector<std::string> fail_load_on;
        std::vector<std::string> fail_decode_on;
        std::string message;
        std::size_t loads;
    };
    const std::string runtime_hint =
        ". Check the required runtime libraries or select another processing device.";
    const std::vector<Case> cases = {
        {"gpu without CUDA",
         "gpu",
         false,
         {},
         {},
         "Force GPU is selected, but no usable NVIDIA CUDA device was detected. Install "
         "compatible NVIDIA drivers/CUDA libraries or choose Auto/Force CPU.",
         0},
        {"cpu load fails",
         "cpu",
         true,
         {"cpu"},
         {},
         "Could not initialize the forced CPU transcription engine: no kernel image for the "
         "device",
         1},
        {"auto without CUDA, load fails",
         "Auto",
         false,
         {"cpu"},
         {},
         "Could not initialize the forced CPU transcription engine: no kernel image for the "
         "device",
         1},
        {"gpu load fails",
         "gpu",
         true,
         {"cuda"},
         {},
         "Could not initialize the forced GPU transcription engine: no kernel image for the "
         "device",
         1},
        {"gpu decoding fails",
         "gpu",
         true,
         {},
         {"cuda"},
         "Transcription with GPU / CUDA failed: device lost" + runtime_hint,
         1},
        {"cpu decoding fails",
         "",
         false,
         {},
         {"cpu"},
         "Transcription with CPU failed: device lost" + runtime_hint,
         1},
        {"CPU restart fails too",
         "auto",
         true,
         {},
         {"cuda", "cpu"},
         "Transcription with CPU failed: device lost" + runtime_hint,
         2},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        script_.fail_load_on = c.fail_load_on;
        script_.fail_decode_on = c.fail_decode_on;
        extractions_ = 0;
        auto opts = options();
        opts.device_mode = parse_device_mode(c.device_mode).value_or(DeviceMode::Auto);
        try {
            transcribe("/media/talk.mp4", opts, services(c.cuda));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
        EXPECT_EQ(extractions_, 1) << c.name;  // the device is checked after extraction
        EXPECT_EQ(script_.loads.size(), c.loads) << c.name;
    }
}

TEST_F(ScriptedTranscription, AMissingModelIsReportedOnceAsMissing) {
    // Nothing is installed in the test user data; this engine never downloads by itself.
    const struct {
        const char* device_mode;
        bool cuda;
    } cases[] = {{"auto", true}, {"cpu", true}, {"gpu", true}, {"auto", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device_mode) + (c.cuda ? " with CUDA" : ""));
        script_ = Script{};
        recorder_ = Recorder{};
        auto opts = options();
        opts.model_dir.clear();
        opts.quality = Quality::Fast;
        opts.device_mode = parse_device_mode(c.device_mode).value_or(DeviceMode::Auto);
        std::string message;
        try {
            transcribe("/media/talk.mp4", opts, services(c.cuda));
        } catch (const WhisperModelError& error) {
            message = error.what();
        }
        const std::string folder = platform::to_qstring(models_dir()).toStdString();
        EXPECT_EQ(message, "The Whisper model 'small' is not installed in " + folder +
                               ". Install it from the model manager first.");
        // Said before the audio is extracted, which can take minutes for a long recording.
        EXPECT_EQ(extractions_, 0);
        EXPECT_FALSE(contains(recorder_.lines, "Extracting audio into the app temp folder..."));
        for (const auto& line : recorder_.lines) {
            EXPECT_EQ(line.find("GPU"), std::string::npos) << line;
            EXPECT_EQ(line.find("download"), std::string::npos) << line;
        }
        EXPECT_TRUE(script_.loads.empty());
    }
}

// Only engine_available differs from a working setup, so the error can come from nothing else, and
// no extraction may have started.
TEST_F(ScriptedTranscription, AMissingEngineFailsBeforeAnythingElse) {
    auto broken = services(false);
    broken.engine_available = [] { return false; };
    try {
        transcribe("/media/talk.mp4", options(), broken);
        FAIL() << "no error";
    } catch (const WhisperMissingError& error) {
        EXPECT_EQ(std::string(error.what()), whisper_missing_message());
    }
    EXPECT_EQ(extractions_, 0);
}

TEST_F(ScriptedTranscription, StopRequestsEndEachStageWithItsResult) {
    // During extraction: the empty stopped transcript.
    {
        stop_in_extraction_ = true;
        auto opts = options();
        opts.title = "T";
        opts.cancel = [] { return true; };
        const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
        EXPECT_TRUE(transcript.segments.empty());
        EXPECT_EQ(transcript.meta.model, "cancelled before model load");
        EXPECT_EQ(transcript.meta.language, "auto");
        EXPECT_EQ(transcript.meta.source, "/media/talk.mp4");
        EXPECT_EQ(transcript.meta.title, "T");
        EXPECT_DOUBLE_EQ(transcript.meta.duration, 0.0);
        EXPECT_TRUE(script_.loads.empty());
        EXPECT_EQ(recorder_.lines.back(), "Transcription stopped");
    }
    // During decoding: the segments so far, without speaker labels, metadata as usual.
    {
        stop_in_extraction_ = false;
        recorder_ = Recorder{};
        auto opts = options();
        opts.speaker_mode = SpeakerMode::Basic;
        opts.cancel = [this] { return recorder_.live.size() >= 2; };
        const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
        EXPECT_EQ(transcript.segments.size(), 2u);
        EXPECT_FALSE(transcript.segments[0].has_speaker());
        EXPECT_FALSE(transcript.meta.diarization);
        EXPECT_TRUE(diarize_calls_.empty());
        EXPECT_EQ(transcript.meta.model, "CTranslate2 Whisper scripted · CPU (int8)");
        EXPECT_TRUE(contains(recorder_.lines, "Cancelled."));
        EXPECT_EQ(recorder_.lines.back(), "Transcription stopped");
    }
    // A decoding error while a stop is requested: the empty stopped transcript, no error.
    {
        script_ = Script{};
        script_.fail_decode_on = {"cpu"};
        script_.fail_after = 0;
        script_.stream_polls_cancel = false;
        recorder_ = Recorder{};
        auto opts = options();
        int polls = 0;
        opts.cancel = [&] { return ++polls >= 2; };  // the stop comes after extraction
        const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
        EXPECT_TRUE(transcript.segments.empty());
        EXPECT_EQ(transcript.meta.model, "cancelled before model load");
        EXPECT_EQ(recorder_.lines.back(), "Transcription stopped");
    }
}

// The extracted audio (345 MB for three hours) is the run's alone and goes when it ends,
// however it ends.
TEST_F(ScriptedTranscription, TheExtractedAudioGoesWhenTheRunEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> fail_decode_on;
        bool stop_during_decoding;
        bool fails;
    };
    const Case cases[] = {
        {"done", {}, false, false},
        {"decoding failed", {"cpu"}, false, true},
        {"stopped", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = Script{};
        script_.fail_decode_on = c.fail_decode_on;
        recorder_ = Recorder{};
        extracted_.clear();
        auto opts = options();
        opts.speaker_mode = SpeakerMode::Basic;
        if (c.stop_during_decoding) {
            opts.cancel = [this] { return recorder_.live.size() >= 1; };
        }
        bool failed = false;
        try {
            transcribe("/media/talk.mp4", opts, services(false));
        } catch (const TranscriptionError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        ASSERT_EQ(extracted_.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(extracted_.front().parent_path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(user_data_.path() / "temp"));
}

TEST_F(ScriptedTranscription, OptionsReachTheEngineAsTheyShould) {
    struct Case {
        const char* name;
        std::string quality;
        int beam_override;
        int batch_size;
        std::string language;
        std::string engine_language;  // what the engine reports
        int beam;
        int batch;                        // passed to the engine (0: its automatic choice)
        std::optional<std::string> code;  // passed to the engine
        std::string recorded;             // the transcript's language
    };
    const std::vector<Case> cases = {
        {"balanced, auto detect, German found", "Balanced", 0, 0, "Auto Detect", "de", 5, 0,
         std::nullopt, "German"},
        {"fast, unknown language found, sequential", "Fast", 0, 1, "Auto Detect", "fi", 1, 1,
         std::nullopt, "fi"},
        {"override 3, batch 16, French asked", "High Quality", 3, 16, "French", "fr", 3, 16, "fr",
         "French"},
        {"unknown display name", "Balanced", 0, 0, "Klingon", "", 5, 0, std::nullopt, "auto"},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        script_.language = c.engine_language;
        auto opts = options();
        opts.quality = parse_quality(c.quality).value();
        opts.beam_override = c.beam_override;
        opts.batch_size = c.batch_size;
        opts.language = c.language;
        const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
        ASSERT_EQ(script_.runs.size(), 1u) << c.name;
        EXPECT_EQ(script_.runs[0].beam_size, c.beam) << c.name;
        EXPECT_EQ(script_.runs[0].batch_size, c.batch) << c.name;
        EXPECT_EQ(script_.runs[0].language, c.code) << c.name;
        EXPECT_EQ(transcript.meta.language, c.recorded) << c.name;
    }
}

// The percentage needs a total length, taken from the probe first, then from the engine, and the
// same value ends up in meta.duration.
TEST_F(ScriptedTranscription, PercentagesUseTheProbedOrTheEngineDuration) {
    struct Case {
        const char* name;
        double probed;
        double engine;
        std::vector<std::string> percentages;
        double duration;
    };
    // Fractions are cut off, not rounded: 2 of 16 s is 12.5% and shows as 12%, 2 of 7.5 s is 26.7%
    // and shows as 26%. The last segment ends at 8 s, past the probed 7.5 s, which would be 106%
    // without the cap. With no length known, no percentage is reported and nothing is divided by
    // zero.
    const std::vector<Case> cases = {
        {"probed", 10.0, 40.0, {"20%", "40%", "80%"}, 10.0},
        {"engine when the probe says 0", 0.0, 16.0, {"12%", "25%", "50%"}, 16.0},
        {"capped at 99", 7.5, 0.0, {"26%", "53%", "99%"}, 7.5},
        {"none when both are 0", 0.0, 0.0, {}, 0.0},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        script_.duration = c.engine;
        probed_ = c.probed;
        recorder_ = Recorder{};
        const auto transcript = transcribe("/media/talk.mp4", options(), services(false));
        std::vector<std::string> percentages;
        for (const auto& line : recorder_.lines) {
            // The trailing space keeps out the plain "Transcribing with CPU..." line. The prefix
            // is 25 characters long, so substr(25) leaves just the number and its percent sign.
            if (line.starts_with("Transcribing with CPU... ")) {
                percentages.push_back(line.substr(25));
            }
        }
        EXPECT_EQ(percentages, c.percentages) << c.name;
        EXPECT_DOUBLE_EQ(transcript.meta.duration, c.duration) << c.name;
    }
}

TEST_F(ScriptedTranscription, SpeakerFailuresNeverCostTheTranscript) {
    struct Case {
        const char* name;
        std::string mode;
        bool legacy_switch;
        bool fallback;
        std::function<void()> error;
        std::string last_report;  // before "Done."
        std::optional<std::string> first_label;
        bool diarization;
    };
    const auto unavailable = [] {
        throw AdvancedDiarizationUnavailableError(
            "Advanced local diarization is not installed. Use the in-app Install button first.");
    };
    const std::vector<Case> cases = {
        {"basic", "basic", false, true, nullptr,
         "Assigning speakers with Basic speaker detection "
         "(local heuristic)...",
         "Speaker 1", true},
        {"legacy switch means basic", "off", true, true, nullptr,
         "Assigning speakers with Basic speaker detection (local heuristic)...", "Speaker 1", true},
        {"advanced", "advanced", false, true, nullptr,
         "Assigning speakers with advanced local diarization...", "Speaker 2", true},
        {"advanced fails, basic fallback", "advanced", false, true, unavailable,
         "Advanced local diarization unavailable or failed. Using Basic speaker detection.",
         "Speaker 1", true},
        {"advanced fails, no fallback", "advanced", false, false, unavailable,
         "Advanced local diarization unavailable or failed. Continuing without speaker labels.",
         std::nullopt, false},
        {"advanced stopped", "advanced", false, true,
         [] { throw DiarizationCancelled("Advanced diarization cancelled."); },
         "Advanced diarization cancelled. Keeping the transcript without speaker labels.",
         std::nullopt, false},
        {"basic fails", "basic", false, true, [] { throw std::runtime_error("broken"); },
         "Speaker detection failed. Continuing without speaker labels.", std::nullopt, false},
    };
    for (const auto& c : cases) {
        recorder_ = Recorder{};
        diarize_calls_.clear();
        diarize_error_ = c.error ? std::function<void()>([&c] { c.error(); }) : nullptr;
        auto opts = options();
        opts.speaker_mode = parse_speaker_mode(c.mode).value();
        opts.diarization_enabled = c.legacy_switch;
        opts.advanced_fallback_basic = c.fallback;
        opts.max_speakers = 14;
        const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
        ASSERT_EQ(transcript.segments.size(), 3u) << c.name;
        ASSERT_GE(recorder_.lines.size(), 2u) << c.name;
        EXPECT_EQ(recorder_.lines[recorder_.lines.size() - 2], c.last_report) << c.name;
        EXPECT_EQ(recorder_.lines.back(), "Done.") << c.name;
        EXPECT_EQ(transcript.segments[0].speaker, c.first_label) << c.name;
        EXPECT_EQ(transcript.meta.diarization, c.diarization) << c.name;
        ASSERT_EQ(diarize_calls_.size(), 1u) << c.name;
        EXPECT_EQ(diarize_calls_[0], (c.mode == "advanced" ? "advanced/10" : "basic/10")) << c.name;
    }
}

TEST_F(ScriptedTranscription, NoSpeakerStageWithoutSegments) {
    script_.segments.clear();
    auto opts = options();
    opts.speaker_mode = SpeakerMode::Basic;
    const auto transcript = transcribe("/media/talk.mp4", opts, services(false));
    EXPECT_TRUE(transcript.segments.empty());
    EXPECT_FALSE(transcript.meta.diarization);
    EXPECT_TRUE(diarize_calls_.empty());
}

// Advanced labels with fallback on, on a machine without the advanced models: the real
// diarization reports them missing, and basic labels take their place.
TEST_F(ScriptedTranscription, AdvancedWithoutInstalledModelsFallsBackToBasicLabels) {
    auto real = services(false);
    real.diarize = TranscriptionServices::defaults().diarize;
    auto opts = options();
    opts.speaker_mode = SpeakerMode::Advanced;
    const auto transcript = transcribe("/media/talk.mp4", opts, real);
    EXPECT_TRUE(contains(recorder_.lines,
                         "Advanced local diarization unavailable or failed. Using Basic speaker "
                         "detection."));
    EXPECT_TRUE(transcript.meta.diarization);
    for (const auto& segment : transcript.segments) {
        EXPECT_TRUE(segment.has_speaker());
    }
    // The 2.0 s pause before the third segment is the longest: basic detection changes there.
    EXPECT_EQ(transcript.segments[2].speaker, "Speaker 2");
}

// ---------------------------------------------------------------------------------------------
// The real parts: ffmpeg extraction, CTranslate2 with the tiny.en model, espeak-ng speech.

const std::vector<SpeechPart>& kClip = test_support::two_window_talk();

// The words the clip was synthesized from, used as the reference for the word error rate.
std::string reference_text() {
    return test_support::spoken_text(kClip);
}

// Passes the real engine through, counting the windows it starts decoding: the engine polls
// the cancel callable once before each window.
struct WindowCounter {
    int windows = 0;
    // Takes the services by value and replaces their loader with the default one wrapped in
    // Counting. The lambda keeps a pointer to this counter, so the counter must outlive the
    // engines it loads.
    TranscriptionServices wrap(TranscriptionServices services) {
        const auto load = TranscriptionServices::defaults().load_engine;
        services.load_engine = [this, load](const WhisperLoadOptions& options) {
            return std::unique_ptr<WhisperEngine>(new Counting(load(options), *this));
        };
        return services;
    }

    // Forwards to the engine it owns and alters just one thing, the cancel callable of runs that
    // start from a file.
    class Counting final : public WhisperEngine {
    public:
        Counting(std::unique_ptr<WhisperEngine> inner, WindowCounter& counter)
            : inner_(std::move(inner)), counter_(counter) {}
        std::unique_ptr<WhisperSegmentStream> transcribe(
            const std::filesystem::path& audio, const WhisperTranscribeOptions& options) override {
            // The options arrive as const, so a copy carries the counting callable. It captures
            // this, so the wrapper has to stay alive while the stream is polling.
            auto counted = options;
            counted.cancel = [this, cancel = options.cancel] {
                // Counted before the answer is known, so the poll that ends a run is included.
                ++counter_.windows;
                return cancel_requested(cancel);
            };
            return inner_->transcribe(audio, counted);
        }
        std::unique_ptr<WhisperSegmentStream> transcribe(
            std::vector<float> samples, const WhisperTranscribeOptions& options) override {
            // Runs from samples are passed through uncounted.
            return inner_->transcribe(std::move(samples), options);
        }
        std::string device() const override { return inner_->device(); }
        std::string compute_type() const override { return inner_->compute_type(); }
        bool multilingual() const override { return inner_->multilingual(); }
        bool voice_activity_available() const override {
            return inner_->voice_activity_available();
        }

    private:
        std::unique_ptr<WhisperEngine> inner_;
        WindowCounter& counter_;
    };
};

// Synthesizing speech is slow next to the tests themselves, so the clip is made once for the suite
// and only read afterwards, while each test gets its own user data.
class RealTranscription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        clip_ = test_support::synthesize_speech(dir_->path(), "talk", kClip);
    }
    // The folder is deleted here and not by a static destructor, so it goes while the test program
    // is still fully running.
    static void TearDownTestSuite() { delete dir_; }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline std::filesystem::path clip_;
    test_support::ScopedUserData user_data_;
};

TEST_F(RealTranscription, TranscribesSpokenWordsLiveWithTimesInsideTheDuration) {
    WindowCounter counter;
    std::vector<std::string> lines;
    std::vector<Segment> live;
    int windows_at_first_segment = -1;
    TranscriptionOptions options;
    options.model_dir = kModelDir;
    options.quality = Quality::Fast;
    options.speaker_mode = SpeakerMode::Basic;
    // Without the filter the clip stays longer than one window, and each window's start shows
    // in the count (the filter polls the stop flag too, while it scans the audio).
    options.vad_filter = false;
    options.progress = [&](const std::string& line) { lines.push_back(line); };
    options.on_segment = [&](const Segment& segment) {
        if (live.empty()) {
            windows_at_first_segment = counter.windows;
        }
        live.push_back(segment);
    };
    const auto transcript = transcribe(clip_, options, counter.wrap({}));

    // The first line arrived while only the first window had been decoded.
    EXPECT_EQ(windows_at_first_segment, 1);
    EXPECT_GE(counter.windows, 2);
    EXPECT_EQ(live.size(), transcript.segments.size());
    EXPECT_LE(test_support::word_error_rate(reference_text(), transcript.full_text()), 0.25)
        << transcript.full_text();

    const auto& meta = transcript.meta;
    EXPECT_GT(meta.duration, 30.0);
    EXPECT_EQ(meta.language, "English");
    EXPECT_EQ(meta.model, "CTranslate2 Whisper tiny.en · CPU (int8)");
    EXPECT_EQ(meta.source, platform::to_qstring(clip_).toStdString());
    EXPECT_TRUE(meta.diarization);
    double previous_end = 0.0;
    for (const auto& segment : transcript.segments) {
        EXPECT_GE(segment.start, previous_end - 1e-9) << segment.text;
        EXPECT_LT(segment.start, segment.end) << segment.text;
        EXPECT_LE(segment.end, meta.duration + 1e-9) << segment.text;
        EXPECT_TRUE(segment.has_speaker()) << segment.text;
        previous_end = segment.end;
    }
    EXPECT_TRUE(contains(lines, "Transcribing with CPU..."));
    EXPECT_EQ(lines.back(), "Done.");
}

TEST_F(RealTranscription, AStopMidRunReturnsTheSegmentsSoFar) {
    std::size_t received = 0;
    std::vector<std::string> lines;
    TranscriptionOptions options;
    options.model_dir = kModelDir;
    options.quality = Quality::Fast;
    options.speaker_mode = SpeakerMode::Basic;
    options.progress = [&](const std::string& line) { lines.push_back(line); };
    options.on_segment = [&](const Segment&) { ++received; };
    options.cancel = [&] { return received > 0; };
    const auto transcript = transcribe(clip_, options);

    ASSERT_FALSE(transcript.segments.empty());
    EXPECT_EQ(transcript.segments.size(), received);
    // Nothing past the first window, and no speaker labels.
    EXPECT_LT(transcript.segments.back().end, 30.0 + 1e-9);
    EXPECT_FALSE(transcript.segments.front().has_speaker());
    EXPECT_FALSE(transcript.meta.diarization);
    EXPECT_EQ(transcript.meta.model, "CTranslate2 Whisper tiny.en · CPU (int8)");
    EXPECT_TRUE(contains(lines, "Cancelled."));
    EXPECT_EQ(lines.back(), "Transcription stopped");
}

}  // namespace
}  // namespace clipwise::speech
