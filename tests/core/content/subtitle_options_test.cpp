#include "core/content/subtitle_options.h"

#include <gtest/gtest.h>

#include <string>

#include "core/content/exporters.h"
#include "core/content/readable_subtitles.h"

namespace clipwise::content {
namespace {

Transcript labelled_talk() {
    Transcript t;
    t.segments = {{0.0, 2.0, "Hello there.", std::string("Speaker 1")},
                  {2.0, 9.5,
                   "A far longer answer that goes on well past what one line of a subtitle "
                   "holds, and then some more.",
                   std::string("Speaker 2")},
                  {9.5, 11.0, "Unlabelled line.", std::nullopt}};
    return t;
}

TEST(SubtitleOptions, DefaultsExportAsBefore) {
    const Transcript t = labelled_talk();
    const SubtitleOptions defaults;
    for (const auto& format : EXPORTERS) {
        EXPECT_EQ(export_with_options(format.name, t, defaults), export_as(format.name, t))
            << format.name;
    }
    SubtitleOptions readable;
    readable.readable = true;
    EXPECT_EQ(export_with_options("SRT", t, readable), export_srt_readable(t));
    EXPECT_EQ(export_with_options("VTT", t, readable), export_vtt_readable(t));
    EXPECT_NO_THROW(check_subtitle_options(defaults));
}

TEST(SubtitleOptions, SpeakerLabelsOffLeaveEveryCueBareAndOtherFormatsAlone) {
    const Transcript t = labelled_talk();
    for (const bool readable : {false, true}) {
        SubtitleOptions options;
        options.readable = readable;
        options.cues.speaker_labels = false;
        const std::string srt = export_with_options("SRT", t, options);
        const std::string vtt = export_with_options("VTT", t, options);
        EXPECT_EQ(srt.find("Speaker"), std::string::npos) << srt;
        EXPECT_EQ(vtt.find("<v "), std::string::npos) << vtt;
        EXPECT_NE(srt.find("Hello there."), std::string::npos);
        // The labels never reach other formats through these options, nor leave them.
        EXPECT_EQ(export_with_options("TXT", t, options), export_txt(t));
        if (readable) {
            // Without the label's room, the longer answer needs fewer or equal cues.
            SubtitleOptions labelled = options;
            labelled.cues.speaker_labels = true;
            const auto count = [](const std::string& text) {
                std::size_t cues = 0;
                for (std::size_t at = 0; (at = text.find(" --> ", at)) != std::string::npos; ++at) {
                    ++cues;
                }
                return cues;
            };
            EXPECT_LE(count(srt), count(export_with_options("SRT", t, labelled)));
        }
    }
}

TEST(SubtitleOptions, StoredFormReadsBackAndRepairsWhatItCannotUse) {
    SubtitleOptions chosen;
    chosen.readable = true;
    chosen.cues.speaker_labels = false;
    chosen.cues.max_line_chars = 32;
    chosen.cues.max_lines = 3;
    chosen.cues.min_cue_seconds = 1.25;
    chosen.cues.max_cue_seconds = 6.5;
    const SubtitleOptions back = subtitle_options_from_json(subtitle_options_to_json(chosen));
    EXPECT_EQ(subtitle_options_to_json(back), subtitle_options_to_json(chosen));

    const SubtitleOptions defaults;
    struct Case {
        const char* stored;
        std::size_t line_chars;
        std::size_t lines;
        double shortest;
        double longest;
    };
    const Case cases[] = {
        {"[]", 42, 2, defaults.cues.min_cue_seconds, 7.0},
        {R"({"line_chars": "wide", "lines": true})", 42, 2, defaults.cues.min_cue_seconds, 7.0},
        {R"({"line_chars": 3, "lines": 40})", MIN_LINE_CHARS, MAX_CUE_LINES,
         defaults.cues.min_cue_seconds, 7.0},
        {R"({"line_chars": 37.6, "max_cue_seconds": 1000})", 38, 2, defaults.cues.min_cue_seconds,
         MAX_CUE_SECONDS_HIGHEST},
        // A shortest cue beyond the longest is brought down to it.
        {R"({"min_cue_seconds": 9, "max_cue_seconds": 4})", 42, 2, 4.0, 4.0},
        {R"({"min_cue_seconds": -1})", 42, 2, MIN_CUE_SECONDS_LOWEST, 7.0},
    };
    for (const Case& example : cases) {
        const SubtitleOptions read = subtitle_options_from_json(*json::parse(example.stored));
        EXPECT_EQ(read.cues.max_line_chars, example.line_chars) << example.stored;
        EXPECT_EQ(read.cues.max_lines, example.lines) << example.stored;
        EXPECT_DOUBLE_EQ(read.cues.min_cue_seconds, example.shortest) << example.stored;
        EXPECT_DOUBLE_EQ(read.cues.max_cue_seconds, example.longest) << example.stored;
        EXPECT_NO_THROW(check_subtitle_options(read)) << example.stored;
    }
}

}  // namespace
}  // namespace clipwise::content
