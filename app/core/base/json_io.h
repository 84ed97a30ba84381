#pragma once

// The one JSON layer for everything the program stores or exchanges.
//
// Writing: two-space indentation for people, "," and ":" when compact; keys in insertion (field)
// order; non-ASCII written as is; floats always with a fraction (5.0); UTF-8 without BOM.
// Floats are written in the shortest form that reads back to the same value: 1e-05 below
// 1e-4, 1e+15 and above in exponent form, everything else positional.
// Reading: a leading UTF-8 BOM is accepted; readers of records are tolerant (see the helpers).
// Whatever reads, and as what (integers stay integers, floats floats, a repeated key keeps its
// first place and its last value), is exactly what nlohmann's parser gives; simdjson does the
// parsing for speed. A document nested deeper than MAX_DEPTH is refused before any value is
// built (see below).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace clipwise::json {

using Json = nlohmann::ordered_json;

// Pretty form (indent 2) or compact form (indent < 0), no trailing newline.
std::string dump(const Json& value, int indent = 2);
// Writes an object member by member, exactly as `dump(object)` writes it, without building the
// object first: a large record that is saved often (a project with long transcripts) is written
// without a copy of its contents.
class ObjectWriter {
public:
    // Keys are unique and added in the order they are to appear.
    void add(std::string_view key, const Json& value);
    // The text of the object: two-space indentation, no trailing newline.
    std::string finish();

private:
    std::string text_;
};

// Compact with object keys sorted by code point at every depth: the input of JSON digests.
std::string dump_sorted_compact(const Json& value);

// The deepest nesting of arrays and objects a document may have ("[]" is one level). Values are
// copied, compared and written recursively, one stack frame per level: a document nested some
// 50 000 levels deep would overflow the stack in the first copy. No record the program stores
// comes near this depth, and a worker thread's stack holds it with room to spare.
inline constexpr std::size_t MAX_DEPTH = 512;

// Why a text did not parse.
enum class ParseFailure {
    NotJson,  // not valid JSON
    TooDeep,  // arrays and objects nested deeper than MAX_DEPTH
};
// The reason as the end of a sentence that names the file: "it is not valid JSON", "it is
// nested more than 512 levels deep".
std::string failure_reason(ParseFailure failure);

// Parses text (BOM accepted). nullopt when the text is not valid JSON or nested deeper than
// MAX_DEPTH; `failure`, when given, then tells which.
std::optional<Json> parse(std::string_view text, ParseFailure* failure = nullptr);
// For large documents that are only read (a model's vocabulary of 50 000 entries): objects keep
// no key order but find keys in logarithmic time, where the ordered form takes quadratic time
// to build a large object. BOM accepted; nullopt as for `parse`.
using LookupJson = nlohmann::json;
std::optional<LookupJson> parse_for_lookup(std::string_view text);

// Parses text (BOM accepted) and keeps only the named members of its top-level object, in the
// order the text has them: the same as `parse` followed by picking those members, without
// building the rest (the project list reads four short fields of each project file). nullopt
// when `parse` gives nullopt or the text does not hold an object.
std::optional<Json> parse_object_members(std::string_view text,
                                         std::initializer_list<std::string_view> keys);

// Parses text and returns it when it is a JSON object, else an empty object.
Json parse_object_or_empty(std::string_view text);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);
// A file that is missing, unreadable, not JSON or not an object reads as an empty object.
Json read_object_file(const std::filesystem::path& path);
// Writes `dump(value, indent)` atomically (see atomic_file.h). Throws FileWriteError.
void write_file(const std::filesystem::path& path, const Json& value, int indent = 2);

// Tolerant field readers: a missing key or a value of the wrong JSON type gives the fallback.
std::string get_string(const Json& object, std::string_view key, std::string fallback = {});
double get_number(const Json& object, std::string_view key, double fallback = 0.0);
std::int64_t get_integer(const Json& object, std::string_view key, std::int64_t fallback = 0);
bool get_bool(const Json& object, std::string_view key, bool fallback = false);
// The member when present and an object, else an empty object.
Json get_object(const Json& object, std::string_view key);
// The member when present and an array, else an empty array.
Json get_array(const Json& object, std::string_view key);
// A stored value as text: text as is, a number in its written form ("5", "2.5"); nullopt for
// anything else. For text fields of records that may have been edited by hand.
std::optional<std::string> text_or_number(const Json& value);

// Strips a leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace clipwise::json
