/*
 * Turns content settings into a JSON object and back. Reading starts from a default-constructed
 * struct and sends each known key through a reader for its kind, which looks the key up, checks
 * the JSON type and falls back when the value does not fit. The two counts with a minimum have a
 * reader of their own. No state is kept between calls.
 */
#include "core/content/content_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base/text.h"

namespace clipwise::content {

namespace {

// Tells a missing key (nullptr) from one stored as JSON null (a pointer to that null). The pointer
// leads into `object` and must not outlive it.
const json::Json* member(const json::Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole number from a JSON number (truncated toward zero) or from text holding an integer
// (surrounding white space and a sign allowed). Values outside `int` do not convert.
std::optional<int> to_int(const json::Json& value) {
    double number = 0.0;
    if (value.is_number_integer()) {
        // Unsigned values come first because is_number_integer() is true for them too; read as
        // signed, a huge one could turn negative and pass the range check. 3000000000 ends here as
        // nullopt.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                return std::nullopt;
            }
            return static_cast<int>(u);
        }
        const auto i = value.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(i);
    }
    if (value.is_number_float()) {
        // Truncating before the range check lets 2147483647.9 through as 2147483647. NaN and
        // infinities must be turned away before the cast, which is undefined for a double that
        // `int` cannot hold.
        number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    }
    if (value.is_string()) {
        const std::string trimmed = text::trim(value.get_ref<const std::string&>());
        const char* first = trimmed.data();
        const char* last = first + trimmed.size();
        // from_chars takes a minus sign but no plus.
        if (first != last && *first == '+') {
            ++first;
        }
        int parsed = 0;
        auto [ptr, ec] = std::from_chars(first, last, parsed);
        // The parse must reach the end of the text, which refuses "12 min" and also "2.5",
        // although the JSON number 2.5 converts to 2. Overflow shows up in `ec`.
        if (ec == std::errc() && ptr == last && first != last) {
            return parsed;
        }
    }
    return std::nullopt;
}

// The number 0 counts as empty, the text "0" does not: read_count_at_least_ten converts it and
// then raises it to the floor.
bool is_empty_value(const json::Json& value) {
    if (value.is_null()) {
        return true;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() == 0.0;
    }
    if (value.is_string() || value.is_array() || value.is_object()) {
        return value.empty();
    }
    return false;
}

// The two counts that the generator cannot serve below 10.
int read_count_at_least_ten(const json::Json& data, const char* key) {
    constexpr int kFloor = 10;
    const json::Json* value = member(data, key);
    if (!value || is_empty_value(*value)) {
        return kFloor;
    }
    // The floor is the fallback too: 4 and "abc" both give 10, while 12.9 gives 12 and "25" gives
    // 25.
    return std::max(kFloor, to_int(*value).value_or(kFloor));
}

int read_int(const json::Json& data, const char* key, int fallback) {
    const json::Json* value = member(data, key);
    if (!value || value->is_boolean()) {
        return fallback;
    }
    return to_int(*value).value_or(fallback);
}

std::string read_text(const json::Json& data, const char* key, std::string fallback) {
    const json::Json* value = member(data, key);
    if (!value) {
        return fallback;
    }
    return json::text_or_number(*value).value_or(std::move(fallback));
}

bool read_flag(const json::Json& data, const char* key, bool fallback) {
    const json::Json* value = member(data, key);
    if (!value) {
        return fallback;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    // The fallback serves a missing key only; a stored null or the text "true" ends here as false.
    return false;
}

std::vector<std::string> read_list(const json::Json& data, const char* key,
                                   std::vector<std::string> fallback) {
    const json::Json* value = member(data, key);
    if (!value) {
        return fallback;
    }
    if (value->is_string()) {
        return {value->get<std::string>()};
    }
    if (!value->is_array()) {
        return fallback;
    }
    // An array without text elements, even an empty one, gives an empty list and not the fallback.
    std::vector<std::string> list;
    for (const auto& element : *value) {
        if (element.is_string()) {
            list.push_back(element.get<std::string>());
        }
    }
    return list;
}

}  // namespace

bool ContentSettings::wants_output(std::string_view output_type) const {
    return std::find(output_types.begin(), output_types.end(), output_type) != output_types.end();
}

// Counts go out without the floor of from_dict: a `num_chapters` of 4 is written as 4 and read
// back as 10. A key renamed here must be renamed there, or its stored value is lost to the
// default.
json::Json ContentSettings::to_dict() const {
    json::Json data = json::Json::object();
    data["platforms"] = platforms;
    data["output_types"] = output_types;
    data["num_chapters"] = num_chapters;
    data["num_titles"] = num_titles;
    data["num_hashtag_sets"] = num_hashtag_sets;
    data["output_language"] = output_language;
    data["style"] = style;
    data["thumbnail_enabled"] = thumbnail_enabled;
    data["thumbnail_format"] = thumbnail_format;
    data["thumbnail_style"] = thumbnail_style;
    data["extra_instructions"] = extra_instructions;
    return data;
}

ContentSettings ContentSettings::from_dict(const json::Json& data) {
    ContentSettings settings;
    if (!data.is_object()) {
        return settings;
    }
    settings.platforms = read_list(data, "platforms", settings.platforms);
    settings.output_types = read_list(data, "output_types", settings.output_types);
    settings.num_chapters = read_count_at_least_ten(data, "num_chapters");
    settings.num_titles = read_int(data, "num_titles", settings.num_titles);
    settings.num_hashtag_sets = read_count_at_least_ten(data, "num_hashtag_sets");
    settings.output_language = read_text(data, "output_language", settings.output_language);
    settings.style = read_text(data, "style", settings.style);
    settings.thumbnail_enabled = read_flag(data, "thumbnail_enabled", settings.thumbnail_enabled);
    settings.thumbnail_format = read_text(data, "thumbnail_format", settings.thumbnail_format);
    settings.thumbnail_style = read_text(data, "thumbnail_style", settings.thumbnail_style);
    settings.extra_instructions =
        read_text(data, "extra_instructions", settings.extra_instructions);
    return settings;
}

}  // namespace clipwise::content
