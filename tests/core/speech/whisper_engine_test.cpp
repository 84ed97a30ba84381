#include "core/speech/whisper_engine.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/base/json_io.h"
#include "core/speech/wav_audio.h"
#include "core/speech/word_alignment.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"
#include "tiny_engine.h"

namespace clipwise::speech {
namespace {

using test_support::SpeechPart;

const std::filesystem::path kModelDir = CLIPWISE_TEST_WHISPER_MODEL_DIR;

const std::vector<SpeechPart>& kClip = test_support::two_window_talk();

std::string reference_text() {
    return test_support::spoken_text(kClip);
}

std::string joined(const std::vector<WhisperSegment>& segments) {
    std::string text;
    for (const auto& segment : segments) {
        text += segment.text + " ";
    }
    return text;
}

class WhisperEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        clip_ = test_support::synthesize_speech(dir_->path(), "clip", kClip);
        engine_ = load_tiny_engine(false).release();
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete dir_;
    }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline std::filesystem::path clip_;
    static inline WhisperEngine* engine_ = nullptr;
};

TEST_F(WhisperEngineTest, TranscribesSpokenWordsLazilyWithMonotonicTimesInsideTheAudio) {
    // The cancel callable is polled once before each window is decoded (and before retries).
    int windows_started = 0;
    WhisperTranscribeOptions options;
    options.beam_size = 5;
    options.cancel = [&] {
        ++windows_started;
        return false;
    };
    auto stream = engine_->transcribe(clip_, options);
    int windows_at_first_segment = -1;
    const auto segments = collect_segments(*stream, [&](const WhisperSegment&) {
        if (windows_at_first_segment < 0) {
            windows_at_first_segment = windows_started;
        }
    });
    const auto& info = stream->info();

    // The first segment was handed out before the second window was decoded.
    EXPECT_EQ(windows_at_first_segment, 1);
    EXPECT_GE(windows_started, 2);

    EXPECT_EQ(info.language, "en");
    EXPECT_GT(info.duration, 30.0);  // two windows
    EXPECT_FALSE(stream->stopped());
    ASSERT_GE(segments.size(), 2u);
    const double wer = test_support::word_error_rate(reference_text(), joined(segments));
    EXPECT_LE(wer, 0.25) << joined(segments);

    double previous_end = 0.0;
    for (const auto& segment : segments) {
        EXPECT_GE(segment.start, previous_end - 1e-9) << segment.text;
        EXPECT_LT(segment.start, segment.end) << segment.text;
        EXPECT_LE(segment.end, info.duration + 1e-9) << segment.text;
        previous_end = segment.end;
    }
    // Some speech lies in the second window.
    EXPECT_GT(segments.back().end, 30.0);
}

TEST_F(WhisperEngineTest, StopMidRunEndsTheStreamWithTheSegmentsSoFar) {
    std::size_t received = 0;
    WhisperTranscribeOptions options;
    options.beam_size = 1;
    options.cancel = [&] { return received > 0; };
    auto stream = engine_->transcribe(clip_, options);
    const auto segments = collect_segments(*stream, [&](const WhisperSegment&) { ++received; });

    EXPECT_TRUE(stream->stopped());
    ASSERT_FALSE(segments.empty());
    // Only the first window was decoded: nothing from the last sentence, which starts later.
    EXPECT_LT(segments.back().end, 30.0 + 1e-9);
    EXPECT_FALSE(stream->next().has_value());
}

TEST_F(WhisperEngineTest, ReportsTheEngineItLoaded) {
    EXPECT_EQ(engine_->device(), "cpu");
    EXPECT_TRUE(engine_->compute_type().starts_with("int8")) << engine_->compute_type();
    EXPECT_FALSE(engine_->multilingual());
    EXPECT_EQ(whisper_cuda_device_count(), 0);
}

