/*
 * Converts generated records to and from JSON, and reads stored data of the wrong shape leniently
 * without rejecting the whole record. GeneratedOutputs::from_dict starts from a newly constructed
 * record and replaces only the fields whose keys are present. Chapters and clip ideas go through
 * read_records to their own from_dict, while tables that pair a key with a member pointer drive
 * the list, text and map fields. to_dict spells out its keys by hand, so those and the tables must
 * agree. provenance_dict gives a smaller summary and fills gaps from related fields.
 */
#include "core/generation/output_records.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/base/clock.h"
#include "core/base/random_id.h"
#include "core/base/text.h"

namespace clipwise::generation {

namespace {

using StringList = std::vector<std::string>;

// Stored values of the wrong type in the idea and chapter readers become text: numbers and
// booleans as JSON writes them, null as nothing, arrays and objects as compact JSON.
std::string to_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    return json::dump(value, -1);
}

// The fallback applies only when the key is missing; a stored null gives empty text.
std::string text_member(const Json& data, const char* key, std::string fallback = {}) {
    auto it = data.find(key);
    return it == data.end() ? std::move(fallback) : to_text(*it);
}

Json string_array(const StringList& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

// Elements that are not strings are dropped here, whereas to_text would turn them into text.
StringList text_elements(const Json& data, std::string_view key) {
    StringList out;
    for (const auto& element : json::get_array(data, key)) {
        if (element.is_string()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

// Accepts a comma-separated string or an array; any other type gives no platforms.
StringList read_platforms(const Json& data) {
    auto it = data.find("best_platforms");
    if (it == data.end()) {
        return {};
    }
    StringList pieces;
    if (it->is_string()) {
        const std::string joined = it->get<std::string>();
        std::size_t from = 0;
        // The `<=` lets the last piece through: its end is joined.size(), so `from` then moves one
        // past the size and the loop stops.
        while (from <= joined.size()) {
            std::size_t comma = joined.find(',', from);
            if (comma == std::string::npos) {
                comma = joined.size();
            }
            std::string piece = text::trim(std::string_view(joined).substr(from, comma - from));
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
            }
            from = comma + 1;
        }
    } else if (it->is_array()) {
        for (const auto& element : *it) {
            pieces.push_back(to_text(element));
        }
    }
    // Needed for the array case, where a null or blank element has become blank text. Array
    // entries that remain are not trimmed, unlike those cut from a string.
    std::erase_if(pieces, [](const std::string& item) { return text::trim(item).empty(); });
    return pieces;
}

// Integer text as a whole-number parse accepts it: optional white space, an optional sign,
// decimal digits, optional white space.
std::optional<long long> parse_integer_text(const std::string& raw) {
    const std::string trimmed = text::trim(raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::size_t digits_from = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
    // A sign with no digits after it is refused, and so is anything after the digits: "8/10" gives
    // nullopt.
    if (digits_from == trimmed.size() ||
        !std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(digits_from), trimmed.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        // Out of range only matters for the clamp below.
        return trimmed[0] == '-' ? -1 : 11;
    }
    return value;
}

// Brings a stored confidence of any JSON type into 0..10. Missing, null, array and object values
// give 0.
int read_confidence(const Json& data) {
    auto it = data.find("confidence");
    if (it == data.end()) {
        return 0;
    }
    long long value = 0;
    const Json& stored = *it;
    if (stored.is_boolean()) {
        value = stored.get<bool>() ? 1 : 0;
    } else if (stored.is_number_integer()) {
        // Large unsigned values are caught before the signed conversion: 18446744073709551615
        // would turn into -1 and be clamped to 0 when it should be 10.
        value = stored.is_number_unsigned() && stored.get<std::uint64_t>() > 10
                    ? 10
                    : stored.get<long long>();
    } else if (stored.is_number_float()) {
        const double number = stored.get<double>();
        // NaN passes through clamp unchanged, and casting it to an integer is undefined.
        // Infinities also end up as 0, not 10.
        if (!std::isfinite(number)) {
            return 0;
        }
        // Clamped before the cast because casting an out-of-range double is undefined. 7.9 becomes
        // 7, and 1e300 becomes 11, which the last clamp lowers to 10.
        value = static_cast<long long>(std::clamp(std::trunc(number), -1.0, 11.0));
    } else if (stored.is_string()) {
        // Stricter than card_confidence: the text "8" gives 8, but "8/10" gives 0.
        value = parse_integer_text(stored.get<std::string>()).value_or(0);
    }
    return static_cast<int>(std::clamp<long long>(value, 0, 10));
}

// Reads an array of objects with the record type's own from_dict. Elements that are not objects
// are skipped, the rest keep their order, and a missing or non-array value gives an empty list.
template <typename Record>
std::vector<Record> read_records(const Json& data, const char* key) {
    std::vector<Record> out;
    auto it = data.find(key);
    if (it == data.end() || !it->is_array()) {
        return out;
    }
    for (const auto& element : *it) {
        if (element.is_object()) {
            out.push_back(Record::from_dict(element));
        }
    }
    return out;
}

using Outputs = GeneratedOutputs;

// Pairs a JSON key with the member it fills, so one loop in from_dict can serve every field of
// that kind.
struct TextField {
    const char* key;
    std::string Outputs::*member;
};
struct ListField {
    const char* key;
    StringList Outputs::*member;
};
struct MapField {
    const char* key;
    Json Outputs::*member;
};

// A list field added here is only read; to_dict needs the same key, or the value is lost when the
// record is saved.
constexpr ListField kListFields[] = {
    {"youtube_titles", &Outputs::youtube_titles},
    {"shorts_hooks", &Outputs::shorts_hooks},
    {"tiktok_captions", &Outputs::tiktok_captions},
    {"instagram_captions", &Outputs::instagram_captions},
    {"hashtags", &Outputs::hashtags},
    {"ctas", &Outputs::ctas},
    {"warnings", &Outputs::warnings},
};

// Fields that must hold text. Unlike the idea and chapter readers, from_dict does not convert
// other types for these; they become empty strings.
constexpr TextField kTextFields[] = {
    {"youtube_description", &Outputs::youtube_description},
    {"thumbnail_prompt", &Outputs::thumbnail_prompt},
    {"model_id", &Outputs::model_id},
    {"model_name", &Outputs::model_name},
    {"model_path", &Outputs::model_path},
    {"model_sha256", &Outputs::model_sha256},
    {"runner_version", &Outputs::runner_version},
    {"prompt_version", &Outputs::prompt_version},
    {"transcript_revision", &Outputs::transcript_revision},
    {"created", &Outputs::created},
    {"generation_id", &Outputs::generation_id},
    {"source_generation_id", &Outputs::source_generation_id},
    {"edited_at", &Outputs::edited_at},
    {"ai_model", &Outputs::ai_model},
    {"ai_model_version", &Outputs::ai_model_version},
    {"generated_at", &Outputs::generated_at},
    {"device_mode", &Outputs::device_mode},
    {"source_transcript_revision", &Outputs::source_transcript_revision},
};

// Fields kept as raw JSON objects, with no check of what is inside them.
constexpr MapField kMapFields[] = {
    {"settings", &Outputs::settings},
    {"inference_settings", &Outputs::inference_settings},
    {"transcript_coverage", &Outputs::transcript_coverage},
};

// A stored flag of another JSON type counts by its truth value.
bool truth_of(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_null()) {
        return false;
    }
    if (value.is_number_integer()) {
        return value.get<long long>() != 0;
    }
    if (value.is_number_float()) {
        return value.get<double>() != 0.0;
    }
    // The JSON library's empty() is false for every string, even "", so strings need the second
    // test. Any non-empty text counts as true, "false" included, while an empty array or object
    // counts as false.
    return !value.empty() && !(value.is_string() && value.get<std::string>().empty());
}

// Candidates are tried in the order given. The result refers to one of the caller's strings, or to
// a static empty one that stays valid after the return.
const std::string& first_non_empty(std::initializer_list<const std::string*> candidates) {
    static const std::string kEmpty;
    for (const std::string* candidate : candidates) {
        if (!candidate->empty()) {
            return *candidate;
        }
    }
    return kEmpty;
}

}  // namespace

Json ShortIdea::to_dict() const {
    return Json{{"start", start},
                {"end", end},
                {"hook", hook},
                {"why_it_works", why_it_works},
                {"caption", caption},
                {"on_screen_text", on_screen_text},
                {"best_platforms", string_array(best_platforms)},
                {"confidence", confidence}};
}

// Each member is read separately, so one badly typed value does not spoil the others. Data that is
// not an object gives a default idea.
ShortIdea ShortIdea::from_dict(const Json& data) {
    ShortIdea idea;
    if (!data.is_object()) {
        return idea;
    }
    idea.start = text_member(data, "start");
    idea.end = text_member(data, "end");
    idea.hook = text_member(data, "hook");
    idea.why_it_works = text_member(data, "why_it_works");
    idea.caption = text_member(data, "caption");
    idea.on_screen_text = text_member(data, "on_screen_text");
    idea.best_platforms = read_platforms(data);
    idea.confidence = read_confidence(data);
    return idea;
}

Json Chapter::to_dict() const {
    return Json{{"time", time}, {"label", label}};
}

Chapter Chapter::from_dict(const Json& data) {
    Chapter chapter;
    if (!data.is_object()) {
        return chapter;
    }
    // An absent time becomes "00:00:00", but a stored null or empty string stays empty.
    chapter.time = text_member(data, "time", "00:00:00");
    chapter.label = text_member(data, "label");
    return chapter;
}

// generated_at copies created, so both hold the same instant. Members are initialised in the order
// they are declared, so created must stay declared before generated_at.
GeneratedOutputs::GeneratedOutputs()
    : created(clock::utc_timestamp()),
      generation_id(random_id::uuid4_hex()),
      generated_at(created) {}

// Writes every key even when its value is empty, so reading the result back replaces the defaults,
// including the new id and times set by the constructor.
Json GeneratedOutputs::to_dict() const {
    Json chapter_array = Json::array();
    for (const auto& chapter : chapters) {
        chapter_array.push_back(chapter.to_dict());
    }
    Json idea_array = Json::array();
    for (const auto& idea : shorts_ideas) {
        idea_array.push_back(idea.to_dict());
    }
    return Json{{"youtube_titles", string_array(youtube_titles)},
                {"youtube_description", youtube_description},
                {"thumbnail_prompt", thumbnail_prompt},
                {"shorts_hooks", string_array(shorts_hooks)},
                {"tiktok_captions", string_array(tiktok_captions)},
                {"instagram_captions", string_array(instagram_captions)},
                {"hashtags", string_array(hashtags)},
                {"chapters", std::move(chapter_array)},
                {"ctas", string_array(ctas)},
                {"shorts_ideas", std::move(idea_array)},
                {"warnings", string_array(warnings)},
                {"model_id", model_id},
                {"model_name", model_name},
                {"model_path", model_path},
                {"model_sha256", model_sha256},
                {"runner_version", runner_version},
                {"settings", settings},
                {"inference_settings", inference_settings},
                {"transcript_coverage", transcript_coverage},
                {"prompt_version", prompt_version},
                {"transcript_revision", transcript_revision},
                {"created", created},
                {"generation_id", generation_id},
                {"source_generation_id", source_generation_id},
                {"edited_at", edited_at},
                {"ai_generated", ai_generated},
                {"ai_model", ai_model},
                {"ai_model_version", ai_model_version},
                {"generated_at", generated_at},
                {"device_mode", device_mode},
                {"source_transcript_revision", source_transcript_revision},
                {"human_review_required", human_review_required}};
}

GeneratedOutputs GeneratedOutputs::from_dict(const Json& data) {
    // The constructor has already set a new id and the current time. Stored data without those
    // keys therefore gets a different generation_id on every read.
    GeneratedOutputs outputs;
    if (!data.is_object()) {
        return outputs;
    }
    outputs.chapters = read_records<Chapter>(data, "chapters");
    outputs.shorts_ideas = read_records<ShortIdea>(data, "shorts_ideas");
    for (const auto& field : kListFields) {
        // An absent key keeps the constructor's value, while a present one replaces it even with
        // an empty list.
        if (data.contains(field.key)) {
            outputs.*field.member = text_elements(data, field.key);
        }
    }
    for (const auto& field : kTextFields) {
        if (auto it = data.find(field.key); it != data.end()) {
            // A present key always overwrites: a null "created" leaves the field empty and does
            // not keep the new timestamp.
            outputs.*field.member = it->is_string() ? it->get<std::string>() : std::string();
        }
    }
    for (const auto& field : kMapFields) {
        if (data.contains(field.key)) {
            outputs.*field.member = json::get_object(data, field.key);
        }
    }
    // The flags are handled apart from the tables because they accept any JSON type through
    // truth_of; an absent flag keeps its default.
    if (auto it = data.find("ai_generated"); it != data.end()) {
        outputs.ai_generated = truth_of(*it);
    }
    if (auto it = data.find("human_review_required"); it != data.end()) {
        outputs.human_review_required = truth_of(*it);
    }
    return outputs;
}

// Each entry takes the first non-empty source, so a record with no ai_model but with a model_name
// reports that name. The review flag is written as true whatever the member holds.
Json GeneratedOutputs::provenance_dict() const {
    // Held in a named local because first_non_empty takes its address and may return a reference
    // to it.
    const std::string inference_device = json::get_string(inference_settings, "device_mode");
    return Json{
        {"ai_generated", ai_generated},
        {"ai_model", first_non_empty({&ai_model, &model_name, &model_id})},
        {"ai_model_version", first_non_empty({&ai_model_version, &model_sha256, &runner_version})},
        {"generated_at", first_non_empty({&generated_at, &created})},
        {"device_mode", first_non_empty({&device_mode, &inference_device})},
        {"source_transcript_revision",
         first_non_empty({&source_transcript_revision, &transcript_revision})},
        {"human_review_required", true}};
}

}  // namespace clipwise::generation
