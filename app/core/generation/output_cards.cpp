/*
 * Turns generated fields into editable card text and parses that text back. card_text and
 * read_cards both ask list_field, then text_field, and handle chapters and clip ideas by their own
 * line formats. On the way out join_parts escapes each part. On the way in card_lines cuts the
 * text into lines, and read_piece removes the escapes while split_pair or split_parts looks for
 * the bars. The parsed record has no origin data until carry_provenance copies it from the base
 * record.
 */
#include "core/generation/output_cards.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/text.h"

namespace clipwise::generation {

namespace {

// The list fields of a record by card key.
std::vector<std::string>* list_field(GeneratedOutputs& outputs, const std::string& key) {
    if (key == "youtube_titles") {
        return &outputs.youtube_titles;
    }
    if (key == "shorts_hooks") {
        return &outputs.shorts_hooks;
    }
    if (key == "tiktok_captions") {
        return &outputs.tiktok_captions;
    }
    if (key == "instagram_captions") {
        return &outputs.instagram_captions;
    }
    if (key == "hashtags") {
        return &outputs.hashtags;
    }
    if (key == "ctas") {
        return &outputs.ctas;
    }
    // Null means the key is not a plain list, so callers go on to text_field and then to the
    // structured cards.
    return nullptr;
}

std::string* text_field(GeneratedOutputs& outputs, const std::string& key) {
    if (key == "youtube_description") {
        return &outputs.youtube_description;
    }
    if (key == "thumbnail_prompt") {
        return &outputs.thumbnail_prompt;
    }
    return nullptr;
}

// Marks both special characters with a backslash, so the part a|b\c is written a\|b\\c and
// read_piece gives back the original.
std::string escape_part(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '|') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Escaping happens before joining, so only the separators added here are bare bars.
std::string join_parts(const std::vector<std::string>& parts) {
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : " | ") + escape_part(parts[i]);
    }
    return line;
}

// The trimmed lines of a card that hold anything.
std::vector<std::string> card_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "a\n\nb" the starts are 0, 2 and 3, and the empty middle line is dropped. The last line
    // ends at text.size(), which sets start one past it and ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text::trim(text.substr(start, end - start));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

// One piece of a card line from `at`: a backslash makes the next character literal (a backslash
// at the very end stays a backslash). With `stop_at_bar` the piece ends at an unescaped "|" and
// `at` moves past it; at the end of the line `at` becomes nullopt.
std::string read_piece(std::string_view line, std::optional<std::size_t>& at, bool stop_at_bar) {
    std::string piece;
    std::size_t i = *at;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            piece += line[i + 1];
            i += 2;
            continue;
        }
        if (stop_at_bar && c == '|') {
            // This may equal line.size(), and `at` still holds a value then, so "a|" yields a
            // second, empty piece.
            at = i + 1;
            return piece;
        }
        piece += c;
        ++i;
    }
    // The cleared position is what ends the loop in split_parts and tells split_pair that there
    // was no bar.
    at.reset();
    return piece;
}

// "left | right", the right side taking the rest of the line whole.
std::pair<std::string, std::string> split_pair(std::string_view line) {
    std::optional<std::size_t> at = 0;
    std::string left = text::trim(read_piece(line, at, /*stop_at_bar=*/true));
    if (!at) {
        return {std::move(left), std::string()};
    }
    // Bars after the first are kept as text here: "00:10 | a | b" gives the label "a | b".
    return {std::move(left), text::trim(read_piece(line, at, /*stop_at_bar=*/false))};
}

std::vector<std::string> split_parts(std::string_view line) {
    std::vector<std::string> parts;
    std::optional<std::size_t> at = 0;
    // Runs at least once, so an empty line gives one empty part, not an empty list.
    while (at) {
        parts.push_back(text::trim(read_piece(line, at, /*stop_at_bar=*/true)));
    }
    return parts;
}

