// Feeds arbitrary model output through the answer readers. Any crash, sanitizer report, hang or
// runaway allocation is a defect; a GenerationParseError is the expected answer to garbage.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/generation/answer_parsing.h"

using clipwise::generation::GenerationParseError;
using clipwise::generation::JSON_KEYS;
using clipwise::generation::KeySet;

namespace {

const KeySet& default_keys() {
    static const KeySet keys = {"chapters",           "ctas",         "hashtags",
                                "shorts_hooks",       "shorts_ideas", "youtube_titles",
                                "youtube_description"};
    return keys;
}

void read_fields(const clipwise::json::Json& answer) {
    const auto data = clipwise::generation::_normalise_generation_data(answer);
    for (std::string_view key : JSON_KEYS) {
        (void)clipwise::generation::_flexible_str_list(data, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes), size);
    try {
        read_fields(clipwise::generation::read_answer(raw, default_keys()));
    } catch (const GenerationParseError&) {
    }
    try {
        read_fields(clipwise::generation::extract_json(raw, std::nullopt));
    } catch (const GenerationParseError&) {
    }
    try {
        read_fields(clipwise::generation::parse_markdown_output(raw, std::nullopt));
    } catch (const GenerationParseError&) {
    }
    return 0;
}
