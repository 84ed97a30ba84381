#pragma once

// Reading the local model's free-text answer: reasoning blocks removed, the answer object found
// even when the runner or the model echoed parts of the prompt (with its JSON examples), headed
// Markdown read when there is no JSON at all, common wrappers and aliased keys resolved, and a
// tolerant reader for lists of text. Nothing here runs the model or judges the content.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/json_io.h"

namespace clipwise::generation {

// Every problem with the model's answer or with grounding it in the transcript.
class GenerationParseError : public Error {
public:
    using Error::Error;
};

using KeySet = std::set<std::string>;

// The output keys in answer order.
inline constexpr std::string_view JSON_KEYS[] = {"youtube_titles",     "youtube_description",
                                                 "shorts_hooks",       "tiktok_captions",
                                                 "instagram_captions", "hashtags",
                                                 "chapters",           "ctas",
                                                 "shorts_ideas",       "thumbnail_prompt"};

// The text without "<think>...</think>" spans (any letter case, across lines), trimmed. An
// opening tag without its closing tag stays.
std::string strip_thinking(std::string_view raw);

// The answer object. Every "{" starts a read of one JSON value (text after it is ignored); every
// object read is a candidate. With expected keys: the last candidate with exactly that key set,
// else the one sharing most keys (earliest on ties). Without: the first candidate.
// Throws GenerationParseError when the text is empty or holds no object.
json::Json extract_json(std::string_view raw, const std::optional<KeySet>& expected_keys);

// The answer as one generation attempt reads it: reasoning removed, then the answer object
// (`extract_json`), or, when there is none, the Markdown sections (`parse_markdown_output`).
// Throws GenerationParseError when neither yields anything.
json::Json read_answer(std::string_view raw, const KeySet& expected_keys);
// The same for text whose reasoning blocks are already removed.
json::Json parse_answer(std::string_view answer, const KeySet& expected_keys);

// A field map read from headed Markdown (sections for titles, captions, hashtags, chapters,
// clip ideas, ...), only for the expected keys (all output keys when absent). Throws
// GenerationParseError when nothing usable is found.
json::Json parse_markdown_output(std::string_view raw, const std::optional<KeySet>& expected_keys);

// The answer with a wrapper object ("output", "result", "results", "content") removed, aliased
// keys copied to their output keys, and platform sections ("youtube", "tiktok", "instagram")
// flattened. A value that is not an object gives an empty object.
json::Json _normalise_generation_data(const json::Json& data);

// A list of text read tolerantly: a text is split into lines (bullets removed); only the first
// `maximum` elements are looked at; blank and non-text elements are dropped; each item is trimmed
// and cut to `max_length` code points.
std::vector<std::string> _flexible_str_list(const json::Json& data, std::string_view key,
                                            std::size_t maximum = 20,
                                            std::size_t max_length = 2200);

}  // namespace clipwise::generation
