/*
 * Turns raw model text into a JSON object in stages. read_answer strips reasoning blocks and hands
 * the rest to parse_answer, which tries extract_json and, when that throws a GenerationParseError,
 * rebuilds an object from Markdown headings. extract_json tries each opening brace and ranks the
 * objects it can read against the expected keys. The last two functions take parsed data: one maps
 * alternative key names and nested sections onto the expected keys, the other reads a field as a
 * bounded list of strings. Calls share nothing but constant patterns and tables.
 */
#include "core/generation/answer_parsing.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include <QRegularExpression>
#include <QString>

#include "core/base/text.h"
#include "core/generation/text_rules.h"

namespace clipwise::generation {

namespace {

using json::Json;

// Bytes that are not valid UTF-8 turn into replacement characters here, which is what valid_utf8
// relies on for its repair.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string us(const QString& text) {
    return text.toUtf8().toStdString();
}

// The Unicode option lets \w, \d and \s match beyond ASCII, so a hashtag with accented or
// non-Latin letters stays in one piece. Patterns that must keep to ASCII digits spell out [0-9].
QRegularExpression unicode_regex(const char* pattern,
                                 QRegularExpression::PatternOptions extra = {}) {
    return QRegularExpression(QString::fromUtf8(pattern),
                              QRegularExpression::UseUnicodePropertiesOption | extra);
}

// --- reasoning blocks ----------------------------------------------------------------------

bool ascii_iequal_at(std::string_view text, std::size_t pos, std::string_view needle) {
    // The length test keeps the loop inside the text. Only the letters of the text are folded, so
    // the needle must be given in lower case.
    if (pos + needle.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < needle.size(); ++i) {
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != needle[i]) {
            return false;
        }
    }
    return true;
}

// When the start lies too near the end for the needle to fit, the loop does not run and the result
// is npos.
std::size_t ascii_ifind(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t pos = from; pos + needle.size() <= text.size(); ++pos) {
        if (ascii_iequal_at(text, pos, needle)) {
            return pos;
        }
    }
    return std::string_view::npos;
}

// --- answer object search ------------------------------------------------------------------

// Deeper nesting than any real answer; reading stops there instead of exhausting the stack in
// the recursive copies and comparisons that follow.
constexpr std::size_t kMaxJsonDepth = 512;

