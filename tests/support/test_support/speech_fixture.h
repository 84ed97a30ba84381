#pragma once

// Spoken test audio made on the spot with espeak-ng (speech) and sox (16 kHz mono, silences),
// and the word error rate that speech tests and benchmarks judge transcripts by.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::test_support {

// One stretch of a clip: `text` spoken, or (with empty text) `seconds` of silence.
struct SpeechPart {
    std::string text;
    double seconds = 0.0;
};

// Writes a 16 kHz mono 16-bit WAV file of the parts in order, spoken by the espeak-ng `voice`,
// and returns its path. Throws std::runtime_error when espeak-ng or sox fail.
std::filesystem::path synthesize_speech(const std::filesystem::path& dir, const std::string& name,
                                        const std::vector<SpeechPart>& parts,
                                        int words_per_minute = 150,
                                        const std::string& voice = "en-us");

// Five spoken sentences with pauses of one to three seconds, about 34 s in all: long enough for
// two decoding windows.
const std::vector<SpeechPart>& two_window_talk();

// The spoken texts of the parts, joined by blanks.
std::string spoken_text(const std::vector<SpeechPart>& parts);

// Lower-case words of the text without punctuation ("Don't stop." -> {"dont", "stop"}).
std::vector<std::string> normalized_words(std::string_view text);

// Word-level edit distance between reference and hypothesis over the reference's word count
// (1.0 for an empty hypothesis of a non-empty reference).
double word_error_rate(std::string_view reference, std::string_view hypothesis);

}  // namespace clipwise::test_support
