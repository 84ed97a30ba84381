#pragma once

// The generated fields as the text of the result cards a user reads and edits, and that text
// read back into a record. List fields are one item per line; a chapter is "time | label"; a
// clip idea is "start | end | hook | why | caption | on-screen text | platforms | N/10". Inside
// a part, "\" and "|" are written "\\" and "\|"; a hand-typed line is read leniently (a backslash
// makes the next character literal, one at the very end stays; a clip idea of fewer than eight
// parts is "hook | caption").

#include <map>
#include <string>

#include "core/generation/output_records.h"

namespace clipwise::generation {

// The card text of the field named `key` (as in the answer: "youtube_titles", "chapters",
// "shorts_ideas", ...); empty for a key that names no card.
std::string card_text(const GeneratedOutputs& outputs, const std::string& key);

// The fields of the cards' texts, by key; keys not given stay empty. Provenance, identity and
// warnings are left at their defaults (see carry_provenance).
GeneratedOutputs read_cards(const std::map<std::string, std::string>& texts);

// Gives `edited`, read from cards, the provenance of the record it was edited from: the model,
// runner, settings, revisions, warnings and times of `base`. An edited record always asks for a
// human review.
void carry_provenance(GeneratedOutputs& edited, const GeneratedOutputs& base);

// The confidence a card gives: the first run of ASCII digits, clamped to 0..10; 0 without digits.
int card_confidence(const std::string& text);

}  // namespace clipwise::generation
