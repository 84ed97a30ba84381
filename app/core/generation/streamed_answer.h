#pragma once

// The answer object while the runner is still writing it. With the answer grammar the model
// writes one JSON object, field after field; each field whose value is complete can be shown
// before the answer ends, and is what a stopped run keeps.

#include <set>
#include <string>
#include <string_view>

#include "core/base/json_io.h"
#include "core/generation/output_records.h"

namespace clipwise::generation {

// The members of the first JSON object in `partial` whose values are complete (a later member
// has begun, or the object has closed), in the order written. Text before the object is
// skipped; an empty object when no member is complete yet or there is no object.
json::Json complete_answer_fields(std::string_view partial);

// Complete fields as they can be shown before the answer is checked: read into a record the way
// a stored one is read (aliases and wrappers resolved), with the output keys they filled.
struct AnswerPreview {
    GeneratedOutputs outputs;
    std::set<std::string> keys;
};
AnswerPreview preview_answer_fields(const json::Json& fields);

}  // namespace clipwise::generation
