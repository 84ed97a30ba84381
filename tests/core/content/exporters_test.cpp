/*
 * Checks the text that the exporters make from a transcript. Exact comparisons with fixture files
 * and literal strings cover a varied sample, a transcript without segments and texts that could
 * break a format, such as blank lines, arrows and formula characters. A second group writes
 * exports to a temporary directory and reads them back with ffprobe or Python's json and csv
 * modules, so that an independent reader has to agree. sample() is the shared input behind the
 * fixture files and the read-back tests, so changing it means changing their expected values as
 * well.
 */
#include "core/content/exporters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "test_support/subtitle_cues.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::content {
namespace {

std::filesystem::path fixture(const std::string& name) {
    // Built from the source directory, so the tests do not depend on the directory they are
    // started in.
    return std::filesystem::path(CLIPWISE_TEST_SOURCE_DIR) / "tests" / "fixtures" / "exports" /
           name;
}

std::string read_fixture(const std::string& name) {
    auto text = json::read_text_file(fixture(name));
    // Records the failure and goes on. A missing fixture then counts as an empty text, and the
    // caller's comparison fails without touching an empty optional.
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or("");
}

// Speakers present, empty and absent; a quote, a comma and a line break in texts; non-ASCII;
// times above one and two hours; a time that rounds up to the next second; an exact
// millisecond tie; meta duration 0, so the last end is the duration.
Transcript sample() {
    Transcript t;
    t.meta.source = "/media/Folge 7, \"live\".mp4";
    t.meta.language = "German";
    t.meta.model = "small (cpu, int8)";
    t.meta.quality = "Balanced";
    t.meta.diarization = true;
    t.meta.title = "Folge 7: Ärger & Glück";
    t.meta.created = "2026-07-23T12:15:00";
    // The values are picked for their rounding. 7322.0625 has an exact binary form and is a true
    // tie at three decimals, expected as 7322.062. 61.2375 and 3661.2375 have none, and are
    // expected as 61.237 and 3661.238.
    t.segments = {
        {0.0, 2.5, "  Hallo, \"Welt\"!  ", std::string("Speaker 1")},
        {2.5, 59.9996, "Zeile eins\nZeile zwei", std::string("")},
        {61.2375, 3661.2375, "你好 🎬 — ok", std::string("Speaker 2")},
        {7322.0625, 7325.0, "Ende", std::nullopt},
    };
    return t;
}

// Passed for all formats in the byte-exact test, although the LLM-ready ones alone print it.
json::Json provenance() {
    return json::Json::parse(R"({
        "ai_generated": true, "ai_model": "Qwen3-4B", "ai_model_version": "",
        "generated_at": "2026-07-23T10:15:00+00:00", "device_mode": "cpu",
        "source_transcript_revision": "3", "human_review_required": true})");
}

TEST(Exporters, EveryFormatIsByteExact) {
    const std::pair<const char*, const char*> cases[] = {
        {"TXT", "sample.txt"},
        {"Markdown", "sample.md"},
        {"JSON", "sample.json"},
        {"SRT", "sample.srt"},
        {"VTT", "sample.vtt"},
        {"CSV", "sample.csv"},
        {"LLM-ready TXT", "sample.llm.txt"},
        {"LLM-ready JSON", "sample.llm.json"},
    };
    // Word timings change none of the eight formats.
    Transcript with_words = sample();
    with_words.segments[0].words =
        std::vector<Word>{{" Hallo,", 0.0, 1.0}, {" \"Welt\"!", 1.2, 2.4}};
    // A word list that is present but empty is tried beside the filled one above.
    with_words.segments[3].words = std::vector<Word>{};
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(export_as(name, sample(), provenance()), read_fixture(file)) << name;
        EXPECT_EQ(export_as(name, with_words, provenance()), read_fixture(file)) << name;
    }
}

