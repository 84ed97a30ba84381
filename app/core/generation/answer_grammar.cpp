/*
 * Assembles a GBNF grammar as text. answer_grammar takes the expected keys and counts from the
 * settings, writes one value rule per expected key, chains those rules into root in the order of
 * JSON_KEYS, and appends the shared rules they refer to. The helpers build only fragments, so a
 * rule name used in a fragment must match one of the lines added at the end.
 */
#include "core/generation/answer_grammar.h"

#include <map>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/generation/answer_parsing.h"
#include "core/generation/generation_prompt.h"

namespace clipwise::generation {

namespace {

// A quoted string of 1..max characters; JSON escapes count as one character each.
std::string bounded_string(std::size_t max_chars) {
    // Two layers of escaping meet here: for 100 the C++ literal yields "\"" char{1,100} "\"", in
    // which GBNF reads \" as a literal quote. The lower bound of 1 rules out an empty string.
    return "\"\\\"\" char{1," + std::to_string(max_chars) + "} \"\\\"\"";
}

// Exactly `min` to `max` items of `item`, comma separated, in brackets.
std::string list_of(const std::string& item, int min, int max) {
    // The first item is written out and the others follow as comma-item pairs, so both bounds drop
    // by one: 3 to 5 items give {2,4}, 1 to 3 give {0,2}. A single item gets no repetition, and a
    // minimum below 1 still demands one item.
    std::string rule = "\"[\" ws " + item;
    if (min > 1) {
        rule += " (\",\" ws " + item + "){" + std::to_string(min - 1) + "," +
                std::to_string(max - 1) + "}";
    } else if (max > 1) {
        rule += " (\",\" ws " + item + "){0," + std::to_string(max - 1) + "}";
    }
    return rule + " ws \"]\"";
}

std::string list_of(const std::string& item, int count) {
    return list_of(item, count, count);
}

// GBNF rule names take letters, digits and dashes but no underscores, so "youtube_titles" becomes
// "youtube-titles". The JSON key in the answer keeps its underscore.
std::string rule_name(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

}  // namespace

std::string answer_grammar(const content::ContentSettings& settings) {
    const KeySet expected = expected_output_keys(settings);
    const int titles = requested_titles(settings);
    const int chapters = requested_chapters(settings);
    const int hashtags = requested_hashtags(settings);

    const std::string chapter_object = "\"{\" ws \"\\\"time\\\"\" ws \":\" ws ";
    const std::string chapter_label = " ws \",\" ws \"\\\"label\\\"\" ws \":\" ws label ws \"}\"";
    // Every key that is both in JSON_KEYS and expected needs an entry here, because the at()
    // lookup below throws for one without.
    const std::map<std::string_view, std::string> values = {
        {"youtube_titles", list_of("title", titles)},
        {"youtube_description", bounded_string(GRAMMAR_DESCRIPTION_CHARS)},
        {"shorts_hooks", list_of("hook", titles)},
        {"tiktok_captions", list_of("caption", titles)},
        {"instagram_captions", list_of("caption", titles)},
        {"hashtags", list_of("hashtag", hashtags)},
        // The first chapter opens the video.
        {"chapters", "\"[\" ws first-chapter" +
                         (chapters > 1 ? " (\",\" ws chapter){" + std::to_string(chapters - 1) + "}"
                                       : std::string()) +
                         " ws \"]\""},
        {"ctas", list_of("cta", GRAMMAR_MIN_CTAS, GRAMMAR_MAX_CTAS)},
        {"shorts_ideas", list_of("idea", GRAMMAR_MIN_SHORTS_IDEAS, GRAMMAR_MAX_SHORTS_IDEAS)},
        {"thumbnail_prompt", bounded_string(GRAMMAR_THUMBNAIL_CHARS)},
    };

    std::vector<std::string> lines;
    std::string root = "root ::= \"{\" ws";
    bool first = true;
    for (std::string_view key : JSON_KEYS) {
        if (!expected.contains(std::string(key))) {
            continue;
        }
        // The comma goes in front of each key but the first one written, so skipped keys leave no
        // stray comma.
        root += std::string(first ? "" : " \",\" ws") + " \"\\\"" + std::string(key) +
                "\\\"\" ws \":\" ws " + rule_name(key) + "-value ws";
        lines.push_back(rule_name(key) + "-value ::= " + values.at(key));
        first = false;
    }
    root += " \"}\"";
    // The root rule is complete only after the loop, yet it is put in front of the value rules.
    lines.insert(lines.begin(), root);

    // Shared pieces; only the ones the values above use matter to the runner, the rest are
    // harmless.
    lines.push_back("title ::= " + bounded_string(GRAMMAR_TITLE_CHARS));
    lines.push_back("hook ::= " + bounded_string(GRAMMAR_HOOK_CHARS));
    lines.push_back("caption ::= " + bounded_string(GRAMMAR_CAPTION_CHARS));
    lines.push_back("cta ::= " + bounded_string(GRAMMAR_CTA_CHARS));
    lines.push_back("label ::= " + bounded_string(GRAMMAR_LABEL_CHARS));
    lines.push_back("idea-text ::= " + bounded_string(GRAMMAR_IDEA_TEXT_CHARS));
    // A hashtag is one word: no spaces, quotes, backslashes, control characters or another "#".
    lines.push_back("hashtag ::= \"\\\"#\" [^\"\\\\#\\x7F\\x00-\\x20]{1," +
                    std::to_string(GRAMMAR_HASHTAG_CHARS) + "} \"\\\"\"");
    lines.push_back("first-chapter ::= " + chapter_object + "\"\\\"00:00:00\\\"\"" + chapter_label);
    lines.push_back("chapter ::= " + chapter_object + "time" + chapter_label);
    // Hours run from 00 to 99, minutes and seconds from 00 to 59, with two digits each.
    lines.push_back("time ::= \"\\\"\" [0-9] [0-9] \":\" [0-5] [0-9] \":\" [0-5] [0-9] \"\\\"\"");
    // The keys of an idea come in this fixed order. The platform list holds one to three names,
    // and the confidence is a bare number from 1 to 10, not a string.
    lines.push_back(
        "idea ::= \"{\" ws \"\\\"start\\\"\" ws \":\" ws time ws \",\" ws \"\\\"end\\\"\" ws \":\" "
        "ws time ws \",\" ws \"\\\"hook\\\"\" ws \":\" ws idea-text ws \",\" ws "
        "\"\\\"why_it_works\\\"\" ws \":\" ws idea-text ws \",\" ws \"\\\"caption\\\"\" ws \":\" "
        "ws "
        "idea-text ws \",\" ws \"\\\"on_screen_text\\\"\" ws \":\" ws idea-text ws \",\" ws "
        "\"\\\"best_platforms\\\"\" ws \":\" ws \"[\" ws platform (\",\" ws platform){0,2} ws "
        "\"]\" ws \",\" ws \"\\\"confidence\\\"\" ws \":\" ws ([1-9] | \"10\") ws \"}\"");
    lines.push_back(
        "platform ::= \"\\\"TikTok\\\"\" | \"\\\"Instagram Reels\\\"\" | \"\\\"YouTube "
        "Shorts\\\"\"");
    // JSON string characters: no raw quote, backslash or control character; escapes allowed.
    lines.push_back(
        "char ::= [^\"\\\\\\x7F\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F]{4})");
    // Bounded whitespace: an unbounded run is another way for a small model to loop.
    lines.push_back("ws ::= ([ \\t\\n]{0,4})");
    return text::join(lines, "\n") + "\n";
}

}  // namespace clipwise::generation