// Two sentences around a long silence: with the filter the silence is not decoded, and the
// second sentence's times are mapped back past it.
TEST(WhisperEngineVoiceActivity, SkipsLongSilenceAndMapsTimesBack) {
    test_support::TempDir dir;
    const std::string first = "The library opens at nine in the morning.";
    const std::string second = "Our teacher told us a story about a small boat.";
    const double silence = 25.0;
    const auto clip = test_support::synthesize_speech(
        dir.path(), "gap", {{"", 1.0}, {first, 0}, {"", silence}, {second, 0}, {"", 2.0}});
    const auto first_only =
        test_support::synthesize_speech(dir.path(), "first", {{"", 1.0}, {first, 0}});
    const double second_begins =
        static_cast<double>(read_wav_mono(first_only).size()) / 16000.0 + silence;

    const auto engine = load_tiny_engine(true);
    ASSERT_TRUE(engine->voice_activity_available());

    WhisperTranscribeOptions options;
    options.beam_size = 1;
    auto stream = engine->transcribe(clip, options);
    const auto segments = collect_segments(*stream);
    const auto& info = stream->info();
    EXPECT_TRUE(info.vad_applied);
    EXPECT_GT(info.duration, silence + 4.0);
    // All that is decoded is the speech with its padding: one window instead of two.
    EXPECT_LT(info.duration_after_vad, info.duration - (silence - 2.0));
    EXPECT_LE(test_support::word_error_rate(first + " " + second, joined(segments)), 0.25)
        << joined(segments);

    ASSERT_FALSE(segments.empty());
    double previous_end = 0.0;
    bool second_found = false;
    for (const auto& segment : segments) {
        EXPECT_GE(segment.start, previous_end - 1e-9) << segment.text;
        EXPECT_LE(segment.end, info.duration + 1e-9) << segment.text;
        previous_end = segment.end;
        if (segment.text.find("teacher") != std::string::npos) {
            second_found = true;
            // Mapped back onto the original audio: after the silence, within the padding.
            EXPECT_GE(segment.start, second_begins - 0.6) << segment.text;
            EXPECT_LE(segment.start, second_begins + 1.5) << segment.text;
        } else {
            EXPECT_LT(segment.end, second_begins - silence + 5.0) << segment.text;
        }
    }
    EXPECT_TRUE(second_found) << joined(segments);

    // The same engine without the filter decodes the whole audio.
    options.vad_filter = false;
    auto unfiltered = engine->transcribe(clip, options);
    collect_segments(*unfiltered);
    EXPECT_FALSE(unfiltered->info().vad_applied);
    EXPECT_DOUBLE_EQ(unfiltered->info().duration_after_vad, unfiltered->info().duration);
}

// Six paragraphs of about twelve seconds with pauses, two to a window: the first window is
// decoded alone, the other two in one batch.
const std::vector<SpeechPart> kLongTalk = {
    {"Good morning and welcome to the workshop. Today we will build a simple wooden shelf for "
     "books. You need four boards, a saw, a drill, some screws and a little patience.",
     0},
    {"", 2.5},
    {"First measure the wall where the shelf will hang. Mark the height with a pencil and check "
     "the line with a level, because a crooked shelf lets the books slide to one side.",
     0},
    {"", 2.5},
    {"Next cut the boards to the same length. Sand the edges until they are smooth, so that "
     "nobody gets a splinter when they take a book from the shelf later.",
     0},
    {"", 2.5},
    {"Now drill two holes in each side board and join the boards with the screws. Do not tighten "
     "them completely until every corner sits at a right angle.",
     0},
    {"", 2.5},
    {"Finally paint the shelf in a color you like and let it dry overnight. Tomorrow you can "
     "hang it on the wall and fill it with your favorite stories.",
     0},
    {"", 2.5},
    {"If you enjoyed this project, try a second shelf for the kitchen. It can hold spices, cups "
     "and the cookbooks that your family uses every single day.",
     0},
    {"", 1.5},
};

class WhisperBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        talk_ = test_support::synthesize_speech(dir_->path(), "talk", kLongTalk);
        engine_ = load_tiny_engine(true).release();
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete dir_;
    }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline std::filesystem::path talk_;
    static inline WhisperEngine* engine_ = nullptr;
};

