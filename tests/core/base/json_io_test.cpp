#include "core/base/json_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
