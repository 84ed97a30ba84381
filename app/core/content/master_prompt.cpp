/*
 * Builds one Markdown prompt for a chat model from a transcript and the content settings. The text
 * grows as a list of lines, block by block: context, numbered rules, optional thumbnail and extra
 * instructions, a fenced outline of the wanted answer, and the transcript or a place to paste it.
 * The outline takes its headings per platform from a template table, filtered by the wanted
 * outputs and filled with the counts. Joining the list at the end gives the result, so the order
 * of the appends is the order of the prompt.
 */
#include "core/content/master_prompt.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/base/timecode.h"

namespace clipwise::content {

namespace {

// A platform without an entry of its own gets the sections of "Other". The table must keep that
// entry, because the second search is dereferenced without a check for the end.
const PlatformSections& sections_of(std::string_view platform) {
    const auto& table = PLATFORM_SECTIONS;
    auto it = std::find_if(table.begin(), table.end(), [&](const PlatformSections& entry) {
        return entry.platform == platform;
    });
    if (it != table.end()) {
        return *it;
    }
    return *std::find_if(table.begin(), table.end(),
                         [](const PlatformSections& entry) { return entry.platform == "Other"; });
}

// The search resumes behind the inserted value, so a value that contains the marker is not
// replaced again and the loop ends. `marker` must not be empty, since an empty one is found at
// every position.
void replace_all(std::string& text, std::string_view marker, const std::string& value) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

// The null entries are filled in by build_master_prompt, which knows them by index (2 and 7).
// Adding, removing or moving a rule before them means changing those indexes as well; otherwise a
// null pointer would be assigned to a std::string, which is undefined.
const char* const kRules[] = {
    "Use ONLY information that is present in the transcript. Do not invent facts, names, numbers "
    "or events.",
    "If something is unclear or ambiguous in the transcript, explicitly mark it as \"(unclear)\" "
    "instead of guessing.",
    nullptr,  // the output language
    "Be viral and attention-grabbing, but never misleading or clickbait that the content does "
    "not deliver.",
    "Avoid generic, boring titles. Every title must promise a specific, concrete payoff from the "
    "video.",
    "Avoid lazy, overused hashtags. Prefer a mix of broad reach + specific niche tags grounded in "
    "the topic.",
    "Adapt the wording, length and format to each selected platform's culture and best "
    "practices.",
    nullptr,  // the chapter count
    "Chapter and clip timestamps must use HH:MM:SS and stay within the video duration.",
    "For short clips, identify the strongest emotional, controversial, surprising, funny, "
    "conflict-driven, opinionated or concise standalone moments; use only real transcript "
    "timestamps.",
    "Make every piece of output copy-paste ready for a real upload \u2014 no placeholders like "
    "[insert here].",
};

// The closing empty string becomes the blank line that parts this block from whatever follows.
const char* const kClipBlock[] = {
    "## Best Short Clip Candidates",
    "For each candidate use this exact structure:",
    "1. **HH:MM:SS - HH:MM:SS**",
    "   - Hook: <transcript-specific hook/title>",
    "   - Why it works: <emotion, surprise, conflict, humor, strong opinion, clarity or retention "
    "reason>",
    "   - Suggested caption: <platform-ready caption>",
    "   - On-screen text: <short readable overlay>",
    "   - Best platforms: <TikTok, Instagram Reels, YouTube Shorts as appropriate>",
    "   - Confidence: <1-10>/10",
    "",
};

}  // namespace

std::vector<std::string> _format_sections(std::string_view platform,
                                          const ContentSettings& settings) {
    // Podcast gets its chapter sections even when chapters are not among the wanted outputs.
    const bool chapters_wanted = settings.wants_output(YOUTUBE_CHAPTERS) || platform == "Podcast";
    const bool clips_wanted = settings.wants_output(SHORT_CLIP_CANDIDATES);
    std::vector<std::string> sections;
    for (std::string_view section : sections_of(platform).templates) {
        // Catches the YouTube name anywhere in the template as well as headings that merely begin
        // with "Chapters". The test runs on the raw template, before the counts are filled in.
        const bool is_chapters = section.find(YOUTUBE_CHAPTERS) != std::string_view::npos ||
                                 section.starts_with("Chapters");
        if (is_chapters && !chapters_wanted) {
            continue;
        }
        if (section.starts_with(SHORT_CLIP_CANDIDATES) && !clips_wanted) {
            continue;
        }
        std::string line(section);
        replace_all(line, "{titles}", std::to_string(settings.num_titles));
        replace_all(line, "{hashtags}", std::to_string(settings.num_hashtag_sets));
        replace_all(line, "{chapters}", std::to_string(settings.num_chapters));
        sections.push_back(std::move(line));
    }
    return sections;
}

// The result has to read well after "output in", as both the context block and rule 3 place it
// there. With "Same as source" and the transcript language "en" it is "the same language as the
// transcript (en)"; any other setting is passed on word for word.
std::string _resolve_language(const ContentSettings& settings, const Transcript& transcript) {
    if (settings.output_language == SAME_AS_SOURCE) {
        const std::string language =
            transcript.meta.language.empty() ? "auto-detected" : transcript.meta.language;
        return "the same language as the transcript (" + language + ")";
    }
    return settings.output_language;
}

std::string build_master_prompt(const Transcript& transcript, const ContentSettings& settings,
                                bool include_transcript) {
    // Settings read from a stored empty array have no platforms; without this default the outline
    // would hold no platform heading at all.
    const std::vector<std::string> platforms =
        settings.platforms.empty() ? std::vector<std::string>{"YouTube"} : settings.platforms;
    const std::string duration = timecode::format_timestamp(transcript.duration());
    const std::string language = _resolve_language(settings, transcript);
    const bool clips_wanted = settings.wants_output(SHORT_CLIP_CANDIDATES);

    std::vector<std::string> lines;
    lines.reserve(64 + transcript.segments.size());
    lines.emplace_back("You are an elite multi-platform content strategist and viral copywriter.");
    lines.emplace_back(
        "Analyse the FULL video transcript provided below and produce ready-to-use, "
        "platform-specific content. This prompt is written to work identically in ChatGPT, "
        "Claude and Gemini.");
    lines.emplace_back("");
    lines.emplace_back("## CONTEXT");
    lines.push_back("- Source: " + (transcript.meta.source.empty()
                                        ? std::string("user-provided media")
                                        : transcript.meta.source));
    lines.push_back("- Video duration: " + duration);
    lines.push_back("- Transcript language: " + (transcript.meta.language.empty()
                                                     ? std::string("auto-detected")
                                                     : transcript.meta.language));
    lines.push_back("- Target platforms: " + text::join(platforms, ", "));
    lines.push_back("- Output language: write ALL output in " + language + ".");
    lines.push_back("- Tone / style preset: " + settings.style + ".");
    lines.emplace_back("");

    lines.emplace_back("## STRICT RULES");
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        std::string rule;
        // `i` counts from 0 and the printed number from 1, so these two cases are rules 3 and 8.
        // Rule 8 is written whether or not chapters are wanted; its opening words make it
        // conditional.
        if (i == 2) {
            rule = "Write all output in " + language + ".";
        } else if (i == 7) {
            rule = "When chapters are requested, create EXACTLY " +
                   std::to_string(settings.num_chapters) +
                   " chapters and distribute them across the FULL video length (0:00 to " +
                   duration + "); never bunch them at the start.";
        } else {
            rule = kRules[i];
        }
        lines.push_back(std::to_string(i + 1) + ". " + rule);
    }
    lines.emplace_back("");

