// Word timings from the real tiny.en model on espeak-ng speech with known silences, and the
// readable subtitles cut from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"
#include "core/speech/log_mel.h"
#include "core/speech/wav_audio.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/word_alignment.h"
#include "test_support/speech_fixture.h"
#include "test_support/subtitle_cues.h"
#include "test_support/temp_dir.h"
#include "tiny_engine.h"

namespace clipwise::speech {
namespace {

using test_support::SpeechPart;

struct Stretch {
    double start = 0.0;
    double end = 0.0;
};

// Where each part of a synthesized clip lies: for spoken parts, the first sample that is not
// silence (espeak-ng leaves a little quiet before the voice); for silences, the whole part.
struct ClipLayout {
    std::vector<double> speech_starts;
    std::vector<Stretch> silences;
};

ClipLayout layout_of(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<SpeechPart>& parts) {
    ClipLayout layout;
    double at = 0.0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto piece = dir / (name + "-part" + std::to_string(i) + "-16k.wav");
        const std::vector<float> samples = read_wav_mono(piece, kWhisperSampleRate);
        const double seconds = static_cast<double>(samples.size()) / kWhisperSampleRate;
        if (parts[i].text.empty()) {
            layout.silences.push_back({at, at + seconds});
        } else {
            const auto loud = std::find_if(samples.begin(), samples.end(),
                                           [](float x) { return std::fabs(x) > 0.02f; });
            layout.speech_starts.push_back(at + static_cast<double>(loud - samples.begin()) /
                                                    kWhisperSampleRate);
        }
        at += seconds;
    }
    return layout;
}

class WordTimingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        clip_ =
            test_support::synthesize_speech(dir_->path(), "talk", test_support::two_window_talk());
        engine_ = load_tiny_engine(true).release();
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete dir_;
    }

    static inline test_support::TempDir* dir_ = nullptr;
    static inline std::filesystem::path clip_;
    static inline WhisperEngine* engine_ = nullptr;
};

// Each sentence's first word starts within 0.3 s of where its voice starts, and no word is
// placed in one of the silences between the sentences; with and without the voice-activity
// filter (which cuts the silences out before decoding and puts the times back afterwards).
TEST_F(WordTimingsTest, WordsLieWhereTheyAreSpoken) {
    const auto& parts = test_support::two_window_talk();
    const ClipLayout layout = layout_of(dir_->path(), "talk", parts);
    ASSERT_EQ(layout.speech_starts.size(), 5u);
    ASSERT_TRUE(engine_->voice_activity_available());
    for (const bool vad : {true, false}) {
        WhisperTranscribeOptions options;
        options.vad_filter = vad;
        auto stream = engine_->transcribe(clip_, options);
        const std::vector<WhisperSegment> segments = collect_segments(*stream);
        std::vector<Word> words;
        for (const auto& segment : segments) {
            ASSERT_TRUE(segment.words.has_value()) << segment.text;
            std::string joined;
            for (const Word& word : *segment.words) {
                joined += word.word;
                EXPECT_GE(word.start, segment.start) << word.word;
                EXPECT_LE(word.end, segment.end) << word.word;
                EXPECT_LE(word.start, word.end) << word.word;
            }
            EXPECT_EQ(joined, segment.text);  // the words are the segment's text, split
            words.insert(words.end(), segment.words->begin(), segment.words->end());
        }
        for (std::size_t k = 1; k < words.size(); ++k) {
            EXPECT_GE(words[k].start, words[k - 1].end - 1e-9) << "vad " << vad << " " << k;
        }

        // The sentences' first words, found in order by their first two words (one sentence's
        // first word may also occur inside the one before it).
        std::vector<std::string> heard;
        for (const Word& word : words) {
            const auto normal = test_support::normalized_words(word.word);
            heard.push_back(normal.empty() ? std::string() : normal.front());
        }
        std::size_t cursor = 0;
        std::size_t sentence = 0;
        for (const auto& part : parts) {
            if (part.text.empty()) {
                continue;
            }
            const auto wanted = test_support::normalized_words(part.text);
            while (cursor + 1 < words.size() &&
                   (heard[cursor] != wanted[0] || heard[cursor + 1] != wanted[1])) {
                ++cursor;
            }
            ASSERT_LT(cursor + 1, words.size())
                << "vad " << vad << ": no words \"" << wanted[0] << " " << wanted[1] << "\"";
            EXPECT_NEAR(words[cursor].start, layout.speech_starts[sentence], 0.3)
                << "vad " << vad << ", sentence " << sentence + 1;
            ++cursor;
            ++sentence;
        }
        for (const Word& word : words) {
            for (const Stretch& silence : layout.silences) {
                const double inside =
                    std::min(word.end, silence.end) - std::max(word.start, silence.start);
                EXPECT_LE(inside, 0.3)
                    << "vad " << vad << ": \"" << word.word << "\" " << word.start << "-"
                    << word.end << " in the silence " << silence.start << "-" << silence.end;
            }
        }
    }

    // Off, the segments are decoded the same and carry no words.
    WhisperTranscribeOptions off;
    off.word_timestamps = false;
    WhisperTranscribeOptions on;
    auto without = collect_segments(*engine_->transcribe(clip_, off));
    auto with = collect_segments(*engine_->transcribe(clip_, on));
    ASSERT_EQ(without.size(), with.size());
    for (std::size_t k = 0; k < with.size(); ++k) {
        EXPECT_FALSE(without[k].words.has_value());
        EXPECT_EQ(without[k].text, with[k].text);
        EXPECT_EQ(without[k].start, with[k].start);
    }
}

