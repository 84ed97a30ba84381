#include "core/base/json_io.h"

#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <unordered_set>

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

// Reading is done by simdjson, which validates a document (structure, UTF-8, escapes, numbers)
// many times faster than nlohmann's own parser; its document is then copied into the nlohmann
// value the rest of the program works with. simdjson declines a few documents that nlohmann
// accepts (integers beyond 64 bits, which nlohmann reads as floats); those, and every invalid
// document, go to nlohmann's parser, so that what reads, and how, is exactly what nlohmann alone
// would give. Both paths refuse nesting deeper than MAX_DEPTH: simdjson by its own depth limit,
// which is set to it, and the other path by counting brackets before nlohmann builds anything
// (its parser would build a value that deep, and the first copy of it would overflow the stack).

// Objects with at most this many members look for an earlier duplicate key by scanning; larger
// ones keep a set of the keys seen.
constexpr std::size_t kScanLimit = 16;

template <class J>
void build(simdjson::dom::element element, J& out);

// A later duplicate key replaces the earlier value in the earlier key's place, as nlohmann does.
template <class J>
void build_object(simdjson::dom::object object, J& out) {
    out = J::object();
    auto& members = out.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, Json>) {
        // The ordered form is a vector of pairs: appending keeps the field order.
        members.reserve(object.size());
        std::unordered_set<std::string_view> seen;
        const bool use_set = object.size() > kScanLimit;
        const auto earlier = [&](std::string_view key) {
            return std::find_if(members.begin(), members.end(),
                                [&](const auto& member) { return member.first == key; });
        };
        for (auto [key, value] : object) {
            const auto found = use_set && seen.insert(key).second ? members.end() : earlier(key);
            if (found != members.end()) {
                build(value, found->second);
            } else {
                members.emplace_back(std::string(key), J());
                build(value, members.back().second);
            }
        }
    } else {
        for (auto [key, value] : object) {
            build(value, members[std::string(key)]);
        }
    }
}

template <class J>
void build(simdjson::dom::element element, J& out) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::ARRAY: {
            const auto array = element.get_array().value_unsafe();
            out = J::array();
            auto& items = out.template get_ref<typename J::array_t&>();
            items.reserve(array.size());
            for (auto item : array) {
                items.emplace_back();
                build(item, items.back());
            }
            return;
        }
        case Type::OBJECT:
            build_object(element.get_object().value_unsafe(), out);
            return;
        case Type::STRING:
            out = std::string(element.get_string().value_unsafe());
            return;
        case Type::INT64: {
            // nlohmann keeps non-negative integers in its unsigned kind.
            const std::int64_t value = element.get_int64().value_unsafe();
            if (value < 0) {
                out = static_cast<typename J::number_integer_t>(value);
            } else {
                out = static_cast<typename J::number_unsigned_t>(value);
            }
            return;
        }
        case Type::UINT64:
            out = static_cast<typename J::number_unsigned_t>(element.get_uint64().value_unsafe());
            return;
        case Type::DOUBLE:
            out = static_cast<typename J::number_float_t>(element.get_double().value_unsafe());
            return;
        case Type::BOOL:
            out = element.get_bool().value_unsafe();
            return;
        case Type::NULL_VALUE:
            out = nullptr;
            return;
    }
}

// One parser per thread: it keeps its buffers between documents, so reading many projects in a
// row allocates once. Its depth limit is ours; growing its buffers keeps the limit. Should the
// first allocation fail, it reads nothing and the counting path below decides.
struct DepthLimitedParser {
    simdjson::dom::parser parser;
    bool ready = parser.allocate(simdjson::SIMDJSON_PADDING, MAX_DEPTH) == simdjson::SUCCESS;
};

DepthLimitedParser& thread_parser() {
    thread_local DepthLimitedParser parser;
    return parser;
}

// The root of a document that simdjson reads; nullopt for the documents it declines.
std::optional<simdjson::dom::element> parse_fast(std::string_view text) {
    DepthLimitedParser& limited = thread_parser();
    simdjson::dom::element root;
    if (!limited.ready ||
        limited.parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) !=
            simdjson::SUCCESS) {
        return std::nullopt;
    }
    return root;
}

// Whether arrays and objects in `text` nest deeper than MAX_DEPTH, counted over the raw text:
// brackets inside strings do not count. Valid or not, a text that opens more levels than that is
// never handed to a parser that builds values.
bool nested_too_deeply(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

template <class J>
std::optional<J> parse_with_nlohmann(std::string_view text, ParseFailure* failure) {
    const auto fail = [failure](ParseFailure why) {
        if (failure != nullptr) {
            *failure = why;
        }
        return std::nullopt;
    };
    if (nested_too_deeply(text)) {
        return fail(ParseFailure::TooDeep);
    }
    J result = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (result.is_discarded()) {
        return fail(ParseFailure::NotJson);
    }
    return result;
}

template <class J>
std::optional<J> parse_as(std::string_view text, ParseFailure* failure) {
    if (const auto root = parse_fast(text)) {
        J result;
        build(*root, result);
        return result;
    }
    return parse_with_nlohmann<J>(text, failure);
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

void ObjectWriter::add(std::string_view key, const Json& value) {
    text_ += text_.empty() ? "{\n  " : ",\n  ";
    // nlohmann's own serializer, writing at the depth of a member of a two-space object.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(text_), ' ',
                                              nlohmann::detail::error_handler_t::replace);
    writer.dump(Json(std::string(key)), false, false, 0);
    text_ += ": ";
    writer.dump(value, true, false, 2, 2);
}

std::string ObjectWriter::finish() {
    if (text_.empty()) {
        return "{}";
    }
    text_ += "\n}";
    return std::move(text_);
}

std::string dump_sorted_compact(const Json& value) {
    return sorted_copy(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string failure_reason(ParseFailure failure) {
    if (failure == ParseFailure::TooDeep) {
        return "it is nested more than " + std::to_string(MAX_DEPTH) + " levels deep";
    }
    return "it is not valid JSON";
}

std::optional<Json> parse(std::string_view text, ParseFailure* failure) {
    return parse_as<Json>(strip_bom(text), failure);
}

std::optional<LookupJson> parse_for_lookup(std::string_view text) {
    return parse_as<LookupJson>(strip_bom(text), nullptr);
}

std::optional<Json> parse_object_members(std::string_view text,
                                         std::initializer_list<std::string_view> keys) {
    text = strip_bom(text);
    const auto wanted = [&](std::string_view key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    Json picked = Json::object();
    if (const auto root = parse_fast(text)) {
        if (!root->is_object()) {
            return std::nullopt;
        }
        const simdjson::dom::object object = root->get_object().value_unsafe();
        for (auto [key, value] : object) {
            if (wanted(key)) {
                build(value, picked[std::string(key)]);
            }
        }
        return picked;
    }
    auto parsed = parse_with_nlohmann<Json>(text, nullptr);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    for (auto& [key, value] : parsed->items()) {
        if (wanted(key)) {
            picked[key] = std::move(value);
        }
    }
    return picked;
}

Json parse_object_or_empty(std::string_view text) {
    auto parsed = parse(text);
    if (parsed && parsed->is_object()) {
        return std::move(*parsed);
    }
    return Json::object();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    // One read of the size the file has now; whatever it grew by meanwhile (or everything, for
    // a file that tells no size) follows by the stream's own reading.
    std::string text;
    const std::streamoff size = in.tellg();
    in.clear();
    in.seekg(0);
    in.clear();
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        in.read(text.data(), size);
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.good()) {
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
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
