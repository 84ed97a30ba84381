#include "core/base/json_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/json_kinds.h"
#include "test_support/temp_dir.h"

namespace clipwise::json {
namespace {

TEST(JsonIo, WritesPeopleFormWithFieldOrderAndNonAscii) {
    Json value = Json::object();
    value["zeta"] = "Grüße 你好 🎬";
    value["alpha"] = 5.0;
    value["list"] = Json::array({1, 2.5, true, nullptr});
    value["empty"] = Json::object();
    EXPECT_EQ(dump(value),
              "{\n"
              "  \"zeta\": \"Grüße 你好 🎬\",\n"
              "  \"alpha\": 5.0,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"empty\": {}\n"
              "}");
    EXPECT_EQ(dump(value, -1),
              "{\"zeta\":\"Grüße 你好 🎬\",\"alpha\":5.0,\"list\":[1,2.5,true,null],\"empty\":{}}");
}

TEST(JsonIo, NumbersAndEscapes) {
    struct Case {
        Json value;
        const char* expected;
    };
    const Case cases[] = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {61.2375, "61.2375"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {3723.25, "3723.25"},
        {42, "42"},
        {"tab\tnew\nquote\"back\\ctl\x01", R"("tab\tnew\nquote\"back\\ctl\u0001")"},
        {"\x1f\b\f\r", R"("\u001f\b\f\r")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(c.value, -1), c.expected);
    }
}

TEST(JsonIo, ObjectWriterWritesWhatDumpWrites) {
    const std::vector<Json> objects{
        Json::object(),
        Json::object({{"one", 1}}),
        Json::parse(R"({"id": "x\"y", "list": [1, 2.5, {"deep": [[], {}, null]}], "empty": {},
                        "n": -0.0, "text": "Grüße\n\u0001", "obj": {"a": {"b": [true]}}})"),
        Json::object({{"bad", std::string("ok\xff")}, {"tail", Json::array({"\xc3"})}}),
    };
    for (const auto& object : objects) {
        ObjectWriter writer;
        for (const auto& [key, value] : object.items()) {
            writer.add(key, value);
        }
        EXPECT_EQ(writer.finish(), dump(object));
    }
}

TEST(JsonIo, InvalidUtf8IsReplacedNotThrown) {
    Json value = Json::object();
    value["text"] = std::string("ok\xff");
    EXPECT_EQ(dump(value, -1), "{\"text\":\"ok\xEF\xBF\xBD\"}");
}

TEST(JsonIo, SortedCompactDumpOrdersKeysByCodePointAtEveryDepth) {
    Json value = Json::object();
    value["b"] = 1;
    value["\xF0\x9F\x8E\xAC"] = 2;  // U+1F3AC sorts after U+FFFD by code point
    value["\xEF\xBF\xBD"] = 3;
    value["a"] = Json::object({{"y", 1}, {"x", Json::array({Json::object({{"d", 1}, {"c", 2}})})}});
    EXPECT_EQ(dump_sorted_compact(value),
              "{\"a\":{\"x\":[{\"c\":2,\"d\":1}],\"y\":1},\"b\":1,\"\xEF\xBF\xBD\":3,"
              "\"\xF0\x9F\x8E\xAC\":2}");
}

TEST(JsonIo, ParsingAcceptsBomAndRejectsGarbage) {
    auto parsed = parse("\xEF\xBB\xBF{\"a\": 1}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["a"], 1);
    EXPECT_FALSE(parse("{\"a\": ").has_value());
    EXPECT_FALSE(parse("").has_value());
    EXPECT_TRUE(parse_object_or_empty("[1, 2]").empty());
    EXPECT_TRUE(parse_object_or_empty("not json").is_object());
    EXPECT_EQ(parse_object_or_empty("{\"k\": \"v\"}")["k"], "v");
}

// What nlohmann's own parser makes of a document: the reading rules the layer has always had.
std::optional<Json> reference_parse(std::string_view text) {
    text = strip_bom(text);
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// Integers stay integers and floats floats, at every depth; the bytes written (which show key
// order, duplicates resolved, every number and every string) are the same.
using test_support::json_kinds;

void expect_same_reading(const std::string& document, const std::string& label) {
    const auto ours = parse(document);
    const auto reference = reference_parse(document);
    ASSERT_EQ(ours.has_value(), reference.has_value()) << label;
    if (ours) {
        EXPECT_EQ(dump(*ours, -1), dump(*reference, -1)) << label;
        EXPECT_EQ(json_kinds(*ours), json_kinds(*reference)) << label;
        EXPECT_EQ(*ours, *reference) << label;
    }
    const auto lookup = parse_for_lookup(document);
    ASSERT_EQ(lookup.has_value(), reference.has_value()) << label << " (lookup form)";
    if (lookup) {
        const auto lookup_reference = LookupJson::parse(strip_bom(document));
        EXPECT_EQ(lookup->dump(), lookup_reference.dump()) << label << " (lookup form)";
    }
}

TEST(JsonIo, ReadsAwkwardDocumentsExactlyAsNlohmannDoes) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<std::pair<std::string, std::string>> cases{
        // duplicate keys: the last value wins, in the first key's place
        {"duplicate keys", R"({"b": 1, "a": 2, "b": [3], "c": {"x": 1, "x": 2}})"},
        {"many duplicate keys",
         [] {
             std::string doc = "{";
             for (int i = 0; i < 40; ++i) {
                 doc += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ",";
             }
             return doc + "\"end\": true}";
         }()},
        // integers of every width, and beyond 64 bits (nlohmann reads those as floats)
        {"integers", "[0, 7, -7, 9223372036854775807, -9223372036854775808]"},
        {"unsigned 64-bit", "[9223372036854775808, 18446744073709551615]"},
        {"beyond unsigned", "[18446744073709551616]"},
        {"beyond signed", "[-9223372036854775809]"},
        {"thirty digits", "123456789012345678901234567890"},
        // zeros and floats
        {"negative zero integer", "[-0]"},
        {"negative zero", "[-0.0, 0.0, 0e0, -0e-5, 0.0e+0]"},
        {"overflow", "[1e400]"},
        {"negative overflow", "[-1e400]"},
        {"overflow by rounding", "[1.7976931348623159e308]"},
        {"largest", "[1.7976931348623157e308]"},
        {"underflow", "[1e-400, -1e-400]"},
        {"subnormals", "[4.9e-324, 2.2250738585072011e-308, 2.2250738585072014e-308]"},
        {"long mantissa", "[3.14159265358979323846264338327950288419716939937510, 0.1]"},
        {"halfway", "[9007199254740993, 9007199254740993.0, 1E+2, 1e5, 5.0, 61.2375]"},
        {"zeros before a fraction", "[0.000000000000000000000000000001234567890123456789]"},
        {"leading zero", "[01]"},
        {"bare point", "[1.]"},
        {"point first", "[.5]"},
        {"plus sign", "[+1]"},
        {"lone minus", "[-]"},
        {"empty exponent", "[1e]"},
        {"not a number", "[NaN, Infinity]"},
        // strings: escapes, surrogate pairs, control characters
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\u00E9", "\u0000"])"},
        {"surrogate pair", R"(["\ud83c\udfac", "\uD83C\uDFAC"])"},
        {"lone high surrogate", R"(["\ud800"])"},
        {"lone low surrogate", R"(["\udc00"])"},
        {"high surrogate before a letter", R"(["\ud800\u0041"])"},
        {"two high surrogates", R"(["\ud800\ud800"])"},
        {"unknown escape", R"(["\a"])"},
        {"short escape", R"(["\u12"])"},
        {"raw non-ASCII", "[\"Grüße 你好 🎬\", {\"ключ\": \"значение\"}]"},
        {"raw tab in a string", "[\"a\tb\"]"},
        {"raw control in a string", std::string("[\"a\x01") + "b\"]"},
        {"raw new line in a string", "[\"a\nb\"]"},
        // invalid UTF-8
        {"stray byte", "[\"ok\xff\"]"},
        {"overlong", "[\"\xc0\xaf\"]"},
        {"encoded surrogate", "[\"\xed\xa0\x80\"]"},
        {"cut sequence", "[\"\xe2\x82\"]"},
        {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]"},
        {"invalid byte outside strings", "[1]\xff"},
        // byte-order marks
        {"BOM", bom + R"({"a": 1})"},
        {"two BOMs", bom + bom + R"({"a": 1})"},
        {"BOM inside", R"({"a": )" + bom + "1}"},
        {"BOM only", bom},
        // what surrounds the value
        {"white space around", " \t\r\n{\"a\": [1, 2]}\n\n"},
        {"trailing garbage", R"({"a": 1} x)"},
        {"second value", "[1] [2]"},
        {"extra bracket", "{}}"},
        {"trailing NUL", std::string("{}\0", 3)},
        {"empty", ""},
        {"white space only", "  \n"},
        {"missing comma", R"({"a": 1 "b": 2})"},
        {"trailing comma", "[1, 2,]"},
        {"key without quotes", "{a: 1}"},
        {"unclosed", R"({"a": [1, 2})"},
        {"cut literal", "[tru]"},
        {"long literal", "[nulll]"},
        {"scalars", "\"text\""},
        {"true", "true"},
        {"null", "null"},
        {"number", "-12.5e-3"},
        // nesting within the depth limit (beyond it: DepthLimit below)
        {"nested 500", std::string(500, '[') + "1" + std::string(500, ']')},
    };
    for (const auto& [label, document] : cases) {
        expect_same_reading(document, label);
    }
}

// Arrays and objects `depth` levels deep around `core`: "[[...core...]]" or
// {"a":{"a":...core...}}, or both taken in turn.
std::string nested(std::size_t depth, const std::string& core, char kind) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
        const bool array = kind == '[' || (kind == 'm' && i % 2 == 0);
        open += array ? "[" : "{\"a\":";
        close += array ? "]" : "}";
    }
    std::reverse(close.begin(), close.end());
    return open + core + close;
}

