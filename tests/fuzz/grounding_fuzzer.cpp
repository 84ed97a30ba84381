// Feeds arbitrary model output through the answer readers and then through the grounding checks,
// with every platform and output selected and counts taken from the input. Any crash, sanitizer
// report, hang or runaway allocation is a defect; a GenerationParseError is the expected answer
// to an unusable answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/generation/answer_parsing.h"
#include "core/generation/generation_prompt.h"
#include "core/generation/grounding.h"

using clipwise::generation::GenerationParseError;

namespace {

// A ten-minute talk in 10-second segments with a few striking lines and a blank segment.
const clipwise::Transcript& talk() {
    static const clipwise::Transcript transcript = [] {
        clipwise::Transcript t;
        t.meta.duration = 600.0;
        t.meta.title = "Sourdough at home";
        const char* lines[] = {"Feed the sourdough starter every morning.",
                               "Why does the starter smell sour? It is hungry!",
                               "Fold the dough four times during bulk fermentation.",
                               "   ",
                               "Never cut warm bread, the crumb is still cooking!",
                               "Score the loaf with one confident slash."};
        for (int i = 0; i < 60; ++i) {
            t.segments.push_back({i * 10.0, i * 10.0 + 9.0, lines[i % 6], std::nullopt});
        }
        return t;
    }();
    return transcript;
}

clipwise::content::ContentSettings settings_for(std::string_view raw) {
    clipwise::content::ContentSettings settings;
    settings.platforms = {"YouTube", "TikTok", "Instagram"};
    settings.thumbnail_enabled = true;
    const unsigned seed = raw.empty() ? 0U : static_cast<unsigned char>(raw.front());
    settings.num_chapters = static_cast<int>(seed % 16);
    settings.num_titles = static_cast<int>(seed % 7);
    settings.num_hashtag_sets = static_cast<int>(seed % 31);
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes), size);
    const clipwise::content::ContentSettings settings = settings_for(raw);
    try {
        const auto answer = clipwise::generation::read_answer(
            raw, clipwise::generation::expected_output_keys(settings));
        (void)clipwise::generation::_coerce(answer, talk(), settings);
    } catch (const GenerationParseError&) {
    }
    return 0;
}
