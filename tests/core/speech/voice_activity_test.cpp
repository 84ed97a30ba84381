#include "core/speech/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/speech/wav_audio.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

constexpr std::size_t kRate = 16000;
const std::filesystem::path kWeights = CLIPWISE_TEST_SILERO_VAD_WEIGHTS;

TEST(PadSpeechChunks, PadsAndSharesShortPauses) {
    struct Case {
        const char* name;
        std::vector<SpeechChunk> detected;
        std::size_t total;
        std::vector<SpeechChunk> expected;
    };
    VadOptions options;
    options.speech_pad_ms = 250;  // 4000 samples at 16 kHz
    const std::vector<Case> cases = {
        {"one stretch", {{10000, 20000}}, 40000, {{6000, 24000}}},
        {"clipped at both ends", {{1000, 38000}}, 40000, {{0, 40000}}},
        {"far apart", {{10000, 20000}, {40000, 50000}}, 60000, {{6000, 24000}, {36000, 54000}}},
        // A pause of 6000 samples, less than two paddings: each side takes half.
        {"close together",
         {{10000, 20000}, {26000, 30000}},
         60000,
         {{6000, 23000}, {23000, 34000}}},
        // An odd pause of one sample: nothing of it is lost.
        {"odd pause", {{10000, 20000}, {20001, 30000}}, 60000, {{6000, 20000}, {20000, 34000}}},
        {"overlapping are joined", {{26000, 30000}, {10000, 27000}}, 60000, {{6000, 34000}}},
        {"empty stretches are dropped", {{5000, 5000}}, 60000, {}},
        {"nothing detected", {}, 60000, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad_speech_chunks(c.detected, c.total, options), c.expected) << c.name;
    }
}