ShortIdea read_idea(std::string_view line) {
    ShortIdea idea;
    const std::vector<std::string> parts = split_parts(line);
    // The line is read again with split_pair, so the caption keeps its later bars: "Hook | one |
    // two" gives the caption "one | two". With more than eight parts the extra ones are ignored.
    if (parts.size() < 8) {
        auto [hook, caption] = split_pair(line);
        idea.hook = std::move(hook);
        idea.caption = std::move(caption);
        return idea;
    }
    idea.start = parts[0];
    idea.end = parts[1];
    idea.hook = parts[2];
    idea.why_it_works = parts[3];
    idea.caption = parts[4];
    idea.on_screen_text = parts[5];
    std::size_t start = 0;
    const std::string& platforms = parts[6];
    // Cuts the platforms at commas and drops blank names, so "TikTok, , Shorts" gives two entries.
    while (start <= platforms.size()) {
        const std::size_t end = std::min(platforms.find(',', start), platforms.size());
        std::string platform = text::trim(std::string_view(platforms).substr(start, end - start));
        if (!platform.empty()) {
            idea.best_platforms.push_back(std::move(platform));
        }
        start = end + 1;
    }
    idea.confidence = card_confidence(parts[7]);
    return idea;
}

}  // namespace

// Only digits are looked at: "7/10" gives 7 and "-5" gives 5, since the sign is skipped.
int card_confidence(const std::string& text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto first = std::find_if(text.begin(), text.end(), is_digit);
    if (first == text.end()) {
        return 0;
    }
    int value = 0;
    for (auto it = first; it != text.end() && is_digit(*it); ++it) {
        // Capping at every step keeps a long run of digits from overflowing: "250" goes 2, 10, 10.
        value = std::min(value * 10 + (*it - '0'), 10);
    }
    return value;
}

std::string card_text(const GeneratedOutputs& outputs, const std::string& key) {
    // The field finders take a non-const record because read_cards writes through their pointers,
    // so a copy is searched here.
    GeneratedOutputs copy = outputs;
    if (const auto* list = list_field(copy, key)) {
        return text::join(*list, "\n");
    }
    if (const auto* value = text_field(copy, key)) {
        return *value;
    }
    // Stays empty for an unknown key, which makes the result an empty string.
    std::vector<std::string> lines;
    if (key == "chapters") {
        for (const Chapter& chapter : outputs.chapters) {
            lines.push_back(join_parts({chapter.time, chapter.label}));
        }
    } else if (key == "shorts_ideas") {
        for (const ShortIdea& idea : outputs.shorts_ideas) {
            lines.push_back(
                join_parts({idea.start, idea.end, idea.hook, idea.why_it_works, idea.caption,
                            idea.on_screen_text, text::join(idea.best_platforms, ", "),
                            std::to_string(idea.confidence) + "/10"}));
        }
    }
    return text::join(lines, "\n");
}

GeneratedOutputs read_cards(const std::map<std::string, std::string>& texts) {
    GeneratedOutputs outputs;
    // The finders point into `outputs`, so each card's text is stored straight into its field;
    // unknown keys are ignored.
    for (const auto& [key, text] : texts) {
        if (auto* list = list_field(outputs, key)) {
            *list = card_lines(text);
        } else if (auto* value = text_field(outputs, key)) {
            *value = text::trim(text);
        } else if (key == "chapters") {
            for (const std::string& line : card_lines(text)) {
                auto [time, label] = split_pair(line);
                // Only an empty left side gets the default time, as in "| Intro". A line without a
                // bar becomes the time, with an empty label.
                outputs.chapters.push_back(
                    {time.empty() ? std::string("00:00:00") : std::move(time), std::move(label)});
            }
        } else if (key == "shorts_ideas") {
            for (const std::string& line : card_lines(text)) {
                outputs.shorts_ideas.push_back(read_idea(line));
            }
        }
    }
    return outputs;
}

// Leaves created, generation_id, source_generation_id and edited_at alone, so the edited record
// keeps its own identity and does not take over that of the base.
void carry_provenance(GeneratedOutputs& edited, const GeneratedOutputs& base) {
    edited.warnings = base.warnings;
    edited.model_id = base.model_id;
    edited.model_name = base.model_name;
    edited.model_path = base.model_path;
    edited.model_sha256 = base.model_sha256;
    edited.runner_version = base.runner_version;
    edited.settings = base.settings;
    edited.inference_settings = base.inference_settings;
    edited.transcript_coverage = base.transcript_coverage;
    edited.prompt_version = base.prompt_version;
    edited.transcript_revision = base.transcript_revision;
    edited.ai_generated = base.ai_generated;
    edited.ai_model = base.ai_model;
    edited.ai_model_version = base.ai_model_version;
    edited.generated_at = base.generated_at;
    edited.device_mode = base.device_mode;
    edited.source_transcript_revision = base.source_transcript_revision;
    // Set whatever the base record says.
    edited.human_review_required = true;
}

}  // namespace clipwise::generation
