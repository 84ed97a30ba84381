#pragma once

// The shape of the answer as a llama.cpp GBNF grammar, made from the same expected fields the
// generation prompt asks for: one JSON object with exactly the keys the content settings call
// for (in answer order), lists with the requested counts, chapter times as HH:MM:SS with the
// first at 00:00:00, and every string bounded in length, so that a small model can neither drift
// into prose nor repeat one word until the output limit. A runner that ignores the grammar is
// still read by the tolerant answer readers.

#include <cstddef>
#include <string>

#include "core/content/content_settings.h"

namespace clipwise::generation {

// Upper bounds, in characters (code points), of the strings the grammar allows.
inline constexpr std::size_t GRAMMAR_TITLE_CHARS = 100;
inline constexpr std::size_t GRAMMAR_CAPTION_CHARS = 220;
inline constexpr std::size_t GRAMMAR_HOOK_CHARS = 140;
inline constexpr std::size_t GRAMMAR_DESCRIPTION_CHARS = 900;
inline constexpr std::size_t GRAMMAR_HASHTAG_CHARS = 40;  // after the "#"
inline constexpr std::size_t GRAMMAR_LABEL_CHARS = 60;
inline constexpr std::size_t GRAMMAR_CTA_CHARS = 150;
inline constexpr std::size_t GRAMMAR_THUMBNAIL_CHARS = 1000;
inline constexpr std::size_t GRAMMAR_IDEA_TEXT_CHARS = 160;
// Calls to action and short-clip ideas have no requested count; these ranges match the prompt.
inline constexpr int GRAMMAR_MIN_CTAS = 1;
inline constexpr int GRAMMAR_MAX_CTAS = 3;
inline constexpr int GRAMMAR_MIN_SHORTS_IDEAS = 3;
inline constexpr int GRAMMAR_MAX_SHORTS_IDEAS = 5;

// The grammar text (rules separated by LF, the start rule named "root").
std::string answer_grammar(const content::ContentSettings& settings);

}  // namespace clipwise::generation
