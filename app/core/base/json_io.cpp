#include "core/base/json_io.h"

#include <fstream>
#include <sstream>

#include "core/base/atomic_file.h"

namespace clipwise::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

nlohmann::json sorted_copy(const Json& value) {
    // nlohmann::json keeps object keys in a std::map, i.e. in byte order, which for UTF-8 is
    // code-point order.
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) {
            out[key] = sorted_copy(member);
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) {
            out.push_back(sorted_copy(element));
        }
        return out;
    }
    return nlohmann::json(value);
}

}  // namespace

std::string_view strip_bom(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    return text;
}

std::string dump(const Json& value, int indent) {
    // Invalid UTF-8 inside a string must not abort a save; it is replaced by U+FFFD.
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_sorted_compact(const Json& value) {
    return sorted_copy(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<Json> parse(std::string_view text) {
    text = strip_bom(text);
    Json result = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

std::optional<LookupJson> parse_for_lookup(std::string_view text) {
    text = strip_bom(text);
    LookupJson result = LookupJson::parse(text.begin(), text.end(), nullptr, false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

Json parse_object_or_empty(std::string_view text) {
    auto parsed = parse(text);
    if (parsed && parsed->is_object()) {
        return std::move(*parsed);
    }
    return Json::object();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(buffer).str();
}

Json read_object_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        return Json::object();
    }
    return parse_object_or_empty(*text);
}

void write_file(const std::filesystem::path& path, const Json& value, int indent) {
    write_file_atomic(path, dump(value, indent));
}

std::string get_string(const Json& object, std::string_view key, std::string fallback) {
    const Json* member = find_member(object, key);
    return member && member->is_string() ? member->get<std::string>() : std::move(fallback);
}

double get_number(const Json& object, std::string_view key, double fallback) {
    const Json* member = find_member(object, key);
    return member && member->is_number() ? member->get<double>() : fallback;
}

std::int64_t get_integer(const Json& object, std::string_view key, std::int64_t fallback) {
    const Json* member = find_member(object, key);
    if (!member) {
        return fallback;
    }
    if (member->is_number_integer()) {
        return member->get<std::int64_t>();
    }
    return fallback;
}

bool get_bool(const Json& object, std::string_view key, bool fallback) {
    const Json* member = find_member(object, key);
    return member && member->is_boolean() ? member->get<bool>() : fallback;
}

Json get_object(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    return member && member->is_object() ? *member : Json::object();
}

std::optional<std::string> text_or_number(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        return dump(value, -1);
    }
    return std::nullopt;
}

Json get_array(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    return member && member->is_array() ? *member : Json::array();
}

}  // namespace clipwise::json