TEST(GroupSpeechWindows, FillsWindowsWithWholeStretches) {
    using Windows = std::vector<std::vector<SpeechChunk>>;
    struct Case {
        const char* name;
        std::vector<SpeechChunk> chunks;
        Windows expected;
    };
    // Windows of at most 100 samples of speech.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"all fit in one", {{0, 40}, {50, 90}, {200, 210}}, {{{0, 40}, {50, 90}, {200, 210}}}},
        // 40 + 40 + 30 would be 110: the third stretch starts the next window.
        {"a stretch that does not fit starts a window",
         {{0, 40}, {100, 140}, {300, 330}, {400, 460}},
         {{{0, 40}, {100, 140}}, {{300, 330}, {400, 460}}}},
        {"exactly full", {{0, 60}, {70, 110}, {120, 121}}, {{{0, 60}, {70, 110}}, {{120, 121}}}},
        // A stretch longer than a window is cut, and nothing joins its last part.
        {"long stretch is cut",
         {{0, 10}, {20, 270}, {280, 290}},
         {{{0, 10}}, {{20, 120}}, {{120, 220}}, {{220, 270}}, {{280, 290}}}},
        {"empty stretches are skipped", {{5, 5}, {10, 20}}, {{{10, 20}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_speech_windows(c.chunks, 100), c.expected) << c.name;
    }
}

TEST(GroupSpeechWindows, EndsAWindowAtTheLongestPauseThatLeavesItFullEnough) {
    using Windows = std::vector<std::vector<SpeechChunk>>;
    struct Case {
        const char* name;
        std::vector<SpeechChunk> chunks;
        std::vector<std::size_t> pauses;
        Windows expected;
    };
    // Windows of at most 100 samples of speech, at least 50 full where a pause is chosen.
    // Stretches of 30, 20 and 25 samples fill 75; the fourth does not fit.
    const std::vector<SpeechChunk> fourth_fits_later = {{0, 30}, {40, 60}, {70, 95}, {100, 130}};
    const std::vector<Case> cases = {
        {"the longer pause after 50 samples ends the window",
         fourth_fits_later,
         {5, 50, 5, 0},
         {{{0, 30}, {40, 60}}, {{70, 95}, {100, 130}}}},
        {"a longer pause after only 30 samples does not",
         fourth_fits_later,
         {50, 5, 5, 0},
         {{{0, 30}, {40, 60}, {70, 95}}, {{100, 130}}}},
        {"the pause before the stretch that does not fit wins a tie",
         fourth_fits_later,
         {5, 50, 50, 0},
         {{{0, 30}, {40, 60}, {70, 95}}, {{100, 130}}}},
        // Moving the third stretch on would overfill the next window (25 + 80).
        {"what follows the pause must fit with the next stretch",
         {{0, 30}, {40, 60}, {70, 95}, {100, 180}},
         {5, 50, 5, 0},
         {{{0, 30}, {40, 60}, {70, 95}}, {{100, 180}}}},
        {"without pauses the window is filled",
         fourth_fits_later,
         {},
         {{{0, 30}, {40, 60}, {70, 95}}, {{100, 130}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_speech_windows(c.chunks, 100, c.pauses, 50), c.expected) << c.name;
    }
}

TEST(SpeechTimeline, JoinsChunksAndMapsTimesBack) {
    constexpr int rate = 1000;
    const SpeechTimeline timeline({{1000, 3000}, {5000, 6000}}, rate);
    std::vector<float> audio(7000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = static_cast<float>(i);
    }
    const auto joined = timeline.gather(audio);
    ASSERT_EQ(joined.size(), 3000u);
    EXPECT_EQ(joined[0], 1000.0f);
    EXPECT_EQ(joined[1999], 2999.0f);
    EXPECT_EQ(joined[2000], 5000.0f);

    EXPECT_DOUBLE_EQ(timeline.original_time(0.0, false), 1.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(1.5, false), 2.5);
    // The border between the chunks: an end stays in the first, a start moves to the second.
    EXPECT_DOUBLE_EQ(timeline.original_time(2.0, true), 3.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(2.0, false), 5.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(2.5, true), 5.5);
    // Without chunks times pass through.
    EXPECT_DOUBLE_EQ(SpeechTimeline({}, rate).original_time(4.2, true), 4.2);

    // Whole segments: one that crosses the border goes where most of it lies, clipped to it.
    struct Span {
        double start, end, original_start, original_end;
    };
    for (const auto& s :
         {Span{0.5, 1.5, 1.5, 2.5}, Span{1.5, 2.3, 2.5, 3.0}, Span{1.8, 2.9, 5.0, 5.9},
          Span{1.5, 2.5, 2.5, 3.0}, Span{2.2, 2.6, 5.2, 5.6}}) {
        const auto [start, end] = timeline.original_span(s.start, s.end);
        EXPECT_DOUBLE_EQ(start, s.original_start) << s.start << "-" << s.end;
        EXPECT_DOUBLE_EQ(end, s.original_end) << s.start << "-" << s.end;
    }
    // Chunks with at most the joinable cut between them make one run that a span may cover;
    // across a longer cut the span stays in the run that holds most of it.
    const SpeechTimeline touching({{1000, 3000}, {3000, 4000}, {6000, 7000}}, rate);
    for (const auto& s :
         {Span{1.5, 2.5, 2.5, 3.5}, Span{2.5, 3.5, 3.5, 4.0}, Span{2.8, 3.5, 6.0, 6.5}}) {
        const auto [start, end] = touching.original_span(s.start, s.end);
        EXPECT_DOUBLE_EQ(start, s.original_start) << s.start << "-" << s.end;
        EXPECT_DOUBLE_EQ(end, s.original_end) << s.start << "-" << s.end;
    }
    const auto [start, end] = touching.original_span(1.5, 3.5, 2.0);
    EXPECT_DOUBLE_EQ(start, 2.5);
    EXPECT_DOUBLE_EQ(end, 6.5);
}

// Where a spoken sentence really is: the first and last sample above a small level.
struct Voiced {
    std::size_t first = 0;
    std::size_t last = 0;
};

Voiced voiced_range(const std::vector<float>& samples, std::size_t offset) {
    Voiced range{samples.size(), 0};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.02f) {
            range.first = std::min(range.first, i);
            range.last = i;
        }
    }
    return {offset + range.first, offset + range.last};
}

class SileroVoiceActivity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        model_ = load_voice_activity_model(kWeights).release();
    }
    static void TearDownTestSuite() {
        delete model_;
        delete dir_;
    }
    static std::vector<float> sentence(const std::string& name, const std::string& text) {
        return read_wav_mono(test_support::synthesize_speech(dir_->path(), name, {{text, 0}}));
    }
    static inline test_support::TempDir* dir_ = nullptr;
    static inline VoiceActivityModel* model_ = nullptr;
};

TEST_F(SileroVoiceActivity, KeepsSpeechAndDropsLongSilence) {
    // One second of silence, a sentence, six seconds of silence, a sentence, three seconds.
    const auto first = sentence("first", "The weather today is sunny and warm.");
    const auto second = sentence("second", "My brother bought a new bicycle last week.");
    std::vector<float> audio(kRate, 0.0f);
    const auto first_voiced = voiced_range(first, audio.size());
    audio.insert(audio.end(), first.begin(), first.end());
    audio.resize(audio.size() + 6 * kRate, 0.0f);
    const auto second_voiced = voiced_range(second, audio.size());
    audio.insert(audio.end(), second.begin(), second.end());
    audio.resize(audio.size() + 3 * kRate, 0.0f);

    const VadOptions options;
    const auto detected = model_->detect_speech(audio, options, {});
    ASSERT_TRUE(detected.has_value());
    const auto chunks = pad_speech_chunks(*detected, audio.size(), options);
    ASSERT_EQ(chunks.size(), 2u);
    // Every spoken sample is kept.
    EXPECT_LE(chunks[0].start, first_voiced.first);
    EXPECT_GE(chunks[0].end, first_voiced.last);
    EXPECT_LE(chunks[1].start, second_voiced.first);
    EXPECT_GE(chunks[1].end, second_voiced.last);
    // Most of the six-second pause is gone (the paddings keep 0.4 s on each side).
    EXPECT_GE(chunks[1].start - chunks[0].end, 5 * kRate);

    // Times in the joined audio map back onto the original.
    const SpeechTimeline timeline(chunks);
    const auto joined = timeline.gather(audio);
    const double second_in_joined =
        static_cast<double>(chunks[0].end - chunks[0].start) / kRate + 0.5;
    EXPECT_NEAR(timeline.original_time(second_in_joined, false),
                static_cast<double>(chunks[1].start) / kRate + 0.5, 1e-9);
    EXPECT_EQ(joined.size(), (chunks[0].end - chunks[0].start) + (chunks[1].end - chunks[1].start));
}