// Builds the value like nlohmann's DOM reader (a repeated key keeps its last value) but keeps
// the error text instead of throwing and refuses absurd nesting.
class BoundedDomReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedDomReader(Json& result) : dom_(result, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(string_t& value) { return dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }
    // The depth is tested before the builder sees the new level; a refusal returns false, which
    // makes the parser stop. Each end event takes back the level its start event added.
    bool start_object(std::size_t length) { return enter() && dom_.start_object(length); }
    bool key(string_t& value) { return dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t length) { return enter() && dom_.start_array(length); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // The position counts from the start of the range handed to the parser, so the caller must add
    // its own offset. Returning false ends the read.
    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& error) {
        error_position_ = position;
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }
    std::size_t error_position() const { return error_position_; }

private:
    bool enter() {
        // Level 512 is accepted, level 513 refused. A refusal does not pass through parse_error,
        // so the error position stays 0 and the message points at the brace where the read began.
        if (++depth_ > kMaxJsonDepth) {
            error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t depth_ = 0;
    std::size_t error_position_ = 0;
    std::string error_;
};

struct ReadFailure {
    std::size_t offset = 0;  // byte offset in the whole text
    std::string reason;
};

// nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 5: <reason>";
// positions relative to the read's start mean little to a reader of the whole answer.
std::string failure_message(std::string_view text, const ReadFailure& failure) {
    std::string reason = failure.reason;
    const std::size_t column = reason.find("column ");
    if (column != std::string::npos) {
        const std::size_t colon = reason.find(": ", column);
        if (colon != std::string::npos) {
            reason = reason.substr(colon + 2);
        }
    }
    // The byte offset is clamped to the text and counted in code points: offset 4 behind two
    // two-byte letters reads as character 2.
    const std::size_t offset = std::min(failure.offset, text.size());
    return reason + " (at character " +
           std::to_string(text::code_point_count(text.substr(0, offset))) + ")";
}

// Looks at the top-level keys only; a match inside a nested object does not count.
std::size_t shared_keys(const Json& candidate, const KeySet& expected) {
    std::size_t shared = 0;
    for (const auto& [key, value] : candidate.items()) {
        (void)value;
        shared += expected.count(key);
    }
    return shared;
}

bool same_key_set(const Json& candidate, const KeySet& expected) {
    // Both tests are needed: equal size alone would accept different keys, and the shared count
    // alone would accept an object with extra keys.
    return candidate.size() == expected.size() &&
           shared_keys(candidate, expected) == expected.size();
}

// --- Markdown fallback ---------------------------------------------------------------------

struct Heading {
    const char* key;
    const char* section;
};
// The first entry contained in a lower-cased heading wins, so the order decides when a heading
// holds two of them: "Hashtags for TikTok captions" goes to the TikTok captions. The singular
// forms match plural headings too.
constexpr std::array<Heading, 12> kHeadings = {{
    {"youtube title", "youtube_titles"},
    {"youtube description", "youtube_description"},
    {"tiktok caption", "tiktok_captions"},
    {"instagram caption", "instagram_captions"},
    {"shorts hook", "shorts_hooks"},
    {"short hook", "shorts_hooks"},
    {"hashtag", "hashtags"},
    {"chapter", "chapters"},
    {"call to action", "ctas"},
    {"cta", "ctas"},
    {"short clip", "shorts_ideas"},
    {"thumbnail", "thumbnail_prompt"},
}};

// Maps the lower-cased label in front of a colon to a field of an idea; several spellings may lead
// to the same field.
const std::map<std::string, std::string>& idea_labels() {
    static const std::map<std::string, std::string> labels = {
        {"hook", "hook"},
        {"why it works", "why_it_works"},
        {"why", "why_it_works"},
        {"suggested caption", "caption"},
        {"caption", "caption"},
        {"on-screen text", "on_screen_text"},
        {"best platforms", "best_platforms"},
        {"confidence", "confidence"},
    };
    return labels;
}

constexpr const char* kTimePattern = "[0-9]{1,3}:[0-5][0-9]:[0-5][0-9]";

// Null and empty strings, arrays and objects count as nothing; numbers and booleans count as
// content, even 0 and false.
bool has_content(const Json& value) {
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return !value.is_null();
}

std::string valid_utf8(std::string_view raw) {
    // Model text normally arrives cleaned; anything else is repaired here so that every string
    // this reader returns can be written as JSON.
    return us(qs(raw));
}

}  // namespace

std::string strip_thinking(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // A missing opening or closing tag ends the loop, and the text from pos on is kept as it
        // is, so an unclosed block stays in the result with its tag.
        const std::size_t open = ascii_ifind(raw, "<think>", pos);
        if (open == std::string_view::npos) {
            break;
        }
        // The 7 and 8 are the lengths of the two tags. For "a<think>x</think>b" the opening is at
        // 1, the closing at 9, and pos moves to 17, which leaves "ab". The first closing tag ends
        // a block, even if another opening tag lies inside it.
        const std::size_t close = ascii_ifind(raw, "</think>", open + 7);
        if (close == std::string_view::npos) {
            break;
        }
        out.append(raw.substr(pos, open - pos));
        pos = close + 8;
    }
    out.append(raw.substr(pos));
    return text::trim(out);
}

Json extract_json(std::string_view raw, const std::optional<KeySet>& expected_keys) {
    if (text::trim(raw).empty()) {
        throw GenerationParseError("Empty model output.");
    }
    // An absent key set and an empty one mean the same: the first readable object is returned.
    const bool with_expected = expected_keys && !expected_keys->empty();
    std::optional<Json> last_exact;
    std::optional<Json> best;
    std::size_t best_shared = 0;
    std::optional<ReadFailure> last_failure;

    // Every opening brace is tried, also those inside an object that was already read, so a
    // wrapper does not hide the answer: in {"output": {"hashtags": []}} the outer object fails to
    // match a set holding just "hashtags", and the inner one matches exactly.
    for (std::size_t pos = raw.find('{'); pos != std::string_view::npos;
         pos = raw.find('{', pos + 1)) {
        Json value;
        BoundedDomReader reader(value);
        // With strict off, the read ends at the closing brace, so prose after the object does not
        // make it fail.
        const bool ok = Json::sax_parse(raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.end(),
                                        &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/false);
        if (!ok) {
            last_failure = ReadFailure{pos + reader.error_position(), reader.error()};
            continue;
        }
        if (!value.is_object()) {
            continue;
        }
        if (!with_expected) {
            return value;
        }
        // A later exact match replaces an earlier one, so a draft followed by a final answer
        // yields the final one.
        if (same_key_set(value, *expected_keys)) {
            last_exact = std::move(value);
            continue;
        }
        const std::size_t shared = shared_keys(value, *expected_keys);
        // The strict comparison keeps the earliest of equally good objects. The first inexact
        // object is taken even when it shares no key, so any readable object prevents the errors
        // below.
        if (!best || shared > best_shared) {
            best_shared = shared;
            best = std::move(value);
        }
    }
    if (last_exact) {
        return std::move(*last_exact);
    }
    if (best) {
        return std::move(*best);
    }
    if (last_failure) {
        throw GenerationParseError("Model output was not valid JSON: " +
                                   failure_message(raw, *last_failure));
    }
    throw GenerationParseError("No JSON object found in model output.");
}

