/*
 * Checks build_master_prompt by comparing whole prompts byte for byte with fixture files, and
 * _format_sections by comparing section lists written out in the test. Each fixture test fills a
 * ContentSettings, passes it on with the sample interview or an empty Transcript, and expects
 * exactly the text that expected_prompt reads back. Any change to prompt wording, spacing or
 * section order therefore needs the matching fixture changed with it.
 */
#include "core/content/master_prompt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/json_io.h"

namespace clipwise::content {
namespace {

// Expected prompts are kept as files holding the text plus one final line feed.
std::string expected_prompt(const std::string& name) {
    const auto path = std::filesystem::path(CLIPWISE_TEST_SOURCE_DIR) / "tests" / "fixtures" /
                      "master_prompt" / (name + ".txt");
    auto text = json::read_text_file(path);
    // The emptiness check must come before back(), which is undefined on an empty string. A
    // fixture saved without its final line feed is reported here, because pop_back would otherwise
    // cut off a real character.
    if (!text || text->empty() || text->back() != '\n') {
        ADD_FAILURE() << "unreadable fixture " << path;
        return {};
    }
    text->pop_back();
    return *text;
}

// The sample mixes non-ASCII text, quotes, padded text, a segment with neither text nor speaker,
// and times past one hour (3725.5 s is 1 h 2 min 5.5 s).
Transcript interview() {
    Transcript t;
    t.meta.source = "/home/ana/Videos/Interview – Grüße.mp4";
    t.meta.language = "German";
    t.meta.duration = 3725.5;
    t.segments = {
        {0.0, 4.2, " Willkommen zurück! ", std::string("Speaker 1")},
        {4.2, 9.9, "Heute: 3 Tipps, \"ehrlich\".", std::string("Speaker 2")},
        {3600.0, 3725.5, "", std::nullopt},
    };
    return t;
}

TEST(MasterPrompt, DefaultSettings) {
    EXPECT_EQ(build_master_prompt(interview(), ContentSettings{}), expected_prompt("default"));
}

TEST(MasterPrompt, PodcastKeepsChaptersWhenYouTubeChaptersAreOff) {
    ContentSettings settings;
    settings.platforms = {"YouTube", "Podcast"};
    // "YouTube Chapters" is left out on purpose, while num_chapters is still set for the podcast.
    settings.output_types = {"Short Clip Candidates"};
    settings.num_titles = 5;
    settings.num_chapters = 12;
    settings.num_hashtag_sets = 15;
    settings.output_language = "English";
    settings.style = "Informative";
    // U+3000 is a space outside ASCII, so the blank test must know more than the ASCII white
    // space.
    settings.extra_instructions = " \n\t\u3000";  // blank: no section
    EXPECT_EQ(build_master_prompt(interview(), settings),
              expected_prompt("podcast_without_youtube_chapters"));
}

TEST(MasterPrompt, UnknownPlatformWithoutClipsOnAnEmptyTranscript) {
    ContentSettings settings;
    settings.platforms = {"TikTok", "Threads"};
    settings.output_types = {};
    settings.style = "Aggressive / click-focused";
    EXPECT_EQ(build_master_prompt(Transcript{}, settings),
              expected_prompt("unknown_platform_no_clips_empty_transcript"));
}

TEST(MasterPrompt, ThumbnailAndExtraInstructionsWithoutTranscript) {
    ContentSettings settings;
    settings.platforms = {};  // falls back to YouTube
    settings.thumbnail_enabled = true;
    settings.thumbnail_format = "9:16 TikTok/Reels cover";
    settings.thumbnail_style = "Podcast Cover";
    settings.extra_instructions =
        "\n  Mention the sponsor once.\nKeep every title under 60 characters.  \n";
    EXPECT_EQ(build_master_prompt(interview(), settings, /*include_transcript=*/false),
              expected_prompt("thumbnail_extra_without_transcript"));
}

TEST(MasterPrompt, SectionsPerPlatform) {
    ContentSettings none;
    none.output_types = {};
    none.num_titles = 7;
    none.num_hashtag_sets = 20;
    none.num_chapters = 30;
    // Copying none keeps the counts equal, so the two settings differ in output_types alone.
    ContentSettings all = none;
    all.output_types = {"YouTube Chapters", "Short Clip Candidates"};

    EXPECT_EQ(
        _format_sections("YouTube", none),
        (std::vector<std::string>{"Viral Title Options (7 distinct options)",
                                  "Description (SEO-aware, includes a natural call to action)",
                                  "Hashtags (20 distinct individual hashtags)"}));
    EXPECT_EQ(_format_sections("Instagram", all).back(),
              "Short Clip Candidates (Reels-ready moments with timestamps)");
    // The fourth entry is the chapters section even though none selects no output types.
    EXPECT_EQ(_format_sections("Podcast", none)[3],
              "Chapters (exactly 30 chapters with timestamps)");
    // Both optional output types are selected, yet the list has neither chapters nor clips.
    EXPECT_EQ(_format_sections("X", all),
              (std::vector<std::string>{
                  "Post Options (7 options, under 280 characters each)",
                  "Thread Outline (3-6 tweets summarising the key points)",
                  "Hashtags (20 distinct individual hashtags, lean and relevant)"}));
    EXPECT_EQ(_format_sections("youtube", all), _format_sections("Other", all));
}

}  // namespace
}  // namespace clipwise::content
