/*
 * Turns a half-written JSON answer into fields that can be shown. complete_answer_fields scans the
 * text once, byte by byte, and hands each finished member to the JSON parser;
 * preview_answer_fields normalises such fields and reads them into a record. Neither keeps state
 * between calls, so a longer partial text is scanned again from its start.
 */
#include "core/generation/streamed_answer.h"

#include <algorithm>
#include <string>

#include "core/generation/answer_parsing.h"

namespace clipwise::generation {

json::Json complete_answer_fields(std::string_view partial) {
    json::Json fields = json::Json::object();
    const std::size_t open = partial.find('{');
    if (open == std::string_view::npos) {
        return fields;
    }
    // One member is the text between two commas (or the braces) at the object's own level.
    auto take = [&](std::size_t from, std::size_t to) {
        // Braces around the slice make it an object of its own. A slice that does not parse is
        // skipped, and later members are still read.
        const auto member = json::parse("{" + std::string(partial.substr(from, to - from)) + "}");
        if (member && member->is_object()) {
            for (const auto& [key, value] : member->items()) {
                fields[key] = value;
            }
        }
    };
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t member_start = open + 1;
    for (std::size_t i = open; i < partial.size(); ++i) {
        const char c = partial[i];
        // Braces, brackets and commas inside a string are text and must not move the depth or end
        // a member.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                take(member_start, i);
                break;
            }
        } else if (c == ',' && depth == 1) {
            // Only a comma or the closing brace proves a value finished: in {"a": 12, "b": [3 the
            // member a is taken, while b waits for its array to close.
            take(member_start, i);
            member_start = i + 1;
        }
    }
    return fields;
}

AnswerPreview preview_answer_fields(const json::Json& fields) {
    const json::Json data = _normalise_generation_data(fields);
    AnswerPreview preview;
    preview.outputs = GeneratedOutputs::from_dict(data);
    for (const auto& [key, value] : data.items()) {
        (void)value;
        if (std::find(std::begin(JSON_KEYS), std::end(JSON_KEYS), key) != std::end(JSON_KEYS)) {
            preview.keys.insert(key);
        }
    }
    return preview;
}

}  // namespace clipwise::generation