TEST(Exporters, TranscriptWithoutSegments) {
    Transcript t;
    // Set to a fixed time because an empty value makes the text export fill in a time of its own,
    // as MetadataFallbacks shows, and the output could not be compared exactly.
    t.meta.created = "2026-01-02T03:04:05";
    const std::string meta_lines =
        "Source: -\nLanguage: -\nDuration: 00:00:00\nModel: -\nQuality: -\n"
        "Speaker detection: off\nCreated: 2026-01-02T03:04:05\n";
    EXPECT_EQ(export_txt(t), "Corvane Clipwise \u2014 Transcript\n" + std::string(40, '=') + "\n" +
                                 meta_lines + "\n" + std::string(40, '-') + "\n\n");
    EXPECT_EQ(export_markdown(t),
              "# Transcript\n\n| Field | Value |\n| --- | --- |\n| Source | - |\n"
              "| Language | - |\n| Duration | 00:00:00 |\n| Model | - |\n| Quality | - |\n"
              "| Speaker detection | off |\n| Created | 2026-01-02T03:04:05 |\n\n## Segments\n\n");
    // With no cues SRT is an empty text, while VTT and CSV keep their header line, so those files
    // stay valid.
    EXPECT_EQ(export_srt(t), "");
    EXPECT_EQ(export_vtt(t), "WEBVTT\n");
    EXPECT_EQ(export_csv(t), "start,end,start_timecode,end_timecode,speaker,text\r\n");
    EXPECT_EQ(export_llm_txt(t),
              "# TRANSCRIPT FOR LLM ANALYSIS\nSource: -\nLanguage: -\nDuration: 00:00:00\n"
              "Segments: 0\nSpeaker labels: no\nSpeech recognition: automated local Whisper "
              "transcription (not generative creative output)\n\n## TRANSCRIPT\n");
    // Unlike the text formats, which print "-" for an unknown value, this one keeps empty strings.
    EXPECT_EQ(export_llm_json(t),
              "{\n  \"metadata\": {\n    \"source\": \"\",\n    \"language\": \"\",\n"
              "    \"duration_seconds\": 0.0,\n    \"duration_timecode\": \"00:00:00\",\n"
              "    \"model\": \"\",\n    \"created\": \"2026-01-02T03:04:05\",\n"
              "    \"has_speakers\": false,\n    \"segment_count\": 0,\n"
              "    \"speech_recognition\": \"automated local Whisper transcription; not "
              "generative creative output\"\n  },\n  \"segments\": []\n}");
}

TEST(Exporters, MetadataFallbacks) {
    Transcript t = sample();
    t.meta.created = "";
    // 3600.5 s is printed as 01:00:00, with the fraction dropped. The last segment ends at 7325 s
    // and would give 02:02:05.
    t.meta.duration = 3600.5;  // a known media duration wins over the last segment's end
    const std::string txt = export_txt(t);
    EXPECT_NE(txt.find("\nDuration: 01:00:00\n"), std::string::npos);
    EXPECT_TRUE(
        std::regex_search(txt, std::regex(R"(\nCreated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)")));
    // The LLM-ready JSON is parsed so that the checks do not depend on its layout.
    const auto llm = json::parse(export_llm_json(t)).value();
    EXPECT_EQ(llm["metadata"]["created"], "");  // stored value, no fallback
    EXPECT_EQ(llm["metadata"]["duration_seconds"], 3600.5);

    // The duration is rounded to two decimals here, unlike the three decimals of the segment times
    // in the CSV export.
    t.meta.duration = 61.2375;
    EXPECT_EQ(json::parse(export_llm_json(t)).value()["metadata"]["duration_seconds"], 61.24);
}

TEST(Exporters, ProvenanceOnlyInLlmFormatsAndOnlyWhenNotEmpty) {
    const Transcript t = sample();
    // An empty object must act like no provenance at all; both ways are tried below.
    const json::Json empty = json::Json::object();
    for (const auto& text : {export_llm_txt(t), export_llm_txt(t, empty)}) {
        EXPECT_EQ(text.find("PROVENANCE"), std::string::npos);
    }
    for (const auto& text : {export_llm_json(t), export_llm_json(t, empty)}) {
        EXPECT_FALSE(json::parse(text).value().contains("related_local_ai_draft_provenance"));
    }
    // export_as takes provenance for any format, so a caller need not know which ones use it. The
    // others must ignore it and give the same text as a direct call.
    EXPECT_EQ(export_as("SRT", t, provenance()), export_srt(t));
    EXPECT_EQ(export_as("TXT", t, provenance()), export_txt(t));
    // Only the last level's closing brace ends the text; no final line break.
    EXPECT_EQ(export_llm_json(t, provenance()).back(), '}');
}

