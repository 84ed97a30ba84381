/*
 * Moves transcripts between memory, JSON and plain text. Reading goes from `from_json` through the
 * parser to the `from_dict` functions, writing from `to_json` through the `to_dict` functions to
 * the dump. Only text that does not parse to a JSON object is refused with an exception here;
 * below that level, missing or mistyped values fall back to defaults, so a damaged field does not
 * cost the rest. The plain-text renderings and counts are worked out from the segments on each
 * call, so they follow edits.
 */
#include "core/base/transcript.h"

#include <charconv>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/base/timecode.h"

namespace clipwise {

namespace {

// Null means either that the key is missing or that `object` is no object, so callers need no
// check of their own. The pointer leads into `object` and is good only as long as that lives
// unchanged.
const json::Json* member(const json::Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A time value: a JSON number, or text holding a decimal number (hand-edited files); anything
// else counts as 0, as does text naming no finite time ("nan", "inf"), which JSON could not
// store again.
double read_seconds(const json::Json& object, const char* key) {
    const json::Json* value = member(object, key);
    if (!value) {
        return 0.0;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        // Kept in a named local because `first` and `last` point into it during the parse.
        const std::string trimmed = text::trim(value->get_ref<const std::string&>());
        double parsed = 0.0;
        const char* first = trimmed.data();
        const char* last = first + trimmed.size();
        // `from_chars` takes a minus sign but no plus, so "+12.5" is read from the "1" on.
        if (first != last && *first == '+') {
            ++first;
        }
        auto [ptr, ec] = std::from_chars(first, last, parsed);
        // The text must be one plain number to its end. Unlike `timecode::parse_timestamp`,
        // neither colons nor a decimal comma are understood: "1:30" and "1,5" both count as 0.
        if (ec == std::errc() && ptr == last && first != last && std::isfinite(parsed)) {
            return parsed;
        }
    }
    return 0.0;
}

// Texts stored as numbers keep their written form; other values count as missing.
std::optional<std::string> read_text(const json::Json& object, const char* key) {
    const json::Json* value = member(object, key);
    return value ? json::text_or_number(*value) : std::nullopt;
}

}  // namespace

// Rounding and trimming touch only the written copy; the segment keeps its values as produced.
// Saving and reading back can therefore change them slightly: a start of 1.23456 returns as 1.235.
json::Json Segment::to_dict(bool with_words) const {
    json::Json data = json::Json::object();
    data["start"] = decimal::round_places(start, 3);
    data["end"] = decimal::round_places(end, 3);
    data["text"] = text::trim(text);
    // An empty label is left out like an absent one, so it reads back as absent.
    if (has_speaker()) {
        data["speaker"] = *speaker;
    }
    // Tests that timings are present, not that there are any: an empty list is written as [] and
    // stays distinct from no timings when read again.
    if (with_words && words) {
        json::Json list = json::Json::array();
        for (const Word& item : *words) {
            json::Json entry = json::Json::object();
            // Not trimmed, unlike the segment text: the blank in front of a word is needed to put
            // the text together again from its words.
            entry["word"] = item.word;
            entry["start"] = decimal::round_places(item.start, 3);
            entry["end"] = decimal::round_places(item.end, 3);
            list.push_back(std::move(entry));
        }
        data["words"] = std::move(list);
    }
    return data;
}

// Takes times and order as they stand; nothing checks that the end follows the start.
Segment Segment::from_dict(const json::Json& data) {
    Segment segment;
    segment.start = read_seconds(data, "start");
    segment.end = read_seconds(data, "end");
    // A missing text becomes an empty one, while a missing speaker below stays absent, since the
    // absence itself means unlabelled.
    segment.text = read_text(data, "text").value_or("");
    segment.speaker = read_text(data, "speaker");
    // When "words" is missing or no array, the timings stay absent instead of becoming an empty
    // list.
    if (const json::Json* list = member(data, "words"); list && list->is_array()) {
        std::vector<Word> words;
        words.reserve(list->size());
        for (const auto& element : *list) {
            if (element.is_object()) {
                words.push_back({read_text(element, "word").value_or(""),
                                 read_seconds(element, "start"), read_seconds(element, "end")});
            }
        }
        segment.words = std::move(words);
    }
    return segment;
}

// Times are shown in whole seconds with the fraction cut, so 5.9 appears as 00:00:05.
std::string Segment::label() const {
    std::string line =
        "[" + timecode::format_timestamp(start) + " - " + timecode::format_timestamp(end) + "] ";
    if (has_speaker()) {
        line += *speaker + ": ";
    }
    return line + text::trim(text);
}

// Serves as the default initialiser of `created`, so it runs for each meta built without a value
// for that field and gives the time of that construction, not of program start.
std::string TranscriptMeta::default_created() {
    return clock::local_timestamp();
}

json::Json TranscriptMeta::to_dict() const {
    json::Json data = json::Json::object();
    data["source"] = source;
    data["source_type"] = source_type;
    data["language"] = language;
    // Written unrounded, unlike the segment times.
    data["duration"] = duration;
    data["model"] = model;
    data["quality"] = quality;
    data["diarization"] = diarization;
    data["title"] = title;
    data["created"] = created;
    return data;
}

TranscriptMeta TranscriptMeta::from_dict(const json::Json& data) {
    // The fresh object supplies the fallbacks: each field is passed in as its own default, so the
    // defaults are stated only in the struct. A new field needs a line both here and in `to_dict`,
    // or it is lost on saving.
    TranscriptMeta meta;
    meta.source = json::get_string(data, "source", meta.source);
    meta.source_type = json::get_string(data, "source_type", meta.source_type);
    meta.language = json::get_string(data, "language", meta.language);
    meta.duration = json::get_number(data, "duration", meta.duration);
    meta.model = json::get_string(data, "model", meta.model);
    meta.quality = json::get_string(data, "quality", meta.quality);
    meta.diarization = json::get_bool(data, "diarization", meta.diarization);
    meta.title = json::get_string(data, "title", meta.title);
    meta.created = json::get_string(data, "created", meta.created);
    return meta;
}

std::string Transcript::full_text() const {
    std::string joined;
    // The flag marks the first text really written. The index would not do: with a blank segment
    // 0, the result would begin with a line feed.
    bool first = true;
    for (const auto& segment : segments) {
        std::string trimmed = text::trim(segment.text);
        if (trimmed.empty()) {
            continue;
        }
        if (!first) {
            joined += '\n';
        }
        joined += trimmed;
        first = false;
    }
    return joined;
}

std::string Transcript::timestamped_text() const {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // No segment is skipped here, so the index is enough to place the separators.
        if (i > 0) {
            joined += '\n';
        }
        joined += segments[i].label();
    }
    return joined;
}

double Transcript::duration() const {
    if (meta.duration != 0.0) {
        return meta.duration;
    }
    if (!segments.empty()) {
        // The last segment in stored order, not the latest end: with ends of 10 and then 8 the
        // result is 8.
        return segments.back().end;
    }
    return 0.0;
}

// Counts in the segment texts and not in the word timings, so segments typed by hand, which have
// none, are included.
std::size_t Transcript::word_count() const {
    std::size_t count = 0;
    for (const auto& segment : segments) {
        count += text::split_whitespace(segment.text).size();
    }
    return count;
}

// Looks at the labels themselves, not at `meta.diarization`; one labelled segment is enough.
bool Transcript::has_speakers() const {
    for (const auto& segment : segments) {
        if (segment.has_speaker()) {
            return true;
        }
    }
    return false;
}

json::Json Transcript::to_dict(bool with_words) const {
    json::Json list = json::Json::array();
    for (const auto& segment : segments) {
        list.push_back(segment.to_dict(with_words));
    }
    json::Json data = json::Json::object();
    data["meta"] = meta.to_dict();
    data["segments"] = std::move(list);
    return data;
}

std::string Transcript::to_json(int indent, bool with_words) const {
    return json::dump(to_dict(with_words), indent);
}

// Starts from a default transcript, so without a usable "meta" object `created` is the time of
// reading.
Transcript Transcript::from_dict(const json::Json& data) {
    Transcript transcript;
    if (const json::Json* meta = member(data, "meta"); meta && meta->is_object()) {
        transcript.meta = TranscriptMeta::from_dict(*meta);
    }
    if (const json::Json* list = member(data, "segments"); list && list->is_array()) {
        // An upper bound, as elements that are not objects are passed over.
        transcript.segments.reserve(list->size());
        for (const auto& element : *list) {
            if (element.is_object()) {
                transcript.segments.push_back(Segment::from_dict(element));
            }
        }
    }
    return transcript;
}

Transcript Transcript::from_json(std::string_view text) {
    // Given a value beforehand, so the comparison below has a defined one to read whatever the
    // parser reports.
    json::ParseFailure failure = json::ParseFailure::NotJson;
    auto parsed = json::parse(text, &failure);
    if (!parsed) {
        // Nesting that is too deep gets its own message with the parser's reason, because such
        // text may be proper JSON and "not valid JSON" would mislead.
        throw TranscriptFormatError(
            failure == json::ParseFailure::TooDeep
                ? "The transcript is not readable: " + json::failure_reason(failure) + "."
                : std::string("The transcript is not valid JSON."));
    }
    // Must be checked here: `from_dict` accepts any value, so "[]" or "5" would otherwise pass as
    // an empty transcript.
    if (!parsed->is_object()) {
        throw TranscriptFormatError("The transcript is not a JSON object.");
    }
    return from_dict(*parsed);
}

}  // namespace clipwise
