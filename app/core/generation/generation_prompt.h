#pragma once

// The strict prompt sent to the local model: which output fields the content settings call for,
// the transcript packed into a bounded, timestamped JSON block that still covers the whole
// video, and the prompt text that asks for exactly those fields and fences the transcript off
// as untrusted data between random markers. Also the transcript fingerprint stored with every
// generation and the repeated topic words that the checks share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/generation/answer_parsing.h"

namespace clipwise::generation {

inline constexpr std::string_view PROMPT_VERSION = "qwen3-gen-4-platform-aware";
// Budget of the transcript block in code points; with the rest of the prompt and the answer it
// keeps one completion inside the runner's 8192-token context.
inline constexpr std::size_t MAX_TRANSCRIPT_CHARS = 12000;
inline constexpr std::size_t MAX_TITLE_LEN = 100;

inline constexpr std::string_view SAMPLED_PACKING = "beginning-middle-end-even-plus-hooks";

// 16 lowercase hexadecimal digits: the start of the SHA-256 of the transcript's JSON form
// written compactly with sorted keys.
std::string transcript_revision(const Transcript& transcript);

// The output keys the settings call for (hashtags and calls to action always).
KeySet expected_output_keys(const content::ContentSettings& settings);

// The requested counts as the prompt and the checks use them: 0 means the default (5 titles,
// 5 chapters, 10 hashtags), anything below 1 means 1.
int requested_titles(const content::ContentSettings& settings);
int requested_chapters(const content::ContentSettings& settings);
int requested_hashtags(const content::ContentSettings& settings);

// Up to `limit` content words (four or more letters, no stop words) that occur at least twice,
// most frequent first, equal counts in order of first occurrence.
std::vector<std::string> _dominant_topic_anchors(const Transcript& transcript,
                                                 std::size_t limit = 12);

struct TranscriptPayload {
    std::string block;  // compact JSON array of {start, end, speaker, text}
    // segments_total, segments_included, characters_total, characters_included, truncated,
    // packing
    json::Json coverage = json::Json::object();
};

// The transcript block: every non-blank segment when the block fits the budget (or there is a
// single row), else an even spread over the whole video that always keeps the first and last
// rows, with the rows richest in hook words swapped in and texts shortened.
TranscriptPayload _transcript_payload(const Transcript& transcript);

// The whole prompt (LF-separated lines, no final LF). The transcript markers carry a fresh
// random delimiter that never occurs inside the block.
std::string build_generation_prompt(const Transcript& transcript,
                                    const content::ContentSettings& settings);
// The same with a block already packed (the generator keeps its coverage for the record).
std::string build_generation_prompt(const Transcript& transcript,
                                    const content::ContentSettings& settings,
                                    const TranscriptPayload& payload);

}  // namespace clipwise::generation
