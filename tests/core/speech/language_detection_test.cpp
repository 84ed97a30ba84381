// Language detection on speech with the multilingual Whisper base model: recordings transcribed
// with no language given come back in the language that was spoken, with the words that were
// spoken. Two are real recorded English (an 11-second address and a LibriVox sentence), one is
// German made with espeak-ng.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace clipwise::speech {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordings = CLIPWISE_TEST_SPEECH_RECORDINGS;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Heard {
    std::string language;
    double probability = 0.0;
    std::string text;
};

struct Spoken {
    const char* name;
    std::string language;  // the code detection must give
    double min_probability;
    double max_word_error_rate;
};

class LanguageDetection : public ::testing::TestWithParam<Spoken> {
protected:
    static void SetUpTestSuite() {
        WhisperLoadOptions load;
        load.model_dir = CLIPWISE_TEST_WHISPER_BASE_MODEL_DIR;
        load.compute_type = "int8";
        load.vad_weights = CLIPWISE_TEST_SILERO_VAD_WEIGHTS;
        engine_ = load_whisper_engine(load).release();
        scratch_ = new test_support::TempDir();
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete scratch_;
    }

    // The recording of a case and what was said in it.
    static std::pair<fs::path, std::string> recording(const std::string& name) {
        if (name == "address") {
            return {kRecordings / "jfk.wav",
                    "And so my fellow Americans, ask not what your country can do for you, ask "
                    "what you can do for your country."};
        }
        if (name == "librivox") {
            const fs::path wav =
                kRecordings / "librivox" / "sense_and_sensibility_01_austen_64kb-0870.wav";
            return {wav, file_text(fs::path(wav).replace_extension(".txt"))};
        }
        const std::string german =
            "Heute Morgen bin ich mit dem Fahrrad zur Arbeit gefahren. Am Nachmittag regnet es, "
            "deshalb bleibe ich im Büro und schreibe einen langen Bericht.";
        return {
            test_support::synthesize_speech(scratch_->path(), "german", {{german, 0}}, 150, "de"),
            german};
    }

    // Transcribed as the program does when the user leaves the language on automatic.
    static Heard transcribe(const fs::path& wav) {
        WhisperTranscribeOptions options;
        auto stream = engine_->transcribe(wav, options);
        Heard heard;
        while (auto segment = stream->next()) {
            heard.text += segment->text + " ";
        }
        heard.language = stream->info().language;
        heard.probability = stream->info().language_probability;
        return heard;
    }

    static inline WhisperEngine* engine_ = nullptr;
    static inline test_support::TempDir* scratch_ = nullptr;
};

TEST_P(LanguageDetection, FindsTheSpokenLanguageAndItsWords) {
    ASSERT_TRUE(engine_->multilingual());
    const Spoken& spoken = GetParam();
    const auto [wav, said] = recording(spoken.name);
    const Heard heard = transcribe(wav);
    EXPECT_EQ(heard.language, spoken.language) << heard.text;
    EXPECT_GE(heard.probability, spoken.min_probability) << heard.language;
    EXPECT_LE(test_support::word_error_rate(said, heard.text), spoken.max_word_error_rate)
        << heard.text;
}

INSTANTIATE_TEST_SUITE_P(RealAndSynthetic, LanguageDetection,
                         ::testing::Values(Spoken{"address", "en", 0.8, 0.1},
                                           Spoken{"librivox", "en", 0.8, 0.15},
                                           Spoken{"german", "de", 0.5, 0.35}),
                         [](const auto& spoken) { return std::string(spoken.param.name); });

}  // namespace
}  // namespace clipwise::speech