TEST(Exporters, FormatTable) {
    std::vector<std::pair<std::string, std::string>> listed;
    // Goes through the table in its own order, so the comparison fixes the order of the formats as
    // well as their extensions. "txt" and "json" occur twice, which is why a format cannot be told
    // from its extension.
    for (const auto& format : EXPORTERS) {
        listed.emplace_back(format.name, extension_for(format.name));
    }
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, std::string>>{{"TXT", "txt"},
                                                                {"Markdown", "md"},
                                                                {"JSON", "json"},
                                                                {"SRT", "srt"},
                                                                {"VTT", "vtt"},
                                                                {"CSV", "csv"},
                                                                {"LLM-ready TXT", "txt"},
                                                                {"LLM-ready JSON", "json"}}));
    // "srt" shows that names are matched with their exact case.
    for (const char* bad : {"srt", "PDF", ""}) {
        EXPECT_THROW(export_as(bad, sample()), UnknownExportFormat) << bad;
        EXPECT_THROW(extension_for(bad), UnknownExportFormat) << bad;
    }
}

TEST(Exporters, EmptySegmentsStillMakeCues) {
    Transcript t;
    // Segments without visible text are kept, so cue numbers still match the segment positions. A
    // speaker label is written even with nothing after it, which leaves "A: " with its trailing
    // blank in SRT.
    t.segments = {{1.0, 2.0, "  ", std::string("A")}, {2.0, 3.0, "", std::nullopt}};
    EXPECT_EQ(export_srt(t),
              "1\n00:00:01,000 --> 00:00:02,000\nA: \n\n2\n00:00:02,000 --> 00:00:03,000\n\n");
    EXPECT_EQ(export_vtt(t),
              "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<v A>\n\n"
              "2\n00:00:02.000 --> 00:00:03.000\n\n");
}

// A blank line would end the cue early in every subtitle reader; subtitle cues keep only
// their non-empty lines. The other formats write the text unchanged.
TEST(Exporters, BlankLinesInsideSubtitleCuesAreDropped) {
    Transcript t;
    // Uses both kinds of line ending, since a blank line made of "\r\n" ends a cue just as one
    // made of "\n" does. The cues come out with plain "\n".
    t.segments = {{1.0, 2.0, "first\n\nsecond\r\n\r\nthird", std::string("A")}};
    EXPECT_EQ(export_srt(t), "1\n00:00:01,000 --> 00:00:02,000\nA: first\nsecond\nthird\n");
    EXPECT_EQ(export_vtt(t),
              "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n<v A>first\nsecond\nthird\n");
    EXPECT_NE(export_txt(t).find("A: first\n\nsecond\r\n\r\nthird\n"), std::string::npos);
    EXPECT_NE(export_csv(t).find(",A,\"first\n\nsecond\r\n\r\nthird\"\r\n"), std::string::npos);
}