Json read_answer(std::string_view raw, const KeySet& expected_keys) {
    return parse_answer(strip_thinking(raw), expected_keys);
}

Json parse_answer(std::string_view answer, const KeySet& expected_keys) {
    try {
        // Only a parse error leads to the Markdown reader; an object that was read but lacks some
        // expected keys is returned as it is. If the Markdown reader finds nothing either, its own
        // error reaches the caller.
        return extract_json(answer, expected_keys);
    } catch (const GenerationParseError&) {
        return parse_markdown_output(answer, expected_keys);
    }
}

Json parse_markdown_output(std::string_view raw_text, const std::optional<KeySet>& expected_keys) {
    // The patterns are static so that each is compiled once and reused by later calls.
    static const QRegularExpression fence_with_language =
        unicode_regex("```(?:json|markdown)?", QRegularExpression::CaseInsensitiveOption);
    // Matches a line made of two or more hashtags and nothing else. "#a #b" is therefore content,
    // while "#chapters" alone is read as a heading.
    static const QRegularExpression hashtag_line = unicode_regex("^#\\w+(?:\\s+#\\w+)+$");
    // The lookbehind rejects a "#" that follows a word character, as in "a#b".
    static const QRegularExpression hashtag = unicode_regex("(?<!\\w)#\\w+");
    static const QRegularExpression leading_number = unicode_regex("^\\d+[.)]\\s*");
    static const QRegularExpression chapter_line =
        unicode_regex("([0-9]{1,3}:[0-5][0-9]:[0-5][0-9])\\s*(?:[-\u2013\u2014|:]\\s*)?(.+)");
    static const QRegularExpression time = unicode_regex(kTimePattern);
    // Takes the label up to the first colon, with or without bold marks: "**Hook**: Stop" gives
    // "Hook" and "Stop".
    static const QRegularExpression label_line =
        unicode_regex("^(?:\\*\\*)?([^:*]+)(?:\\*\\*)?\\s*:\\s*(.+)");

    QString fence_free = qs(valid_utf8(raw_text));
    // Only the fence marks go; the text between them stays. The result is kept as a QString too,
    // because the hashtag search below runs over all of it.
    fence_free.remove(fence_with_language);
    fence_free.remove(QStringLiteral("```"));
    const std::string clean = us(fence_free);

    std::map<std::string, std::vector<std::string>> sections;
    // The section of the latest heading, or null before the first heading and after one that
    // matches no entry. Lines met while it is null are dropped.
    const char* current = nullptr;
    for (const std::string& raw_line : split_lines(clean)) {
        const std::string line = text::trim(raw_line);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#' && !hashtag_line.match(qs(line)).hasMatch()) {
            const std::string heading = text::to_lower(lstrip_chars(line, "# "));
            current = nullptr;
            for (const Heading& entry : kHeadings) {
                if (heading.find(entry.key) != std::string::npos) {
                    current = entry.section;
                    break;
                }
            }
            continue;
        }
        if (current) {
            // "•" is U+2022; strip bullets, stars, dashes and spaces before trimming.
            std::string item = line;
            // Repeats until no mark is left, so a mixed prefix such as "- * " goes completely. The
            // bullet takes three bytes in UTF-8, hence the longer erase.
            for (bool stripped = true; stripped;) {
                stripped = false;
                if (!item.empty() && (item[0] == '-' || item[0] == '*' || item[0] == ' ')) {
                    item.erase(0, 1);
                    stripped = true;
                } else if (item.starts_with("\u2022")) {
                    item.erase(0, 3);
                    stripped = true;
                }
            }
            sections[current].push_back(text::trim(item));
        }
    }

    auto expected = [&](std::string_view key) {
        return !expected_keys || expected_keys->count(std::string(key)) > 0;
    };
    // A missing section and an empty one both give null, so callers need one test. The pointers
    // stay valid because the sections no longer change from here on.
    auto lines_of = [&](const char* key) -> const std::vector<std::string>* {
        auto it = sections.find(key);
        return it == sections.end() || it->second.empty() ? nullptr : &it->second;
    };

    Json result = Json::object();
    for (std::string_view key_view : JSON_KEYS) {
        const std::string key(key_view);
        if (!expected(key)) {
            continue;
        }
        const std::vector<std::string>* lines = lines_of(key.c_str());
        if (key == "hashtags") {
            Json tags = Json::array();
            std::vector<std::string> seen;
            // Hashtags come from the whole text, not just their section. Each is kept once, in
            // order of first appearance, and case matters: "#Cat" and "#cat" both stay.
            auto it = hashtag.globalMatch(fence_free);
            while (it.hasNext()) {
                const std::string tag = us(it.next().captured(0));
                if (std::find(seen.begin(), seen.end(), tag) == seen.end()) {
                    seen.push_back(tag);
                    tags.push_back(tag);
                }
            }
            result[key] = std::move(tags);
        } else if (key == "youtube_description" || key == "thumbnail_prompt") {
            // Without lines the key is left out, whereas hashtags, chapters and ideas are then set
            // to an empty array.
            if (lines) {
                std::string joined;
                for (std::size_t i = 0; i < lines->size(); ++i) {
                    joined += (i ? "\n" : "") + (*lines)[i];
                }
                result[key] = joined;
            }
        } else if (key == "chapters") {
            Json chapters = Json::array();
            for (const std::string& line : lines ? *lines : std::vector<std::string>{}) {
                // "00:01:05 - Intro" gives the time "00:01:05" and the label "Intro". The pattern
                // is not anchored, so text before the time is ignored; a line without a time is
                // skipped.
                const auto match = chapter_line.match(qs(line));
                if (match.hasMatch()) {
                    chapters.push_back(Json{{"time", us(match.captured(1))},
                                            {"label", text::trim(us(match.captured(2)))}});
                }
            }
            result[key] = std::move(chapters);
        } else if (key == "shorts_ideas") {
            Json ideas = Json::array();
            for (const std::string& line : lines ? *lines : std::vector<std::string>{}) {
                const QString qline = qs(line);
                std::vector<std::string> times;
                auto it = time.globalMatch(qline);
                while (it.hasNext()) {
                    times.push_back(us(it.next().captured(0)));
                }
                // Two times on one line open a new idea, and the label lines after it fill that
                // idea: "00:01:00 - 00:01:30" sets start and end, then "Hook: Stop" adds the hook.
                // Labels that come before any time range have no idea to belong to and are
                // skipped.
                if (times.size() >= 2) {
                    ideas.push_back(Json{{"start", times[0]}, {"end", times[1]}});
                    continue;
                }
                if (ideas.empty()) {
                    continue;
                }
                const auto match = label_line.match(qline);
                if (!match.hasMatch()) {
                    continue;
                }
                const std::string label = text::to_lower(text::trim(us(match.captured(1))));
                const auto field = idea_labels().find(label);
                if (field != idea_labels().end()) {
                    ideas.back()[field->second] = text::trim(us(match.captured(2)));
                }
            }
            result[key] = std::move(ideas);
        } else if (lines) {
            Json items = Json::array();
            for (const std::string& line : *lines) {
                // Removes list numbering such as "3. " or "3) "; "10 tips" keeps its number
                // because no dot or bracket follows it.
                items.push_back(us(qs(line).remove(leading_number)));
            }
            result[key] = std::move(items);
        }
    }

    // One field with content is enough. A result made only of empty arrays or strings ends in the
    // error below.
    for (const auto& [key, value] : result.items()) {
        (void)key;
        if (has_content(value)) {
            return result;
        }
    }
    throw GenerationParseError("Local generation returned neither usable JSON nor Markdown.");
}

