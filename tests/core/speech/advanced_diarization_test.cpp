// Advanced diarization end to end: the real program started as the diarization child, the real
// sherpa-onnx library, the real segmentation and speaker-embedding networks and a real
// two-speaker recording with its reference turns.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/speech/diarization.h"
#include "core/speech/diarization_models.h"
#include "core/speech/transcription.h"
#include "test_support/diarization_fixtures.h"
#include "test_support/diarization_scoring.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;

class AdvancedDiarization : public ::testing::Test {
protected:
    void SetUp() override {
        models_ = dir_.path() / "models";
        options_.manifest = ts::make_test_model_folder(models_, ts::real_diarization_models());
        options_.program = CLIPWISE_TEST_PROGRAM;
        options_.model_dir = models_;
        sample_ = ts::diarization_sample() / "sample.wav";
    }

    // The message of the error that advanced diarization of `audio` raises.
    std::string failure(const std::filesystem::path& audio) {
        // Only the "unavailable" error becomes text. Any other exception leaves this function and
        // fails the test, or reaches it through the future when this runs in another thread.
        try {
            run_advanced_diarization(audio, 2, {}, options_);
        } catch (const AdvancedDiarizationUnavailableError& error) {
            return error.what();
        }
        return "(no error)";
    }

    // A named pipe as the audio file: the child blocks opening it until the test is done with
    // the running child.
    std::filesystem::path blocking_audio() {
        const auto fifo = dir_.path() / "blocking.wav";
        // Opening a pipe for reading waits until someone opens it for writing, and no test does.
        // The child therefore stays alive until it is killed or stopped.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        return fifo;
    }