// What a cue's text or speaker name holds must never end the cue or start another: not a blank
// line (or one of blanks only), not a line break in the name, not "-->", which SRT readers take
// for the timing line of a new cue. Line breaks inside the text stay single ones.
TEST(Exporters, TextAndSpeakerCannotEndOrStartACue) {
    struct Case {
        const char* name;
        Segment segment;
        const char* srt_cue;
        const char* vtt_cue;
    };
    // Two or more dashes directly before ">" shrink to one, so "-->c" and "--->d" become "->c" and
    // "->d", while "---- >e" and "<--" stay. In a speaker name each run of line breaks becomes one
    // blank. The last case shows why VTT needs the replacement on the finished cue: neither "x--"
    // nor "> hi" holds an arrow, but the ">" that closes the voice tag makes "<v x-->", which must
    // become "<v x->". In SRT the ": " keeps the two apart.
    const Case cases[] = {
        {"cue injected by the text",
         {1.0, 2.0, "said\n2\n00:00:05,000 --> 00:00:06,000\ninjected", std::nullopt},
         "said\n2\n00:00:05,000 -> 00:00:06,000\ninjected",
         "said\n2\n00:00:05,000 -> 00:00:06,000\ninjected"},
        {"arrows of every length",
         {1.0, 2.0, "a->b -->c --->d ---- >e <-- f", std::nullopt},
         "a->b ->c ->d ---- >e <-- f",
         "a->b ->c ->d ---- >e <-- f"},
        {"line of blanks",
         {1.0, 2.0, "first\n \t \nsecond", std::nullopt},
         "first\nsecond",
         "first\nsecond"},
        {"line breaks in the speaker",
         {1.0, 2.0, "hi", std::string("Dana\n\nLee\r\nX")},
         "Dana Lee X: hi",
         "<v Dana Lee X>hi"},
        {"arrow in the speaker", {1.0, 2.0, "hi", std::string("A-->B")}, "A->B: hi", "<v A->B>hi"},
        {"arrow made by speaker and text",
         {1.0, 2.0, "> hi", std::string("x--")},
         "x--: > hi",
         "<v x->> hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.segments = {c.segment};
        EXPECT_EQ(export_srt(t),
                  std::string("1\n00:00:01,000 --> 00:00:02,000\n") + c.srt_cue + "\n");
        EXPECT_EQ(export_vtt(t),
                  std::string("WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n") + c.vtt_cue + "\n");
        // The text formats keep what was said.
        EXPECT_NE(export_txt(t).find(text::trim(c.segment.text)), std::string::npos);
        // A real reader sees one cue with all of it.
        test_support::TempDir dir;
        write_file_atomic(dir.path() / "out.srt", export_srt(t));
        write_file_atomic(dir.path() / "out.vtt", export_vtt(t));
        // ffprobe must report a single cue from 1000 to 2000 ms; a second cue or lost lines would
        // mean that the text had broken out.
        EXPECT_EQ(test_support::read_cues_with_ffprobe(dir.path() / "out.srt"),
                  (std::vector<test_support::SubtitleCue>{{1000, 2000, c.srt_cue}}));
        EXPECT_EQ(test_support::read_cues_with_ffprobe(dir.path() / "out.vtt"),
                  (std::vector<test_support::SubtitleCue>{{1000, 2000, c.vtt_cue}}));
    }
}

// A spreadsheet runs a cell that starts with "=", "+", "-" or "@" (or a tab or CR) as a formula.
// Such text and speaker cells start with an apostrophe; numbers and times stay as they are.
TEST(Exporters, CsvCellsAreNeverFormulas) {
    Transcript t;
    // Covers each risky first character in one of the two text columns. "plain = fine" has its "="
    // further in and stays as it is. The apostrophe goes inside the quotes, so a cell that needs
    // quoting for a comma, quote or line break is still read with the apostrophe first; a tab
    // alone needs no quotes.
    t.segments = {{1.0, 2.0, "=HYPERLINK(\"http://x\",\"y\")", std::string("+Dana")},
                  {2.0, 3.0, "-5 degrees, @noon", std::string("@team")},
                  {3.0, 4.0, "+1", std::string("\tTab")},
                  {4.0, 5.0, "plain = fine", std::string("\rCR")},
                  {5.0, 6.0, "@", std::string("-")}};
    EXPECT_EQ(export_csv(t),
              "start,end,start_timecode,end_timecode,speaker,text\r\n"
              "1.0,2.0,00:00:01,00:00:02,'+Dana,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\r\n"
              "2.0,3.0,00:00:02,00:00:03,'@team,\"'-5 degrees, @noon\"\r\n"
              "3.0,4.0,00:00:03,00:00:04,'\tTab,'+1\r\n"
              "4.0,5.0,00:00:04,00:00:05,\"'\rCR\",plain = fine\r\n"
              "5.0,6.0,00:00:05,00:00:06,'-,'@\r\n");
}

// --- real readers -----------------------------------------------------------------------------

using test_support::read_cues_with_ffprobe;
using Cue = test_support::SubtitleCue;

TEST(Exporters, FfmpegReadsSubtitlesBack) {
    Transcript t = sample();
    // A blank line inside the text, which would split the cue in a real reader if it reached the
    // file.
    t.segments.push_back({7325.0, 7400.25, "Tschüss\n\nbis bald", std::string("Speaker 1")});
    test_support::TempDir dir;
    write_file_atomic(dir.path() / "out.srt", export_srt(t));
    write_file_atomic(dir.path() / "out.vtt", export_vtt(t));

    // Times are in milliseconds. The end at 59.9996 s comes back as 59999 and not as 60000, and
    // the two uneven times as 61237 and 3661238.
    const std::vector<Cue> srt = {
        {0, 2500, "Speaker 1: Hallo, \"Welt\"!"},           {2500, 59999, "Zeile eins\nZeile zwei"},
        {61237, 3661238, "Speaker 2: 你好 🎬 — ok"},         {7322062, 7325000, "Ende"},
        {7325000, 7400250, "Speaker 1: Tschüss\nbis bald"},
    };
    EXPECT_EQ(read_cues_with_ffprobe(dir.path() / "out.srt"), srt);

    // The times and the two cues without a speaker name are the same in both formats; the three
    // named cues differ, with a voice tag in place of the "Speaker 1: " prefix.
    std::vector<Cue> vtt = srt;
    vtt[0].text = "<v Speaker 1>Hallo, \"Welt\"!";
    vtt[2].text = "<v Speaker 2>你好 🎬 — ok";
    vtt[4].text = "<v Speaker 1>Tschüss\nbis bald";
    EXPECT_EQ(read_cues_with_ffprobe(dir.path() / "out.vtt"), vtt);
}

TEST(Exporters, StrictJsonReaderAcceptsJsonExports) {
    // No BOM, no NaN/Infinity, valid UTF-8; the values must come back in the same key order.
    const char* script = R"(
import json, sys
def reject(name):
    raise ValueError("non-standard constant " + name)
with open(sys.argv[1], encoding="utf-8") as f:
    value = json.loads(f.read(), parse_constant=reject)
print(json.dumps(value, ensure_ascii=False))
)";
    test_support::TempDir dir;
    for (const char* name : {"JSON", "LLM-ready JSON"}) {
        // Provenance is included, so the block it adds to the LLM-ready JSON goes through the
        // strict reader too.
        const std::string text = export_as(name, sample(), provenance());
        write_file_atomic(dir.path() / "out.json", text);
        const auto result = test_support::run_python(script, {(dir.path() / "out.json").string()});
        ASSERT_TRUE(result.succeeded()) << name << result.start_error << result.stderr_text;
        // Python prints the keys in the order it read them, which lets this comparison cover the
        // order as well as the values.
        EXPECT_EQ(json::parse(result.stdout_text).value(), json::parse(text).value()) << name;
    }
}