Json _normalise_generation_data(const Json& input) {
    // Anything but an object becomes an empty object, so the result can be searched by key without
    // a type test.
    if (!input.is_object()) {
        return Json::object();
    }
    Json data = input;
    // The first wrapper in this order that holds an object replaces the data, and the keys beside
    // it are dropped. Only one level is unwrapped; a wrapper holding a list or a string changes
    // nothing.
    for (const char* wrapper : {"output", "result", "results", "content"}) {
        auto it = data.find(wrapper);
        if (it != data.end() && it->is_object()) {
            // The inner object is copied out first because it lives inside the data that the next
            // line overwrites.
            Json inner = *it;
            data = std::move(inner);
            break;
        }
    }
    // Copies are taken before inserting: the ordered map may move its elements on insertion.
    auto copy_if_missing = [&data](const Json& from, const char* source, const char* target) {
        // A target that exists wins, even if it is null or empty, so the first source found for a
        // target is the one that counts.
        if (data.contains(target)) {
            return;
        }
        auto it = from.find(source);
        if (it != from.end()) {
            Json value = *it;
            data[target] = std::move(value);
        }
    };
    static constexpr std::pair<const char*, const char*> kAliases[] = {
        {"titles", "youtube_titles"},
        {"description", "youtube_description"},
        {"youtube_chapters", "chapters"},
        {"short_candidates", "shorts_ideas"},
        {"short_clip_candidates", "shorts_ideas"},
        {"hooks", "shorts_hooks"},
        {"tiktok_caption", "tiktok_captions"},
        {"instagram_caption", "instagram_captions"},
    };
    // Top-level aliases run before the platform sections, so "titles" at the top wins over
    // "titles" inside "youtube". The alias keys stay in the data beside their copies.
    for (const auto& [alias, target] : kAliases) {
        copy_if_missing(data, alias, target);
    }
    struct Section {
        const char* platform;
        std::vector<std::pair<const char*, const char*>> fields;
    };
    static const Section kSections[] = {
        {"youtube",
         {{"titles", "youtube_titles"},
          {"description", "youtube_description"},
          {"chapters", "chapters"}}},
        {"tiktok",
         {{"captions", "tiktok_captions"},
          {"caption", "tiktok_captions"},
          {"hooks", "shorts_hooks"}}},
        {"instagram", {{"captions", "instagram_captions"}, {"caption", "instagram_captions"}}},
    };
    for (const Section& section : kSections) {
        auto it = data.find(section.platform);
        if (it == data.end() || !it->is_object()) {
            continue;
        }
        const Json platform = *it;
        for (const auto& [source, target] : section.fields) {
            copy_if_missing(platform, source, target);
        }
    }
    return data;
}