// Speech without a long pause, longer than the longest stretch the detector holds: it is cut
// into stretches, and the padding joins them again without losing a sample.
TEST_F(SileroVoiceActivity, LongSpeechIsKeptWholeWhenTheDetectorCutsIt) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text +=
            "The library opens at nine in the morning and closes at six in the evening. Our "
            "teacher told us a story about a small boat on a quiet lake. ";
    }
    const auto audio = sentence("long", text);
    const auto voiced = voiced_range(audio, 0);
    VadOptions options;
    options.max_speech_duration_s = 8.0;
    ASSERT_GT(static_cast<double>(voiced.last - voiced.first) / kRate, 3 * 8.0);

    const auto detected = model_->detect_speech(audio, options, {});
    ASSERT_TRUE(detected.has_value());
    EXPECT_GE(detected->size(), 3u);  // cut at least at every eight seconds
    const auto chunks = pad_speech_chunks(*detected, audio.size(), options);
    ASSERT_FALSE(chunks.empty());
    EXPECT_LE(chunks.front().start, voiced.first);
    EXPECT_GE(chunks.back().end, voiced.last);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].start, chunks[i - 1].end) << "gap before stretch " << i;
    }
}

// Longer than one block of the detector's batch, with sentences across the borders of the parts
// it scores side by side (every 8.192 s): every sentence is found whole, every pause between
// them dropped, and the stretches do not depend on how the audio is fed.
TEST_F(SileroVoiceActivity, FindsEverySentenceOfALongRecordingHoweverItIsFed) {
    const std::vector<std::vector<float>> sentences = {
        sentence("a", "The weather today is sunny and warm."),
        sentence("b", "My brother bought a new bicycle last week."),
        sentence("c", "Please remember to close the window before you leave."),
        sentence("d", "Our teacher told us a story about a small boat."),
    };
    std::vector<float> audio(kRate / 2, 0.0f);
    std::vector<Voiced> voiced;
    for (int i = 0; i < 20; ++i) {
        const auto& spoken = sentences[static_cast<std::size_t>(i) % sentences.size()];
        voiced.push_back(voiced_range(spoken, audio.size()));
        audio.insert(audio.end(), spoken.begin(), spoken.end());
        // Pauses of 5.0 to 6.4 s, so that the sentences fall on every side of the borders.
        audio.resize(audio.size() + 5 * kRate + static_cast<std::size_t>(i % 8) * kRate / 5, 0.0f);
    }
    ASSERT_GT(audio.size(), 140 * kRate);

    const VadOptions options;
    const auto detected = model_->detect_speech(audio, options, {});
    ASSERT_TRUE(detected.has_value());
    const auto chunks = pad_speech_chunks(*detected, audio.size(), options);
    ASSERT_EQ(chunks.size(), voiced.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].start, voiced[i].first) << "sentence " << i;
        EXPECT_GE(chunks[i].end, voiced[i].last) << "sentence " << i;
        if (i > 0) {
            EXPECT_GE(chunks[i].start - chunks[i - 1].end, 4 * kRate) << "pause before " << i;
        }
    }

    // All at once, and in uneven pieces.
    for (const std::size_t piece : {audio.size(), std::size_t{12345}}) {
        const auto detection = model_->start_detection(options);
        std::vector<SpeechChunk> found;
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            const auto part = detection->feed(
                std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)));
            found.insert(found.end(), part.begin(), part.end());
        }
        const auto rest = detection->finish();
        found.insert(found.end(), rest.begin(), rest.end());
        EXPECT_EQ(found, *detected) << "pieces of " << piece;
    }
}

TEST_F(SileroVoiceActivity, FindsNothingInSilenceAndStopsOnRequest) {
    const std::vector<float> silence(10 * kRate, 0.0f);
    const auto detected = model_->detect_speech(silence, {}, {});
    ASSERT_TRUE(detected.has_value());
    EXPECT_TRUE(detected->empty());

    int polls = 0;
    EXPECT_FALSE(model_->detect_speech(silence, {}, [&] { return ++polls == 3; }).has_value());
    EXPECT_EQ(polls, 3);
}

TEST(VoiceActivityModelLoad, RefusesMissingOrForeignWeights) {
    test_support::TempDir dir;
    const auto foreign = dir.path() / "silero_vad.onnx";
    std::ofstream(foreign) << "not the pinned weights";
    struct Case {
        std::filesystem::path weights;
        std::string expected;
    };
    for (const auto& [weights, expected] :
         {Case{dir.path() / "missing.onnx", "is missing."},
          Case{foreign, "is not the Silero VAD file this build was made with."}}) {
        try {
            load_voice_activity_model(weights);
            ADD_FAILURE() << "loaded " << weights;
        } catch (const VoiceActivityError& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace clipwise::speech
