/*
 * Checks how raw model text becomes usable data, whether the model answered in clean JSON, wrapped
 * or damaged JSON, or Markdown. The first tests take whole answers through read_answer and then
 * read a title back with the normalising and list functions. The later ones call the JSON,
 * thinking, Markdown, normalising and list functions directly, mostly through tables, to fix their
 * edge cases and error messages. The cases share constants but no changing state, so the tests can
 * run in any order.
 */
#include "core/generation/answer_parsing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipwise::generation {
namespace {

using json::Json;

// The keys the default settings (YouTube with chapters and clip candidates) ask for.
const KeySet kDefaultKeys = {"chapters",     "ctas",           "hashtags",           "shorts_hooks",
                             "shorts_ideas", "youtube_titles", "youtube_description"};

// Holds all seven keys of kDefaultKeys. An empty shorts_ideas still counts as present, so this is
// a complete answer wherever it is embedded below.
const char* kAnswer = R"({"youtube_titles":["Knife skills that save ten minutes"],
"youtube_description":"We sharpen, dice and plate.","shorts_hooks":["Stop crushing garlic"],
"hashtags":["#knifeskills"],"chapters":[{"time":"00:00:00","label":"Sharpening"}],
"ctas":["Try the claw grip"],"shorts_ideas":[]})";

// Normalises first, so a title under an alias, a wrapper or a platform section is found too. The
// placeholder avoids calling front() on an empty list and shows up plainly in a failed comparison.
std::string first_title(const Json& data) {
    const auto titles = _flexible_str_list(_normalise_generation_data(data), "youtube_titles");
    return titles.empty() ? std::string("<none>") : titles.front();
}

TEST(ReadAnswer, RealisticModelAnswers) {
    struct Case {
        const char* name;
        std::string raw;
        const char* title;  // first title after unwrapping
    };
    const std::string answer = kAnswer;
    // Also carries all seven keys, so it ties with the first answer. Between complete answers the
    // later one wins, unlike the partial matches in CandidateChoice, where the earliest wins.
    const std::string later =
        R"({"youtube_titles":["Second complete answer wins"],"youtube_description":"d",)"
        R"("shorts_hooks":[],"hashtags":[],"chapters":[],"ctas":[],"shorts_ideas":[]})";
    // What the runner shows when its echo marker is missing: the prompt with its JSON examples,
    // then the answer.
    const std::string echoed =
        "- \"chapters\": exactly 5 objects {\"time\":\"HH:MM:SS\",\"label\":\"specific transcript "
        "topic\"}; first at 00:00:00\n- \"shorts_ideas\": Each object must contain exactly "
        "{\"start\":\"HH:MM:SS\",\"end\":\"HH:MM:SS\",\"hook\":\"...\",\"why_it_works\":\"...\","
        "\"caption\":\"...\",\"on_screen_text\":\"...\",\"best_platforms\":[\"TikTok\"],"
        "\"confidence\":8}.\n<<<TRANSCRIPT_0f>>>\n[{\"start\":\"00:00:01\",\"end\":\"00:00:04\","
        "\"speaker\":\"\",\"text\":\"hi\"}]\n<<<END_TRANSCRIPT_0f>>>\nJSON:\n" +
        answer;
    // Several cases contain decoy objects that must lose to the full answer: the draft in the
    // reasoning block has one expected key, and the chapter example in the echoed prompt has none.
    const Case cases[] = {
        {"clean JSON", answer, "Knife skills that save ten minutes"},
        {"JSON in a code fence", "```json\n" + answer + "\n```",
         "Knife skills that save ten minutes"},
        {"reasoning block first",
         "<think>\nMaybe {\"youtube_titles\":[\"draft\"]} works?\n</think>\n\n" + answer,
         "Knife skills that save ten minutes"},
        {"prompt echoed with its examples", echoed, "Knife skills that save ten minutes"},
        {"two complete answers", answer + "\n\nRevised:\n" + later, "Second complete answer wins"},
        {"wrapped under output", R"({"output":)" + answer + "}",
         "Knife skills that save ten minutes"},
        // "outputs" is no wrapper, but the inner object carries exactly the expected keys.
        {"wrapped under outputs", R"({"outputs":)" + answer + "}",
         "Knife skills that save ten minutes"},
        {"aliased keys", R"({"titles":["Alias title"],"description":"d","hooks":["h"]})",
         "Alias title"},
        {"platform section", R"({"youtube":{"titles":["Section title"],"chapters":[]}})",
         "Section title"},
        {"title list given as text", R"({"youtube_titles":"- Line one\n* Line two","ctas":7})",
         "Line one"},
        {"Markdown only", "## YouTube Titles\n1. Markdown title\n## Hashtags\n#knife #skills",
         "Markdown title"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_title(read_answer(c.raw, kDefaultKeys)), c.title) << c.name;
    }
}