// Sentences for a long talk; cycled with varying pauses they make ten minutes of speech.
const std::vector<std::string>& talk_sentences() {
    static const std::vector<std::string> sentences = {
        "Good evening and welcome to the program about the river towns of the north.",
        "In the year 1998 the old bridge was closed, and the ferry came back for a while.",
        "The council, which meets every second Tuesday, voted to build a new bridge.",
        "It cost about 40 million, and it took the builders nearly three years to finish.",
        "People who lived on the east bank were happy, because the trip to work got shorter.",
        "But the fishermen were worried about the noise and the dust in the water.",
        "A scientist from the university measured the fish for two summers in a row.",
        "She found that the numbers went down at first and then slowly came back.",
        "Today the bridge is part of a cycle route that runs along the whole valley.",
        "On a clear day you can see the mountains from the middle of the bridge.",
        "The cafe at the end of the road sells soup, bread and a very strong coffee.",
        "Tourists stop there in the morning before they ride on to the next village.",
        "In winter the road is quiet, and only the postman and the school bus pass by.",
        "Children in the village learn to swim in the river when the water is warm.",
        "Their teachers say that the river is the best classroom they could ask for.",
    };
    return sentences;
}

std::vector<SpeechPart> ten_minute_talk() {
    std::vector<SpeechPart> parts;
    const double pauses[] = {0.4, 0.8, 2.2, 0.6, 1.2, 3.0, 0.5};
    std::size_t k = 0;
    // 15 sentences of about 5 s each, with pauses, cycled: eight rounds make about ten minutes.
    for (int round = 0; round < 8; ++round) {
        for (const auto& sentence : talk_sentences()) {
            parts.push_back({sentence, 0.0});
            parts.push_back({"", pauses[k++ % std::size(pauses)]});
        }
    }
    return parts;
}

// Windows of a batch are decoded independently, and the encoder takes them two at a time: the
// segments must not depend on how many windows a batch holds, odd or even, nor on a last batch
// that is short. Two rounds of the talk make several windows.
TEST_F(WordTimingsTest, BatchSizeDoesNotChangeTheSegments) {
    std::vector<SpeechPart> parts;
    const auto whole = ten_minute_talk();
    parts.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 4));
    const auto audio = test_support::synthesize_speech(dir_->path(), "rounds", parts);
    const auto segments = [&](int batch_size) {
        WhisperTranscribeOptions options;
        options.beam_size = 1;
        options.batch_size = batch_size;
        std::vector<std::string> shown;
        for (const auto& segment : collect_segments(*engine_->transcribe(audio, options))) {
            shown.push_back(std::to_string(segment.start) + " " + std::to_string(segment.end) +
                            " " + segment.text);
        }
        return shown;
    };
    const auto pairs = segments(2);
    ASSERT_GE(pairs.size(), 20u);
    for (const int batch_size : {3, 4, 5}) {
        EXPECT_EQ(segments(batch_size), pairs) << "batch size " << batch_size;
    }
}

// Ten minutes of speech transcribed with word timings and re-cut: every limit of readable
// subtitles holds, and ffmpeg reads the same cues back.
TEST_F(WordTimingsTest, TenMinuteRecordingMakesReadableSubtitles) {
    const auto parts = ten_minute_talk();
    const auto audio = test_support::synthesize_speech(dir_->path(), "long", parts);
    const double seconds =
        static_cast<double>(read_wav_mono(audio, kWhisperSampleRate).size()) / kWhisperSampleRate;
    ASSERT_GE(seconds, 570.0);

    WhisperTranscribeOptions options;
    options.beam_size = 1;
    Transcript transcript;
    for (const auto& segment : collect_segments(*engine_->transcribe(audio, options))) {
        Segment kept{segment.start, segment.end, text::trim(segment.text), std::nullopt};
        kept.words = segment.words;
        transcript.segments.push_back(std::move(kept));
    }
    ASSERT_GT(transcript.segments.size(), 50u);
    const Transcript cues = content::readable_transcript(transcript);
    test_support::expect_readable_cues(transcript, cues);

    write_file_atomic(dir_->path() / "long.srt", content::export_srt(cues));
    const auto read_back = test_support::read_cues_with_ffprobe(dir_->path() / "long.srt");
    ASSERT_EQ(read_back.size(), cues.segments.size());
    for (std::size_t k = 0; k < read_back.size(); ++k) {
        EXPECT_EQ(read_back[k].text, cues.segments[k].text);
        // Milliseconds as written (rounded; 999 at most within a second).
        EXPECT_NEAR(read_back[k].start_ms, cues.segments[k].start * 1000.0, 1.0);
        EXPECT_NEAR(read_back[k].end_ms, cues.segments[k].end * 1000.0, 1.0);
    }
}

}  // namespace
}  // namespace clipwise::speech