TEST(Exporters, StandardCsvReaderKeepsQuotesCommasAndLineBreaks) {
    // newline="" hands line breaks to the csv module unchanged, without which the "\r\n" inside a
    // cell would arrive as "\n". strict=True makes the reader raise an error on bad input instead
    // of guessing.
    const char* script = R"(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    print(json.dumps(list(csv.reader(f, strict=True)), ensure_ascii=False))
)";
    Transcript t = sample();
    // Puts a comma and quotes in both the speaker and the text, and a "\r\n" in the text, the same
    // characters that separate cells and rows.
    t.segments.push_back({7325.0, 7326.0, "a,\"b\"\r\nc", std::string("Sprecher, \"X\"")});
    test_support::TempDir dir;
    write_file_atomic(dir.path() / "out.csv", export_csv(t));
    const auto result = test_support::run_python(script, {(dir.path() / "out.csv").string()});
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    // The reader returns strings, so the number format is checked too. 59.9996 is rounded to
    // "60.0" in the end column, but its timecode drops the fraction and stays 00:00:59. The first
    // text has lost its outer blanks.
    EXPECT_EQ(json::parse(result.stdout_text).value(), json::Json::parse(R"([
        ["start", "end", "start_timecode", "end_timecode", "speaker", "text"],
        ["0.0", "2.5", "00:00:00", "00:00:02", "Speaker 1", "Hallo, \"Welt\"!"],
        ["2.5", "60.0", "00:00:02", "00:00:59", "", "Zeile eins\nZeile zwei"],
        ["61.237", "3661.238", "00:01:01", "01:01:01", "Speaker 2", "你好 🎬 — ok"],
        ["7322.062", "7325.0", "02:02:02", "02:02:05", "", "Ende"],
        ["7325.0", "7326.0", "02:02:05", "02:02:06", "Sprecher, \"X\"", "a,\"b\"\r\nc"]
    ])"));
}

}  // namespace
}  // namespace clipwise::content
