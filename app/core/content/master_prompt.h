#pragma once

// The master prompt: one deterministic Markdown-structured prompt that the user copies into an
// outside chat assistant. It asks for platform-specific content in a fixed structure, states
// strict rules, and carries the timestamped transcript (or a marker where the user pastes it).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/transcript.h"
#include "core/content/content_settings.h"

namespace clipwise::content {

// For each platform, its output sections in order; {titles}, {hashtags} and {chapters} stand
// for `num_titles`, `num_hashtag_sets` and `num_chapters`.
struct PlatformSections {
    std::string_view platform;
    std::vector<std::string_view> templates;
};
inline const std::vector<PlatformSections> PLATFORM_SECTIONS = {
    {"YouTube",
     {"Viral Title Options ({titles} distinct options)",
      "Description (SEO-aware, includes a natural call to action)",
      "Hashtags ({hashtags} distinct individual hashtags)",
      "YouTube Chapters (exactly {chapters} chapters, with timestamps, spread across the whole "
      "video)",
      "Short Clip Candidates (strongest hook moments with start-end timestamps and a reason)"}},
    {"TikTok",
     {"Caption Options ({titles} options, punchy, hook in first line)",
      "Hashtags ({hashtags} distinct individual hashtags, mix broad + niche)",
      "Short Clip Candidates (vertical-friendly moments with timestamps and hook line)"}},
    {"Instagram",
     {"Caption Options ({titles} options for Reels/Feed)",
      "Hashtags ({hashtags} distinct individual hashtags)",
      "Short Clip Candidates (Reels-ready moments with timestamps)"}},
    {"X",
     {"Post Options ({titles} options, under 280 characters each)",
      "Thread Outline (3-6 tweets summarising the key points)",
      "Hashtags ({hashtags} distinct individual hashtags, lean and relevant)"}},
    {"Facebook",
     {"Post Options ({titles} options)", "Description (community-friendly, encourages comments)",
      "Hashtags ({hashtags} distinct individual hashtags)"}},
    {"Podcast",
     {"Episode Title Options ({titles} options)", "Episode Description",
      "Shownotes (structured bullet summary)",
      "Chapters (exactly {chapters} chapters with timestamps)",
      "Highlight Quotes (3-5 strong verbatim quotes with timestamps)"}},
    {"Other",
     {"Summary tailored to a general audience", "Title Options ({titles} options)",
      "Hashtags ({hashtags} distinct individual hashtags)"}},
};

// The section headings the master prompt asks for on one platform. An unknown platform uses
// the sections of "Other"; chapter sections need "YouTube Chapters" among the output types
// (Podcast keeps its chapters); clip sections need "Short Clip Candidates".
std::vector<std::string> _format_sections(std::string_view platform,
                                          const ContentSettings& settings);

// "German", or for "Same as source" the phrase naming the transcript's language.
std::string _resolve_language(const ContentSettings& settings, const Transcript& transcript);

// The whole prompt, lines joined by LF, without a final LF. Cannot fail.
std::string build_master_prompt(const Transcript& transcript, const ContentSettings& settings,
                                bool include_transcript = true);

}  // namespace clipwise::content