// The cut-off JSON has an opening brace but still ends in the Markdown message, because that is
// the last reading tried. Callers of read_answer therefore see one message for all of these
// inputs.
TEST(ReadAnswer, UnusableAnswersFailWithTheMarkdownMessage) {
    for (const char* raw :
         {"", "   \n\t", "<think>only thoughts</think>", "I cannot help with that.",
          "{\"youtube_titles\": [\"cut off", "## Unrelated heading\nsome text"}) {
        try {
            read_answer(raw, kDefaultKeys);
            // Reached just when no exception was thrown. An exception of another type passes the
            // catch below and fails the test as well.
            ADD_FAILURE() << "accepted: " << raw;
        } catch (const GenerationParseError& error) {
            EXPECT_STREQ(error.what(),
                         "Local generation returned neither usable JSON nor Markdown.")
                << raw;
        }
    }
}

TEST(ExtractJson, CandidateChoice) {
    // Truncated answer: the only complete object is a chapter nested inside it; it shares no key
    // with the expected set but is still the best candidate (grounding repairs the rest).
    const Json truncated = extract_json(
        R"({"youtube_titles":["A"],"chapters":[{"time":"00:00:00","label":"Intro"},{"time":"00:0)",
        kDefaultKeys);
    EXPECT_EQ(truncated, Json::parse(R"({"time":"00:00:00","label":"Intro"})"));

    // Most shared keys wins; the earliest on ties.
    const Json partial = extract_json(
        R"(a {"hashtags":[],"x":1} b {"hashtags":[],"ctas":["first"]} c {"ctas":["second"],"hashtags":[]})",
        KeySet{"hashtags", "ctas", "chapters"});
    // The first object shares one key with the set, the second and third share two each, so the
    // second is taken. The unexpected "x" earns nothing, and key order inside an object does not
    // matter.
    EXPECT_EQ(partial["ctas"][0], "first");

    // Without expected keys the first object found is the answer, nested or not.
    EXPECT_EQ(extract_json(R"(x {"a":{"b":1}} {"c":2})", std::nullopt),
              Json::parse(R"({"a":{"b":1}})"));
    // A repeated key keeps its last value.
    EXPECT_EQ(extract_json(R"({"a":1,"a":2})", std::nullopt)["a"], 2);
}

TEST(ExtractJson, FailureMessages) {
    struct Case {
        const char* raw;
        const char* message_start;
    };
    // Blank output, text without any object, and an object that does not parse each have their own
    // message. An array of numbers has no brace, so it counts as having no object. Just the start
    // is compared, which leaves room for parser detail after the colon.
    const Case cases[] = {
        {"", "Empty model output."},
        {"no braces at all", "No JSON object found in model output."},
        {"[1, 2, 3]", "No JSON object found in model output."},
        {"answer: {\"a\": tru", "Model output was not valid JSON: "},
    };
    for (const Case& c : cases) {
        try {
            extract_json(c.raw, kDefaultKeys);
            ADD_FAILURE() << "accepted: " << c.raw;
        } catch (const GenerationParseError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message_start))
                << c.raw << " -> " << error.what();
        }
    }
}

TEST(ExtractJson, AbsurdNestingIsAReadFailureNotACrash) {
    std::string deep;
    // Each round opens an object and an array, so this makes 4000 open levels and closes none.
    for (int i = 0; i < 2000; ++i) {
        deep += "{\"a\":[";
    }
    try {
        extract_json(deep, kDefaultKeys);
        ADD_FAILURE() << "accepted absurd nesting";
    } catch (const GenerationParseError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Model output was not valid JSON: "));
    }
    // Nesting that real answers use is read.
    std::string nested = "{\"a\":";
    for (int i = 0; i < 100; ++i) {
        nested += "[";
    }
    // The parentheses matter: with braces, 100 would be taken as a character and the string would
    // be two characters long instead of 100 closing brackets.
    nested += std::string(100, ']') + "}";
    EXPECT_TRUE(extract_json(nested, std::nullopt).contains("a"));
}