TEST_F(WhisperBatchTest, BatchedAndSequentialDecodingGiveTheSameWords) {
    struct Run {
        std::vector<WhisperSegment> segments;
        int polls = 0;
        std::vector<int> polls_at;  // for each segment, the polls before it came
        double duration = 0;
    };
    const auto transcribe = [](int batch_size) {
        Run run;
        WhisperTranscribeOptions options;
        options.batch_size = batch_size;
        options.cancel = [&run] {
            ++run.polls;
            return false;
        };
        auto stream = engine_->transcribe(talk_, options);
        run.segments = collect_segments(
            *stream, [&run](const WhisperSegment&) { run.polls_at.push_back(run.polls); });
        EXPECT_TRUE(stream->info().vad_applied);
        EXPECT_FALSE(stream->stopped());
        run.duration = stream->info().duration;
        return run;
    };
    const Run batched = transcribe(8);
    const Run sequential = transcribe(1);
    const std::string reference = test_support::spoken_text(kLongTalk);

    EXPECT_LE(test_support::word_error_rate(reference, joined(batched.segments)), 0.2)
        << joined(batched.segments);
    EXPECT_LE(test_support::word_error_rate(joined(sequential.segments), joined(batched.segments)),
              0.1)
        << "sequential: " << joined(sequential.segments)
        << "\nbatched: " << joined(batched.segments);

    // The stream polls before each window or batch it decodes (and before a retry). The first
    // window is decoded and handed out alone; all the rest, several windows' worth, follows from
    // one batch.
    ASSERT_FALSE(batched.segments.empty());
    const int first_poll = batched.polls_at.front();
    const int batch_poll = batched.polls_at.back();
    EXPECT_LT(first_poll, batch_poll);
    double batch_start = batched.duration;
    for (std::size_t i = 0; i < batched.segments.size(); ++i) {
        EXPECT_TRUE(batched.polls_at[i] == first_poll || batched.polls_at[i] == batch_poll)
            << batched.segments[i].text;
        if (batched.polls_at[i] == batch_poll) {
            batch_start = std::min(batch_start, batched.segments[i].start);
        }
    }
    // A window holds at most 30 s of speech and the pauses cut out of it.
    EXPECT_GT(batched.segments.back().end - batch_start, 35.0);

    // The talk has thirteen sentences.
    ASSERT_GE(batched.segments.size(), 10u) << joined(batched.segments);
    double previous_end = 0.0;
    for (const auto& segment : batched.segments) {
        EXPECT_GE(segment.start, previous_end - 1e-9) << segment.text;
        EXPECT_LT(segment.start, segment.end) << segment.text;
        EXPECT_LE(segment.end, batched.duration + 1e-9) << segment.text;
        // A segment is a sentence, or part of a long one.
        EXPECT_LE(segment.end - segment.start, kMaxSentenceSeconds + 1.0) << segment.text;
        ASSERT_TRUE(segment.words.has_value()) << segment.text;
        for (const auto& word : *segment.words) {
            EXPECT_GE(word.start, segment.start - 1e-9) << word.word;
            EXPECT_LE(word.end, segment.end + 1e-9) << word.word;
        }
        previous_end = segment.end;
    }
    // The last paragraph, decoded in the batch, is placed at the end of the audio.
    EXPECT_GT(batched.segments.back().end, batched.duration - 15.0);
}

// Above temperature zero the decoder samples; the draws are seeded by the window, so a recording
// gives the same text on every run, whatever the engine decoded before.
TEST_F(WhisperBatchTest, SampledDecodingGivesTheSameTextOnEveryRun) {
    // The short talk makes two windows: one decoded alone, one as a batch.
    const auto clip = test_support::synthesize_speech(dir_->path(), "clip", kClip);
    for (const int batch_size : {8, 1}) {
        WhisperTranscribeOptions options;
        options.batch_size = batch_size;
        options.temperatures = {1.0f};
        options.word_timestamps = false;
        const auto text = [&] {
            auto stream = engine_->transcribe(clip, options);
            return joined(collect_segments(*stream));
        };
        const std::string first = text();
        const std::string second = text();
        EXPECT_EQ(first, second) << "batch size " << batch_size;
        EXPECT_FALSE(first.empty());
    }
}

// One sentence said over and over for 80 s: every attempt at a window fails the repetition
// check (honest repetition compresses well), and the text kept may skip a repeat in the middle
// of a window. No stretch of the speech may be left without words.
TEST_F(WhisperBatchTest, ASentenceRepeatedFor80SecondsKeepsWordsAllAlong) {
    std::string repeated;
    for (int i = 0; i < 22; ++i) {
        repeated += "Don't worry about the report; I'll finish it before Monday morning. ";
    }
    const auto clip = test_support::synthesize_speech(dir_->path(), "repeated", {{repeated, 0.0}},
                                                      175, "en-us+m3");
    WhisperTranscribeOptions options;
    options.batch_size = 8;
    auto stream = engine_->transcribe(clip, options);
    const auto segments = collect_segments(*stream);
    ASSERT_FALSE(segments.empty());
    const double duration = stream->info().duration;
    double heard_until = 0.0;
    for (const auto& segment : segments) {
        ASSERT_TRUE(segment.words.has_value());
        for (const Word& word : *segment.words) {
            // espeak-ng pauses well under a second between sentences.
            EXPECT_LT(word.start - heard_until, 2.5)
                << "no words from " << heard_until << " s to " << word.start << " s";
            heard_until = std::max(heard_until, word.end);
        }
    }
    EXPECT_GT(heard_until, duration - 2.5);
}