// Documents nested deeper than MAX_DEPTH are refused with their own reason before any value is
// built (one of 55 000 levels used to overflow the stack in the first copy); up to the limit
// they read as nlohmann reads them. Both paths are swept: simdjson's, and nlohmann's for the
// documents simdjson declines (an integer beyond 64 bits sends a document there).
TEST(JsonIo, DepthLimit) {
    const std::size_t limit = MAX_DEPTH;
    const std::vector<std::size_t> depths = {
        1, limit - 2, limit - 1, limit, limit + 1, limit + 2, 1024, 1025, 5000, 55000, 200000};
    for (const char kind : {'[', '{', 'm'}) {
        for (const std::string core : {"1", "18446744073709551616", "[\"]]]}}}\\\"[[[{{{\"]"}) {
            for (const std::size_t depth : depths) {
                const std::string document = nested(depth, core, kind);
                // The core of brackets inside a string adds one level of its own.
                const std::size_t levels = depth + (core.front() == '[' ? 1 : 0);
                const std::string label =
                    std::string(1, kind) + " " + core.substr(0, 5) + " " + std::to_string(levels);
                if (levels <= limit) {
                    expect_same_reading(document, label);
                    continue;
                }
                ParseFailure failure = ParseFailure::NotJson;
                EXPECT_FALSE(parse(document, &failure)) << label;
                EXPECT_EQ(failure, ParseFailure::TooDeep) << label;
                EXPECT_FALSE(parse_for_lookup(document)) << label;
                EXPECT_FALSE(parse_object_members(document, {"a"})) << label;
                EXPECT_TRUE(parse_object_or_empty(document).empty()) << label;
            }
        }
    }
    // Too deep and broken as well: still refused for its depth, which is checked first.
    ParseFailure failure = ParseFailure::NotJson;
    EXPECT_FALSE(parse(std::string(55000, '[') + "x", &failure));
    EXPECT_EQ(failure, ParseFailure::TooDeep);
    // Only broken: not valid JSON.
    EXPECT_FALSE(parse(std::string(limit, '[') + "x", &failure));
    EXPECT_EQ(failure, ParseFailure::NotJson);
    EXPECT_EQ(failure_reason(ParseFailure::TooDeep), "it is nested more than 512 levels deep");
    EXPECT_EQ(failure_reason(ParseFailure::NotJson), "it is not valid JSON");
}