TEST(StripThinking, Table) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    // Tags match in any letter case and across lines, and what remains is trimmed, including the
    // no-break and ideographic spaces. An opening tag without a closing one removes nothing, so
    // JSON after it is still there to be read.
    const Case cases[] = {
        {"<think>plan</think>{\"a\":1}", "{\"a\":1}"},
        {"<THINK>\nline\nline\n</Think>\n answer \n", "answer"},
        {"a<think>1</think>b<think>2</think>c", "abc"},
        // the nearest closing tag ends the block
        {"<think>x<think>y</think>z</think>", "z</think>"},
        {"<think>never closed {\"a\":1}", "<think>never closed {\"a\":1}"},
        {"\u00a0 plain \u3000", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_thinking(c.raw), c.expected) << c.raw;
    }
}

TEST(MarkdownOutput, SectionsOfATypicalAnswer) {
    const std::string raw =
        "```markdown\n"
        "Here is your content.\n"
        "## YouTube Titles\n"
        "1. Knife skills for busy cooks\n"
        "2) The claw grip explained\n"
        "## YouTube Description\n"
        "First paragraph.\n"
        "\n"
        "Second paragraph.\n"
        "## Hashtags\n"
        "#knifeskills #cooking\n"
        "## Chapters\n"
        "00:00:00 - Intro\n"
        "0:05:00 \u2014 Dicing onions\n"
        "00:10:00 | Plating\n"
        "no time on this line\n"
        "## Call to action\n"
        "- Try the claw grip tonight\n"
        "#solo\n"
        "- dropped after a lone hashtag\n"
        "## Short Clip Candidates\n"
        "Lines before the first idea are ignored\n"
        "1. 00:01:00 - 00:01:45\n"
        "**Hook:** The onion trick\n"
        "Why it works: surprising result\n"
        "Best platforms: TikTok, YouTube Shorts\n"
        "Confidence: 8/10\n"
        "Mood: ignored label\n"
        "2. 00:12:00 to 00:12:40\n"
        "- Caption: Plating like a pro\n"
        "```";
    // Without an expected set, the result holds the sections that were found and no others, which
    // the last check of this test relies on.
    const Json result = parse_markdown_output(raw, std::nullopt);
    EXPECT_EQ(result["youtube_titles"],
              Json::parse(R"(["Knife skills for busy cooks","The claw grip explained"])"));
    EXPECT_EQ(result["youtube_description"], "First paragraph.\nSecond paragraph.");
    // "#solo" stands under the call to action but lands here: a line that is just a hashtag
    // switches the current section to hashtags. The bullet after it is no hashtag and is dropped,
    // so ctas keeps a single entry.
    EXPECT_EQ(result["hashtags"], Json::parse(R"(["#knifeskills","#cooking","#solo"])"));
    // A hyphen, a long dash and a bar all separate time from label. The time is kept as written,
    // so "0:05:00" is not padded, and a line without a time is skipped.
    EXPECT_EQ(result["chapters"], Json::parse(R"([{"time":"00:00:00","label":"Intro"},
        {"time":"0:05:00","label":"Dicing onions"},{"time":"00:10:00","label":"Plating"}])"));
    EXPECT_EQ(result["ctas"], Json::parse(R"(["Try the claw grip tonight"])"));
    // A line with a time range, joined by "-" or "to", starts a new idea, and labelled lines fill
    // it until the next range. Platforms and confidence stay plain text at this stage, and the
    // unknown "Mood" label adds no field.
    EXPECT_EQ(result["shorts_ideas"], Json::parse(R"([
        {"start":"00:01:00","end":"00:01:45","hook":"** The onion trick",
         "why_it_works":"surprising result","best_platforms":"TikTok, YouTube Shorts",
         "confidence":"8/10"},
        {"start":"00:12:00","end":"00:12:40","caption":"Plating like a pro"}])"));
    EXPECT_FALSE(result.contains("tiktok_captions"));
}

TEST(MarkdownOutput, OnlyExpectedKeysAndFailureWhenNothingUsable) {
    const std::string raw = "## YouTube Titles\n- A title\n## Call to action\n- Act now";
    // With a set given, each expected key is present: hashtags has no section and becomes an empty
    // list, while the titles were not asked for and are left out.
    const Json only_ctas = parse_markdown_output(raw, KeySet{"hashtags", "ctas"});
    EXPECT_EQ(only_ctas, Json::parse(R"({"hashtags":[],"ctas":["Act now"]})"));

    // When no expected key gets content, the call throws instead of returning an object of empty
    // lists.
    EXPECT_THROW(parse_markdown_output("## YouTube Titles\n- A title", KeySet{"ctas", "hashtags"}),
                 GenerationParseError);
    // Invalid UTF-8 from a damaged answer is repaired, never passed on.
    const Json repaired = parse_markdown_output("## CTA\n- caf\xC3", std::nullopt);
    // The byte C3 opens a two-byte character whose second byte is absent, so it becomes one
    // replacement character.
    EXPECT_EQ(repaired["ctas"][0], "caf\uFFFD");
}

TEST(NormaliseGenerationData, WrappersAliasesAndSections) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Input that is not an object gives an empty one. "output" is preferred over "result" whatever
    // their order, and a wrapper that holds text is passed over for the next. Section values are
    // copied to the flat keys unchanged, so the caption "one" stays a string, and a section that
    // is not an object is ignored.
    const Case cases[] = {
        {R"([1,2])", R"({})"},
        {R"({"result":{"ctas":["r"]},"output":{"ctas":["o"]}})", R"({"ctas":["o"]})"},
        {R"({"output":"text","content":{"ctas":["c"]}})", R"({"ctas":["c"]})"},
        // an alias never overwrites the real key; the alias key itself stays
        {R"({"titles":["alias"],"youtube_titles":["real"]})",
         R"({"titles":["alias"],"youtube_titles":["real"]})"},
        {R"({"short_candidates":[1],"short_clip_candidates":[2]})",
         R"({"short_candidates":[1],"short_clip_candidates":[2],"shorts_ideas":[1]})"},
        {R"({"tiktok":{"caption":"one","hooks":["h"]},"instagram":{"captions":["i"]}})",
         R"({"tiktok":{"caption":"one","hooks":["h"]},"instagram":{"captions":["i"]},
             "tiktok_captions":"one","shorts_hooks":["h"],"instagram_captions":["i"]})"},
        {R"({"youtube":["not","an","object"]})", R"({"youtube":["not","an","object"]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_normalise_generation_data(Json::parse(c.input)), Json::parse(c.expected))
            << c.input;
    }
}

TEST(FlexibleStrList, Table) {
    struct Case {
        const char* data;
        std::size_t maximum;
        std::size_t max_length;
        std::vector<std::string> expected;
    };
    std::string twenty_blanks = R"({"k":[)";
    for (int i = 0; i < 20; ++i) {
        twenty_blanks += R"(" ",)";
    }
    // The valid entry is the 21st. With a maximum of 20 the expected list is empty, so the limit
    // counts entries looked at, blanks included, and not entries kept.
    twenty_blanks += R"("valid"]})";
    // The table keeps a pointer into twenty_blanks, so that string must not change from here on.
    // Entries that are not strings are skipped, not converted, and a null, an object, an absent
    // key or a root that is no object gives an empty list. In the emoji case a length of 3 keeps
    // 12 of the 16 bytes.
    const Case cases[] = {
        {R"({"k":"- a\n* b\n\n c"})", 20, 2200, {"a", "b", "c"}},
        {twenty_blanks.c_str(), 20, 2200, {}},
        {R"({"k":[" x ",3,null,"",["y"],"z"]})", 20, 2200, {"x", "z"}},
        {R"({"k":["a","b","c"]})", 2, 2200, {"a", "b"}},
        // cut counts code points: four emoji are four characters
        {"{\"k\":[\"\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5\"]}",
         20,
         3,
         {"\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5"}},
        {R"({"k":null})", 20, 2200, {}},
        {R"({"k":{"a":"b"}})", 20, 2200, {}},
        {R"({"other":["a"]})", 20, 2200, {}},
        {R"(["k"])", 20, 2200, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_flexible_str_list(Json::parse(c.data), "k", c.maximum, c.max_length), c.expected)
            << c.data;
    }
}

}  // namespace
}  // namespace clipwise::generation
