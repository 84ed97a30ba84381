// Recordings of every length keep their words. The voice-activity detector scores audio in
// blocks of parts side by side, so its work depends on the length of the recording; these tests
// cut real recorded speech to a sweep of lengths and check that the filter keeps what decoding
// the whole audio hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/speech/voice_activity.h"
#include "core/speech/wav_audio.h"
#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "tiny_engine.h"

namespace clipwise::speech {
namespace {

constexpr std::size_t kRate = 16000;
const std::filesystem::path kRecordings = CLIPWISE_TEST_SPEECH_RECORDINGS;

// Five LibriVox sentences, the LibriVox sonnet and the 11-second address, read one after
// another: about 89 s of real speech whose pauses are all shorter than the detector's 2 s.
std::vector<float> real_speech() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kRecordings / "librivox")) {
        if (entry.path().extension() == ".wav") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    files.push_back(kRecordings / "sonnet.wav");
    files.push_back(kRecordings / "jfk.wav");
    std::vector<float> audio;
    for (const auto& file : files) {
        const auto samples = read_wav_mono(file);
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    return audio;
}

std::size_t samples_of(double seconds) {
    return static_cast<std::size_t>(seconds * kRate);
}

// The samples inside the stretches, as one flag per sample up to `length`.
std::vector<bool> covered(const std::vector<SpeechChunk>& chunks, std::size_t length) {
    std::vector<bool> flags(length, false);
    for (const auto& chunk : chunks) {
        std::fill(flags.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.start, length)),
                  flags.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.end, length)), true);
    }
    return flags;
}

// Words of `reference` that `hypothesis` lacks, after aligning the two in order (the reference's
// word count minus their longest common subsequence).
std::size_t words_missing(const std::vector<std::string>& reference,
                          const std::vector<std::string>& hypothesis) {
    std::vector<std::size_t> row(hypothesis.size() + 1, 0);
    for (const auto& word : reference) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = word == hypothesis[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return reference.size() - row.back();
}

class RecordingLengths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        speech_ = new std::vector<float>(real_speech());
        engine_ = load_tiny_engine(true).release();
        detector_ = load_voice_activity_model(CLIPWISE_TEST_SILERO_VAD_WEIGHTS).release();
    }
    static void TearDownTestSuite() {
        delete detector_;
        delete engine_;
        delete speech_;
    }

    static std::string transcript(const std::vector<float>& audio, bool filter) {
        WhisperTranscribeOptions options;
        options.vad_filter = filter;
        options.word_timestamps = false;
        auto stream = engine_->transcribe(audio, options);
        std::string text;
        while (auto segment = stream->next()) {
            text += segment->text + " ";
        }
        return text;
    }

    static inline std::vector<float>* speech_ = nullptr;
    static inline WhisperEngine* engine_ = nullptr;
    static inline VoiceActivityModel* detector_ = nullptr;
};

// The detector's stretches of a recording cut short, padded as the filter pads them, cover every
// sample that the stretches of the whole recording cover before the cut: no length makes it miss
// speech it finds in a longer recording. Lengths every quarter second up to 20 s, and every half
// second across the first parts of the second, third and fourth blocks (a block is 16 parts of
// 8.192 s), where the last block of a recording holds one or two parts.
TEST_F(RecordingLengths, DetectorFindsTheSameSpeechWhereverTheRecordingEnds) {
    std::vector<float> audio;
    while (audio.size() < samples_of(406.0)) {
        audio.insert(audio.end(), speech_->begin(), speech_->end());
    }
    const VadOptions options;
    const auto whole = detector_->detect_speech(audio, options, {});
    ASSERT_TRUE(whole.has_value());

    const double block = 16 * 256 * 512.0 / kRate;  // 131.072 s
    std::vector<double> lengths;
    for (double seconds = 1.0; seconds <= 20.0; seconds += 0.25) {
        lengths.push_back(seconds);
    }
    for (const double start : {block, 2 * block, 3 * block}) {
        for (double seconds = start - 1.0; seconds <= start + 11.0; seconds += 0.5) {
            lengths.push_back(seconds);
        }
    }
    for (const double seconds : lengths) {
        const std::size_t length = samples_of(seconds);
        const auto cut =
            detector_->detect_speech(std::span<const float>(audio).subspan(0, length), options, {});
        ASSERT_TRUE(cut.has_value());
        // What the filter keeps of the cut recording: its stretches with their padding.
        const auto expected = covered(*whole, length);
        const auto found = covered(pad_speech_chunks(*cut, length, options), length);
        std::size_t lost = 0;
        for (std::size_t i = 0; i < length; ++i) {
            lost += expected[i] && !found[i] ? 1 : 0;
        }
        EXPECT_EQ(lost, 0u) << "a recording of " << seconds << " s loses "
                            << static_cast<double>(lost) / kRate << " s of speech";
    }
}

// Decoding with the filter keeps the words that decoding all of the audio gives: real speech
// running to the last sample, cut to lengths on both sides of and inside the band the detector's
// scoring once lost (8.2 s to 10.2 s), and with silence around it.
TEST_F(RecordingLengths, FilterKeepsTheWordsOfEachLength) {
    struct Cut {
        double seconds;
        double silence_before;
        double silence_after;
    };
    const std::vector<Cut> cuts = {{6.0, 0.0, 0.0},  {8.5, 0.0, 0.0},  {9.25, 0.0, 0.0},
                                   {10.0, 0.0, 0.0}, {12.0, 0.0, 0.0}, {9.5, 1.0, 1.5}};
    for (const Cut& cut : cuts) {
        const double spoken = cut.seconds - cut.silence_before - cut.silence_after;
        std::vector<float> audio(samples_of(cut.silence_before), 0.0f);
        audio.insert(audio.end(), speech_->begin(),
                     speech_->begin() + static_cast<std::ptrdiff_t>(samples_of(spoken)));
        audio.resize(samples_of(cut.seconds), 0.0f);

        const auto all = test_support::normalized_words(transcript(audio, false));
        const auto filtered = test_support::normalized_words(transcript(audio, true));
        // A word cut by the end of the recording may be heard one way or the other.
        const std::size_t missing = words_missing(all, filtered);
        std::ostringstream shown;
        for (const auto& word : filtered) {
            shown << word << ' ';
        }
        EXPECT_LE(missing, 1u) << cut.seconds << " s: " << missing << " of " << all.size()
                               << " words lost; kept: " << shown.str();
    }
}

}  // namespace
}  // namespace clipwise::speech
