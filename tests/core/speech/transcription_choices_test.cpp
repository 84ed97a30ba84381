#include "core/speech/transcription_choices.h"

#include <string>

#include <gtest/gtest.h>

namespace clipwise::speech {
namespace {

// The texts users' settings files hold read back as the choice they were written from, in any
// letter case; each choice writes exactly that text again.
TEST(TranscriptionChoices, StoredTextsReadAndWriteBack) {
    const auto check = [](const auto& choices, const auto& parse,
                          const std::vector<std::string>& stored) {
        ASSERT_EQ(choices.size(), stored.size());
        for (std::size_t i = 0; i < choices.size(); ++i) {
            EXPECT_EQ(to_string(choices[i]), stored[i]);
            EXPECT_EQ(parse(stored[i]), choices[i]) << stored[i];
            std::string shouted = stored[i];
            for (char& c : shouted) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            EXPECT_EQ(parse(shouted), choices[i]) << shouted;
        }
    };
    check(QUALITIES, parse_quality, {"Fast", "Balanced", "High Quality"});
    check(SPEAKER_MODES, parse_speaker_mode, {"off", "basic", "advanced"});
    check(DEVICE_MODES, parse_device_mode, {"auto", "gpu", "cpu"});
    check(COMPUTE_TYPES, parse_compute_type,
          {"Auto", "float16", "int8_float16", "int8", "float32"});
}

// Anything else names no choice: the caller keeps its default.
TEST(TranscriptionChoices, OtherTextsNameNothing) {
    for (const char* text : {"", " Fast", "HighQuality", "ultra", "cuda", "int16", "on"}) {
        EXPECT_FALSE(parse_quality(text)) << text;
        EXPECT_FALSE(parse_speaker_mode(text)) << text;
        EXPECT_FALSE(parse_device_mode(text)) << text;
        EXPECT_FALSE(parse_compute_type(text)) << text;
    }
}

}  // namespace
}  // namespace clipwise::speech