std::vector<std::string> _flexible_str_list(const Json& data, std::string_view key,
                                            std::size_t maximum, std::size_t max_length) {
    if (!data.is_object()) {
        return {};
    }
    auto it = data.find(std::string(key));
    if (it == data.end()) {
        return {};
    }
    Json items = *it;
    // A plain string is accepted in place of a list and split into lines, with bullet marks
    // stripped from both ends: "- one" and "* two" give "one" and "two". Lines left empty are
    // dropped here, so they use up none of the maximum.
    if (items.is_string()) {
        Json lines = Json::array();
        for (const std::string& line : split_lines(items.get_ref<const std::string&>())) {
            std::string stripped = strip_chars(line, " -*\t");
            if (!stripped.empty()) {
                lines.push_back(std::move(stripped));
            }
        }
        items = std::move(lines);
    }
    if (!items.is_array()) {
        return {};
    }
    std::vector<std::string> result;
    // The maximum limits the items looked at, not the results: with a maximum of 3 and a number in
    // second place, at most two strings come back.
    for (std::size_t i = 0; i < items.size() && i < maximum; ++i) {
        if (!items[i].is_string()) {
            continue;
        }
        const std::string trimmed = text::trim(items[i].get_ref<const std::string&>());
        if (!trimmed.empty()) {
            // Trimming comes before the cut, so surrounding spaces do not use up the permitted
            // length.
            result.push_back(cut(trimmed, max_length));
        }
    }
    return result;
}

}  // namespace clipwise::generation