    // The running child, once it has begun its work (it names itself first thing).
    std::int64_t wait_for_child() {
        // Linux keeps at most 15 characters of a process name, so the expected name has to be cut
        // to the same length.
        const std::string name = std::string(kChildProcessName).substr(0, 15);
        // 3000 rounds of 5 ms allow at least 15 seconds for the child to start.
        for (int i = 0; i < 3000; ++i) {
            for (auto child : ts::own_children_with_argument("--diarization-child")) {
                if (ts::process_name(child) == name) {
                    return child;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        // Callers must check for a positive value before using it with kill(), where -1 addresses
        // every process the user may signal.
        return -1;
    }

    ts::TempDir dir_;
    std::filesystem::path models_;
    std::filesystem::path sample_;
    AdvancedDiarizationOptions options_;
};

TEST_F(AdvancedDiarization, TheSampleComesBackAsItsTwoSpeakersTurns) {
    const auto turns = run_advanced_diarization(sample_, 2, {}, options_).turns;
    ASSERT_FALSE(turns.empty());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_LT(turns[i].start, turns[i].end);
        EXPECT_TRUE(turns[i].speaker == 0 || turns[i].speaker == 1) << turns[i].speaker;
        if (i > 0) {
            EXPECT_LE(turns[i - 1].start, turns[i].start);
        }
    }
    // The two callers alternate nine times in 30 s; the turns must follow them, not just find
    // speech.
    const auto reference = ts::read_rttm(ts::diarization_sample() / "sample.rttm");
    const auto scored = ts::diarization_error_rate(reference, ts::labelled(turns), 0.25);
    EXPECT_LT(scored.rate(), 0.10)
        << "missed " << scored.missed << " s, false alarm " << scored.false_alarm
        << " s, confusion " << scored.confusion << " s of " << scored.scored << " s";

    // Without voices asked for, none are computed; asked for, one per speaker, of unit length,
    // and the two voices differ clearly.
    EXPECT_TRUE(run_advanced_diarization(sample_, 2, {}, options_).voices.empty());
    options_.voices = true;
    const auto with_voices = run_advanced_diarization(sample_, 2, {}, options_);
    EXPECT_EQ(with_voices.turns, turns);
    ASSERT_EQ(with_voices.voices.size(), 2U);
    double dot = 0.0;
    for (const auto& voice : with_voices.voices) {
        double norm = 0.0;
        for (float value : voice.embedding) {
            norm += static_cast<double>(value) * value;
        }
        EXPECT_NEAR(norm, 1.0, 1e-4);
        EXPECT_EQ(voice.embedding.size(), 192U);
        EXPECT_GE(voice.seconds, kMinVoiceSeconds);
    }
    for (std::size_t k = 0; k < 192; ++k) {
        dot += static_cast<double>(with_voices.voices[0].embedding[k]) *
               with_voices.voices[1].embedding[k];
    }
    EXPECT_LT(dot, 0.5);
}

// The program's labels score as sherpa-onnx's own run with the same models and settings does
// (its Python package), within one point of diarization error rate, collar or not.
TEST_F(AdvancedDiarization, TheSampleScoresAsSherpaOnnxsOwnRun) {
    const auto ours = run_advanced_diarization(sample_, 2, {}, options_).turns;
    const auto peer = ts::sherpa_onnx_own_run(ts::real_diarization_models(), sample_, 2);
    ASSERT_TRUE(peer.ok) << peer.error;
    const auto reference = ts::read_rttm(ts::diarization_sample() / "sample.rttm");
    for (const double collar : {0.25, 0.0}) {
        const double our_rate =
            ts::diarization_error_rate(reference, ts::labelled(ours), collar).rate();
        const double peer_rate =
            ts::diarization_error_rate(reference, ts::labelled(peer.turns), collar).rate();
        EXPECT_NEAR(our_rate, peer_rate, 0.01) << "collar " << collar;
    }
}

// The sample's two callers answer each other within one recognised segment ("Neither did I."
// "Okay, then"): labelled word by word, such segments are split, and no fewer words carry the
// reference speaker than when whole segments are labelled (here one more of 67).
TEST_F(AdvancedDiarization, TheSampleIsLabelledWordByWord) {
    TranscriptionOptions transcription;
    transcription.model_dir = CLIPWISE_TEST_WHISPER_MODEL_DIR;
    transcription.language = "English";
    const auto transcript = transcribe(sample_, transcription);
    ASSERT_FALSE(transcript.segments.empty());
    const auto turns = run_advanced_diarization(sample_, 2, {}, options_).turns;

    auto by_words = transcript.segments;
    map_turns_to_segments(by_words, turns);
    // The same segments labelled whole: each word scored with its segment's label.
    auto whole = transcript.segments;
    for (auto& segment : whole) {
        segment.words.reset();
    }
    map_turns_to_segments(whole, turns);
    ASSERT_EQ(whole.size(), transcript.segments.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        whole[i].words = transcript.segments[i].words;
    }
    EXPECT_GT(by_words.size(), whole.size()) << "no segment was split";
    for (const auto& segment : by_words) {
        ASSERT_TRUE(segment.has_speaker());
        ASSERT_TRUE(segment.words && !segment.words->empty()) << segment.text;
        EXPECT_GE(segment.words->front().start, segment.start - 1e-9) << segment.text;
        EXPECT_LE(segment.words->back().end, segment.end + 1e-9) << segment.text;
    }

    // Scored word by word: each recognised word against the reference speaker it overlaps.
    const auto reference = ts::read_rttm(ts::diarization_sample() / "sample.rttm");
    const auto split = ts::word_attribution(reference, by_words);
    const auto kept_whole = ts::word_attribution(reference, whole);
    EXPECT_EQ(split.words, kept_whole.words);
    EXPECT_GE(split.correct, kept_whole.correct);
    EXPECT_GE(split.share(), 0.9) << split.correct << " of " << split.words << " words";
}

TEST_F(AdvancedDiarization, AudioOfAnotherFormatIsRefusedByTheChild) {
    const auto& audio = sample_;
    const auto cd_rate = dir_.path() / "cd-rate.wav";
    ts::convert_wav(audio, cd_rate, {"-r", "44100"});
    const auto stereo = dir_.path() / "stereo.wav";
    ts::convert_wav(audio, stereo, {"-c", "2"});
    const auto float_samples = dir_.path() / "float.wav";
    ts::convert_wav(audio, float_samples, {"-e", "floating-point", "-b", "32"});
    const auto text = dir_.path() / "text.wav";
    std::ofstream(text) << "not a recording";

    const std::string backend = "Advanced diarization backend failed:\n";
    const std::string wrong =
        "Advanced diarization expects the normalized mono PCM WAV produced "
        "by Clipwise.";
    const std::string rate = failure(cd_rate);
    EXPECT_EQ(rate.rfind(backend, 0), 0U) << rate;
    EXPECT_NE(rate.find("Advanced diarization needs 16000 Hz audio, got 44100 Hz."),
              std::string::npos)
        << rate;
    for (const auto& file : {stereo, float_samples, text}) {
        const std::string message = failure(file);
        EXPECT_EQ(message.rfind(backend, 0), 0U) << message;
        EXPECT_NE(message.find(wrong), std::string::npos) << file << ": " << message;
    }
}

TEST_F(AdvancedDiarization, MissingModelsAreReportedAsNotInstalled) {
    options_.model_dir = dir_.path() / "empty";
    // The audio file does not exist either, so this message also shows that the models are checked
    // before the audio matters.
    EXPECT_EQ(failure(dir_.path() / "any.wav"), kNotInstalledMessage);

    // A truncated model fails the quick check.
    std::filesystem::remove(models_ / kEmbeddingModelName);
    std::ofstream(models_ / kEmbeddingModelName) << "short";
    options_.model_dir = models_;
    EXPECT_EQ(failure(dir_.path() / "any.wav"), kNotInstalledMessage);
}

// A damaged model of the right size passes the quick check; the library's own failure comes
// back through the channel with the child's steps.
TEST_F(AdvancedDiarization, AModelTheLibraryCannotLoadComesBackAsABackendFailure) {
    const auto model = models_ / kSegmentationModelName;
    // The size has to be read before the file is removed, because the replacement must have
    // exactly this length to pass the quick check.
    const auto size = std::filesystem::file_size(model);
    std::filesystem::remove(model);
    std::ofstream(model, std::ios::binary) << std::string(size, '\x7f');

    // The audio does not exist, yet the error concerns the model, so the models have to be loaded
    // before the audio is opened.
    const std::string message = failure(dir_.path() / "unread.wav");
    EXPECT_EQ(message.rfind("Advanced diarization backend failed:\nDiarization child steps:\n", 0),
              0U)
        << message;
    EXPECT_NE(message.find("  loading the models\n"), std::string::npos) << message;
    // The path tells the user which of the models is damaged.
    EXPECT_NE(message.find(model.string()), std::string::npos) << message;
}

TEST_F(AdvancedDiarization, AChildKilledMidRunIsReportedWithItsExitCode) {
    const auto audio = blocking_audio();
    // The call blocks until the child ends, so it runs in a second thread while this one finds and
    // kills the child.
    auto run = std::async(std::launch::async, [&] { return failure(audio); });
    const std::int64_t child = wait_for_child();
    ASSERT_GT(child, 0) << "no diarization child named itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(child), SIGKILL), 0);
    // Death by a signal is reported as the negative signal number, and SIGKILL is 9.
    EXPECT_EQ(run.get(), "Advanced diarization process exited unexpectedly (exit code -9).");
}

TEST_F(AdvancedDiarization, AStopEndsTheChildAndLeavesNoProcessBehind) {
    const auto audio = blocking_audio();
    // Written here and read by the worker thread, hence atomic.
    std::atomic<bool> stop{false};
    // The stated return type copies the message into a string; a deduced const char* would point
    // into an exception that is gone after the handler.
    auto run = std::async(std::launch::async, [&]() -> std::string {
        try {
            run_advanced_diarization(
                audio, 2, [&] { return stop.load(); }, options_);
        } catch (const DiarizationCancelled& error) {
            return error.what();
        }
        return "(not cancelled)";
    });
    const std::int64_t child = wait_for_child();
    ASSERT_GT(child, 0) << "no diarization child named itself";
    stop = true;
    // Waiting for the result comes first, so the next two checks describe the state at the moment
    // the call has returned.
    EXPECT_EQ(run.get(), "Advanced diarization cancelled.");
    EXPECT_TRUE(ts::own_children_with_argument("--diarization-child").empty());
    // Signal 0 delivers nothing and only tests whether the process exists. An ended child that
    // nobody has waited for still exists, so the parent must also have collected it.
    EXPECT_NE(::kill(static_cast<pid_t>(child), 0), 0) << "the child still exists";
}

}  // namespace
}  // namespace clipwise::speech