    // The same flag adds a matching heading to the outline further down, so the instruction and
    // the place for its answer appear together.
    if (settings.thumbnail_enabled) {
        lines.emplace_back("## THUMBNAIL / COVER");
        lines.push_back(
            "Also design a " + settings.thumbnail_format + " cover in a \"" +
            settings.thumbnail_style +
            "\" style, based on the strongest topic, the main emotional hook and the best title "
            "idea from this video. If you (the assistant) can generate images, output the actual "
            "thumbnail concept or image. If you cannot generate images, output a single "
            "detailed, production-ready image-generation prompt (subject, composition, facial "
            "expression/emotion, colours, text overlay, mood, lighting).");
        lines.emplace_back("");
    }

    // Trimming first means that instructions of nothing but white space add no heading.
    const std::string extra = text::trim(settings.extra_instructions);
    if (!extra.empty()) {
        lines.emplace_back("## ADDITIONAL INSTRUCTIONS");
        lines.push_back(extra);
        lines.emplace_back("");
    }

    lines.emplace_back("## REQUIRED OUTPUT FORMAT (Markdown)");
    lines.emplace_back(
        "Return the answer using exactly this structure, including ONLY the platforms listed "
        "above:");
    lines.emplace_back("");
    // Opens the fence around the outline. The optional clip and thumbnail blocks below have to be
    // added before it is closed to count as part of the required structure.
    lines.emplace_back("```markdown");
    lines.emplace_back("# Content Output");
    lines.emplace_back("");
    lines.emplace_back("## Short Content Summary");
    lines.emplace_back("<3-5 sentence summary of what the video actually delivers>");
    lines.emplace_back("");
    // Platforms keep the order of the settings, and one listed twice gets two headings.
    for (const auto& platform : platforms) {
        lines.push_back("## " + platform);
        for (const auto& section : _format_sections(platform, settings)) {
            lines.push_back("### " + section);
        }
        lines.emplace_back("");
    }
    // Added once after all platforms, on the same setting that lets _format_sections keep the clip
    // headings.
    if (clips_wanted) {
        lines.insert(lines.end(), std::begin(kClipBlock), std::end(kClipBlock));
    }
    if (settings.thumbnail_enabled) {
        lines.emplace_back("## Thumbnail / Cover Concept");
        lines.emplace_back(
            "<image, concept or detailed image-generation prompt as instructed above>");
        lines.emplace_back("");
    }
    lines.emplace_back("```");
    lines.emplace_back("");

    lines.emplace_back("## TRANSCRIPT");
    if (include_transcript) {
        lines.emplace_back(
            "Analyse everything below this line. This is your only source of truth.");
        lines.emplace_back("");
        lines.emplace_back("---");
        // The whole transcript is a single element here; its own line breaks pass through the join
        // untouched.
        lines.push_back(transcript.timestamped_text());
        lines.emplace_back("---");
    } else {
        lines.emplace_back("(Paste the full timestamped transcript here before sending.)");
    }
    // Empty elements turn into blank lines, and the prompt ends without a line break of its own.
    return text::join(lines, "\n");
}

}  // namespace clipwise::content