TEST(JsonIo, ReadsWhatItWritesExactlyAsNlohmannDoes) {
    // A document of the shapes the program stores: nested records, long lists, every number
    // kind; read back, it must give the same value and, written again, the same bytes.
    Json root = Json::object();
    root["id"] = "a1b2c3";
    root["empty_object"] = Json::object();
    root["empty_array"] = Json::array();
    Json segments = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json segment = Json::object();
        segment["start"] = i * 1.08;
        segment["end"] = i * 1.08 + 0.97;
        segment["text"] = "Satz " + std::to_string(i) + " – \"zitiert\", 你好\n";
        segment["speaker"] = i % 3 ? Json("Speaker 1") : Json(nullptr);
        segment["index"] = i;
        segment["offset"] = -i;
        segment["flag"] = i % 2 == 0;
        segments.push_back(std::move(segment));
    }
    root["segments"] = std::move(segments);
    const std::string written = dump(root);
    const auto read = parse(written);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(dump(*read), written);
    expect_same_reading(written, "written document");
}

TEST(JsonIo, TolerantGettersFallBackOnMissingOrWrongType) {
    const Json object = Json::parse(
        R"({"s": "text", "n": 2.5, "i": 7, "b": true, "o": {"x": 1}, "a": [1], "wrong": "5"})");
    EXPECT_EQ(get_string(object, "s"), "text");
    EXPECT_EQ(get_string(object, "n", "fb"), "fb");
    EXPECT_EQ(get_number(object, "n"), 2.5);
    EXPECT_EQ(get_number(object, "i"), 7.0);
    EXPECT_EQ(get_number(object, "wrong", -1), -1);
    EXPECT_EQ(get_integer(object, "i"), 7);
    EXPECT_EQ(get_integer(object, "n", 3), 3);
    EXPECT_TRUE(get_bool(object, "b"));
    EXPECT_FALSE(get_bool(object, "s"));
    EXPECT_EQ(get_object(object, "o")["x"], 1);
    EXPECT_TRUE(get_object(object, "a").empty());
    EXPECT_EQ(get_array(object, "a").size(), 1u);
    EXPECT_TRUE(get_array(object, "missing").is_array());
    EXPECT_EQ(get_string(Json::array(), "s", "fb"), "fb");
}

TEST(JsonIo, FileRoundTripWithoutBomAndMissingFilesReadEmpty) {
    test_support::TempDir dir;
    const auto path = dir.path() / "nested" / "state.json";
    Json value = Json::object({{"name", "Ünïcode"}, {"when", 1.0}});
    write_file(path, value);
    auto text = read_text_file(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"name\": \"Ünïcode\",\n  \"when\": 1.0\n}");
    EXPECT_EQ(read_object_file(path), value);
    EXPECT_TRUE(read_object_file(dir.path() / "missing.json").empty());
    {
        std::ofstream out(dir.path() / "bom.json", std::ios::binary);
        out << "\xEF\xBB\xBF{\"x\": [1]}";
    }
    EXPECT_EQ(read_object_file(dir.path() / "bom.json")["x"][0], 1);
}

}  // namespace
}  // namespace clipwise::json
