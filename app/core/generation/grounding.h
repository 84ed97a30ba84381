#pragma once

// The checks that make a model's answer fit to show: every field coerced against the content
// settings and the transcript (titles trimmed and reviewed, hashtags kept only when grounded in
// transcript words and filled up from them, chapters replaced or realigned across the whole
// video, short-clip ideas grounded, the thumbnail prompt completed), and the generic-output
// flag. Every replacement or realignment is reported as a warning; an answer that leaves
// nothing usable is a GenerationParseError.

#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/generation/answer_parsing.h"
#include "core/generation/output_records.h"

namespace clipwise::generation {

// The ten content fields of a generation, held in the record they end up in; the checks fill
// only those (fields the settings do not call for stay empty, except hashtags and calls to
// action, which every generation has) and `assemble` adds the rest.
using OutputFields = GeneratedOutputs;

struct CoercedAnswer {
    OutputFields fields;
    std::vector<std::string> warnings;  // in the order the checks raised them
};

// The answer object (as read by `parse_answer`) checked field by field. Throws
// GenerationParseError when chapters cannot be repaired, the thumbnail prompt is too long, or
// no primary content for the selected platforms is left.
CoercedAnswer _coerce(const json::Json& data, const Transcript& transcript,
                      const content::ContentSettings& settings);

// The expected keys, sorted, whose field is blank or empty.
std::vector<std::string> _empty_expected_fields(const OutputFields& fields, const KeySet& expected);

// The hashtags a video platform accepts in one item of a model's hashtag list: "#" and lower-cased
// letters, digits and underscores only. White space, hyphens and apostrophes inside a hashtag
// are dropped so that its words join ("#Cooking Tips" gives "#cookingtips"); any other character
// ends a hashtag there, and what follows starts the next ("#shop.com/sourdough-bread,spd" gives
// "#shop", "#com", "#sourdoughbread", "#spd"). Hashtags longer than 60 characters are dropped.
std::vector<std::string> _platform_hashtags(std::string_view item);

// Hashtag candidates made from the transcript: frequent words, then neighbouring word pairs and
// triples glued together, then ten fallback tags. Deterministic.
std::vector<std::string> _grounded_hashtags(const Transcript& transcript);

// `count` chapters at whole seconds i * D / count, labelled from the transcript around each
// time (from the model's labels when there is no speech). Throws GenerationParseError when the
// video has fewer whole seconds than count - 1.
std::vector<Chapter> _grounded_chapters(const Transcript& transcript, int count,
                                        const std::vector<Chapter>& model_chapters);

// Chapters that a video platform accepts, made from valid ones (first at 00:00:00, rising): a
// chapter that starts inside a silence of at least LONG_SILENCE_SECONDS moves to where speech
// resumes, chapters closer than MIN_CHAPTER_GAP_SECONDS to the one before are dropped (a dropped
// last chapter replaces the one before it, so the end of the video stays covered), and a label
// already used is replaced by one from the transcript after that chapter's time, or, when that
// is taken too, given the chapter's time. Returns the chapters unchanged when they already fit.
inline constexpr double LONG_SILENCE_SECONDS = 5.0;
inline constexpr long long MIN_CHAPTER_GAP_SECONDS = 10;
std::vector<Chapter> _platform_chapters(const std::vector<Chapter>& chapters,
                                        const Transcript& transcript);

// The thumbnail prompt with the format, the transcript topics and each missing production detail
// (composition, expression, background, lighting, palette, overlay, camera, negative
// constraints) added; a full prompt of at least 90 words that names the key details is kept.
std::string _enhance_thumbnail_prompt(std::string_view prompt, const Transcript& transcript,
                                      std::string_view title,
                                      const content::ContentSettings& settings);

// One review warning when the output looks generic (stock phrases, too short, few transcript
// words, identical platform copies, a selected platform left empty), else none. Never changes
// the output.
std::vector<std::string> detect_generic_output(const OutputFields& fields,
                                               const Transcript& transcript,
                                               const content::ContentSettings& settings);

}  // namespace clipwise::generation