TEST_F(WhisperBatchTest, StopAfterTheFirstWindowKeepsItsSegments) {
    std::size_t received = 0;
    WhisperTranscribeOptions options;
    options.beam_size = 1;
    options.cancel = [&] { return received > 0; };
    auto stream = engine_->transcribe(talk_, options);
    const auto segments = collect_segments(*stream, [&](const WhisperSegment&) { ++received; });

    EXPECT_TRUE(stream->stopped());
    ASSERT_FALSE(segments.empty());
    // Only the first paragraph was decoded.
    const std::string text = joined(segments);
    EXPECT_NE(text.find("workshop"), std::string::npos) << text;
    EXPECT_EQ(text.find("paint"), std::string::npos) << text;
    EXPECT_LT(segments.back().end, 30.0) << text;
    EXPECT_FALSE(stream->next().has_value());
}

// A model folder whose config names alignment heads outside the model (the runtime would index
// its attention by them unchecked and break): the model is used without word timings, and
// batched windows get their segments from Whisper's timestamps instead.
TEST_F(WhisperBatchTest, AModelWithAlignmentHeadsOutsideItTranscribesWithoutWords) {
    const auto folder = dir_->path() / "misaligned";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(kModelDir)) {
        if (entry.path().filename() != "config.json") {
            std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
        }
    }
    auto config = json::read_object_file(kModelDir / "config.json");
    config["alignment_heads"] = json::Json::array({json::Json::array({9, 0})});
    json::write_file(folder / "config.json", config);

    WhisperLoadOptions load;
    load.model_dir = folder;
    load.compute_type = "int8";
    load.vad_weights = CLIPWISE_TEST_SILERO_VAD_WEIGHTS;
    const auto engine = load_whisper_engine(load);
    EXPECT_FALSE(engine->word_timings_available());
    EXPECT_TRUE(engine_->word_timings_available());
    auto stream = engine->transcribe(talk_, WhisperTranscribeOptions{});
    const auto segments = collect_segments(*stream);

    EXPECT_FALSE(stream->stopped());
    ASSERT_GE(segments.size(), 5u);
    EXPECT_LE(test_support::word_error_rate(test_support::spoken_text(kLongTalk), joined(segments)),
              0.2)
        << joined(segments);
    double previous_end = 0.0;
    for (const auto& segment : segments) {
        EXPECT_FALSE(segment.words.has_value()) << segment.text;
        EXPECT_GE(segment.start, previous_end - 1e-9) << segment.text;
        EXPECT_LT(segment.start, segment.end) << segment.text;
        previous_end = segment.end;
    }
}

TEST(WhisperEngineLoad, RejectsIncompleteOrBrokenModelFolders) {
    test_support::TempDir dir;
    const auto empty = dir.path() / "empty";
    std::filesystem::create_directories(empty);
    const auto broken = dir.path() / "broken";
    std::filesystem::create_directories(broken);
    for (const char* name : {"config.json", "vocabulary.txt", "tokenizer.json"}) {
        std::filesystem::copy_file(kModelDir / name, broken / name);
    }
    std::ofstream(broken / "model.bin") << "not a model";

    struct Case {
        std::filesystem::path dir;
        std::string expected;
    };
    for (const auto& [folder, expected] :
         {Case{dir.path() / "missing", "has no model.bin"}, Case{empty, "has no model.bin"},
          Case{broken, "Could not load the Whisper model"}}) {
        WhisperLoadOptions load;
        load.model_dir = folder;
        try {
            load_whisper_engine(load);
            ADD_FAILURE() << "loaded " << folder;
        } catch (const WhisperModelError& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

#ifdef __linux__
// The engine's automatic thread count follows the processors the program may run on (a
// `taskset` of two cores gives two threads), and stays at four on a larger machine.
TEST(WhisperEngineThreads, AutomaticCountFollowsTheAffinityUpToFour) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
    const int available = CPU_COUNT(&original);
    EXPECT_EQ(automatic_cpu_threads(), std::min(available, 4));
    int first = 0;
    while (!CPU_ISSET(first, &original)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(automatic_cpu_threads(), 1);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
}
#endif

}  // namespace
}  // namespace clipwise::speech
