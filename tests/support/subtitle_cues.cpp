#include "test_support/subtitle_cues.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/base/json_io.h"
#include "core/base/text.h"
#include "test_support/tools.h"

namespace clipwise::test_support {

namespace {

// The bytes of ffprobe's hex dump ("00000000: 5370 6561  Spea").
std::string decode_hex_dump(const std::string& dump) {
    std::string bytes;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos) {
            continue;
        }
        // Hex groups end at the two blanks before the printable column.
        const auto hex = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
        std::string digits;
        for (char c : hex) {
            if (c != ' ') {
                digits.push_back(c);
            }
        }
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

// One word of the source with what is known of its time: word timings where the segment has
// them, otherwise only the segment's start (first word) and end (last word).
struct SourceWord {
    std::string text;
    std::string speaker;
    double start = std::numeric_limits<double>::quiet_NaN();
    double end = std::numeric_limits<double>::quiet_NaN();
};

std::vector<SourceWord> source_words(const Transcript& source) {
    std::vector<SourceWord> words;
    for (const Segment& segment : source.segments) {
        const std::string speaker = segment.has_speaker() ? *segment.speaker : "";
        const std::size_t before = words.size();
        if (segment.words && !segment.words->empty()) {
            for (const Word& word : *segment.words) {
                for (const auto& piece : text::split_whitespace(word.word)) {
                    words.push_back({piece, speaker, word.start, word.end});
                }
            }
        } else {
            for (const auto& piece : text::split_whitespace(segment.text)) {
                words.push_back({piece, speaker});
            }
            if (words.size() > before) {
                words[before].start = segment.start;
                words.back().end = segment.end;
            }
        }
    }
    return words;
}

std::string bare_lower(const std::string& word) {
    std::string kept;
    for (char32_t c : text::to_u32(text::to_lower(word))) {
        if (text::is_word_char(c)) {
            kept += text::to_utf8(std::u32string(1, c));
        }
    }
    return kept;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A cut between these two words splits an article from its noun or a number in two.
bool bad_cut(const std::string& before, const std::string& after) {
    const std::string bare = bare_lower(before);
    // "the," ends a clause rather than leading into a noun.
    const bool article = (bare == "a" || bare == "an" || bare == "the") &&
                         std::isalpha(static_cast<unsigned char>(before.back())) != 0;
    const bool number = is_digit(before.back()) && is_digit(after.front());
    return article || number;
}

}  // namespace

std::vector<SubtitleCue> read_cues_with_ffprobe(const std::filesystem::path& file) {
    const auto result = run_tool(
        "ffprobe", {"-v", "error", "-show_packets", "-show_data", "-of", "json", file.string()});
    EXPECT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    const auto parsed = json::parse(result.stdout_text).value_or(json::Json::object());
    std::vector<SubtitleCue> cues;
    for (const auto& packet : json::get_array(parsed, "packets")) {
        const auto start = json::get_integer(packet, "pts");
        cues.push_back({start, start + json::get_integer(packet, "duration"),
                        decode_hex_dump(json::get_string(packet, "data"))});
    }
    return cues;
}

void expect_readable_cues(const Transcript& source, const Transcript& cues,
                          const content::ReadableSettings& settings) {
    constexpr double eps = 1e-6;
    const std::vector<SourceWord> words = source_words(source);
    std::size_t next_word = 0;
    for (std::size_t k = 0; k < cues.segments.size(); ++k) {
        const Segment& cue = cues.segments[k];
        const std::string where = "cue " + std::to_string(k + 1) + " \"" + cue.text + "\"";
        const std::string speaker = cue.has_speaker() ? *cue.speaker : "";
        const double duration = cue.end - cue.start;
        const bool has_next = k + 1 < cues.segments.size();
        const double next_start = has_next ? cues.segments[k + 1].start : 0.0;

        // Lines and characters; a single word longer than a line may stand alone.
        std::vector<std::string> lines;
        std::istringstream split(cue.text);
        for (std::string line; std::getline(split, line);) {
            lines.push_back(line);
        }
        EXPECT_GE(lines.size(), 1u) << where;
        EXPECT_LE(lines.size(), settings.max_lines) << where;
        std::size_t shown = 0;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::size_t width = text::code_point_count(lines[l]);
            if (l == 0 && !speaker.empty() && settings.speaker_labels) {
                width += text::code_point_count(speaker) + 2;
            }
            shown += width;
            if (text::split_whitespace(lines[l]).size() > 1) {
                EXPECT_LE(width, settings.max_line_chars) << where << " line " << l + 1;
            }
        }

        // Durations, reading speed where the next cue leaves room, no overlap.
        EXPECT_GE(duration, settings.min_cue_seconds - eps) << where;
        EXPECT_LE(duration, settings.max_cue_seconds + eps) << where;
        const bool no_room =
            (has_next && cue.end >= next_start - eps) || duration >= settings.max_cue_seconds - eps;
        if (!no_room) {
            EXPECT_LE(static_cast<double>(shown) / duration, settings.max_chars_per_second + eps)
                << where;
        }
        if (k > 0) {
            EXPECT_GE(cue.start, cues.segments[k - 1].end - eps) << where;
        }

        // The cue's words are the source's next words, of one speaker, without a long pause.
        const std::vector<std::string> cue_words = text::split_whitespace(cue.text);
        ASSERT_LE(next_word + cue_words.size(), words.size()) << where;
        const std::size_t first = next_word;
        for (std::size_t w = 0; w < cue_words.size(); ++w, ++next_word) {
            const SourceWord& word = words[next_word];
            ASSERT_EQ(cue_words[w], word.text) << where;
            EXPECT_EQ(word.speaker, speaker) << where;
            if (w > 0 && !std::isnan(word.start) && !std::isnan(words[next_word - 1].end)) {
                EXPECT_LE(word.start - words[next_word - 1].end, settings.max_pause_seconds)
                    << where;
            }
        }
        // Timed from the words: shown no later than its first timed word begins (unless the
        // cue before it still runs) and not taken off before its last one ends (unless the
        // next cue or the longest duration ends it).
        if (!std::isnan(words[first].start)) {
            EXPECT_TRUE(cue.start <= words[first].start + eps ||
                        (k > 0 && std::fabs(cue.start - cues.segments[k - 1].end) < eps))
                << where << " starts at " << cue.start << ", its first word at "
                << words[first].start;
        }
        if (!std::isnan(words[next_word - 1].end)) {
            const double latest_end =
                std::min(words[next_word - 1].end, cue.start + settings.max_cue_seconds);
            EXPECT_TRUE(cue.end >= latest_end - eps || (has_next && cue.end >= next_start - eps))
                << where << " ends at " << cue.end << ", its last word at "
                << words[next_word - 1].end;
        }

        // Where the cue and its lines end.
        std::size_t line_word = 0;
        for (std::size_t l = 0; l + 1 < lines.size(); ++l) {
            line_word += text::split_whitespace(lines[l]).size();
            EXPECT_FALSE(bad_cut(cue_words[line_word - 1], cue_words[line_word]))
                << where << " line " << l + 1;
        }
        if (next_word < words.size() && words[next_word].speaker == speaker) {
            EXPECT_FALSE(bad_cut(words[next_word - 1].text, words[next_word].text)) << where;
        }
    }
    EXPECT_EQ(next_word, words.size()) << "words left out of the cues";
}

}  // namespace clipwise::test_support
