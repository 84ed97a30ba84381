/*
 * Builds the named transcripts and settings on which readable output is tried: talks, a German
 * interview, Chinese text without blanks, hand-written awkward segments and one very long segment.
 * Some transcripts get word timings computed from their segment times, others keep segment times
 * alone, so both kinds of input are covered. Variation in lengths and gaps comes from a fixed
 * formula instead of a random source, which keeps these timings the same from run to run.
 * readable_cases gathers everything into one list, pairing each transcript with default or
 * narrowed settings.
 */
#include "test_support/readable_cases.h"

#include <algorithm>

#include "core/base/text.h"
#include "test_support/transcript_shapes.h"

namespace clipwise::test_support {

namespace {

// A small deterministic spread (0 to 1) so that word lengths and gaps are not all alike.
double spread(std::size_t index) {
    // Index 0 gives 0.729 and index 1 gives 0.648. The result stays below 1, and the sequence
    // repeats after 1000 indexes.
    return static_cast<double>((index * 7919 + 104729) % 1000) / 1000.0;
}

// Word timings for every segment: its time shared out by the words' lengths, with short gaps,
// as a recogniser reports them. Every `pause_every`-th segment starts after a longer silence.
Transcript with_word_timings(Transcript transcript, std::size_t pause_every = 9) {
    double shift = 0.0;
    std::size_t counter = 0;
    for (std::size_t s = 0; s < transcript.segments.size(); ++s) {
        Segment& segment = transcript.segments[s];
        // The shift adds up, so a pause also moves every later segment and none overlap because of
        // it. With 9, the segments at index 8, 17 and so on start later; 0 turns the pauses off
        // and avoids a division by zero.
        if (pause_every > 0 && s % pause_every == pause_every - 1) {
            shift += 1.8;
        }
        segment.start += shift;
        segment.end += shift;
        const auto pieces = text::split_whitespace(segment.text);
        std::size_t letters = 0;
        for (const auto& piece : pieces) {
            // The extra one stands for the blank after a word. The same sum is used for each share
            // below, so the shares add up to the whole span.
            letters += text::code_point_count(piece) + 1;
        }
        // A segment with no length, or one that ends before it starts, still gets words of
        // positive length; these may then run past the segment's end.
        const double span = std::max(segment.end - segment.start, 0.1);
        std::vector<Word> words;
        double at = segment.start;
        for (const auto& piece : pieces) {
            const double share = span * static_cast<double>(text::code_point_count(piece) + 1) /
                                 static_cast<double>(std::max<std::size_t>(letters, 1));
            // The gap is cut from the end of the word's own share and is less than a quarter of
            // it, so a word always ends after it starts. For "Yes, really." over 2.6 seconds the
            // weights are 5 and 8 and the shares 1.0 and 1.6; with a spread of 0.729 the first
            // word ends after about 0.82 seconds.
            const double gap = share * 0.25 * spread(counter++);
            words.push_back({" " + piece, at, at + share - gap});
            // Moves on by the full share, gap included, so rounding aside the last share finishes
            // at the end of the span.
            at += share;
        }
        segment.words = std::move(words);
    }
    return transcript;
}

Transcript german_interview() {
    const char* lines[] = {
        "Willkommen zurück. Heute sprechen wir über die 3 500 Menschen, die im letzten Jahr an die "
        "Küste gezogen sind,",
        "und darüber, warum der Gemeinderat am Montag entschieden hat, dass der alte Hafen ein "
        "Park "
        "werden soll.",
        "Wirklich?",
        "Ja, wirklich. Das Geld kommt aus einem Fonds für Küstenorte, der 40 Prozent der Kosten "
        "trägt, also etwa 2 Millionen Euro.",
        "Und was sagen die Fischer dazu? Die meisten sind mit dem Plan zufrieden, aber einige "
        "fürchten um ihre Liegeplätze.",
        "Die Stadt verspricht 25 neue Plätze im Nordhafen bis zum Sommer 2026.",
    };
    Transcript t;
    t.meta.language = "de";
    t.meta.title = "Interview";
    double at = 0.0;
    std::size_t index = 0;
    for (int round = 0; round < 6; ++round) {
        for (const char* line : lines) {
            // Counts code points and not bytes, so an umlaut weighs as much as any other letter.
            // "Wirklich?" has 9 and lasts 0.885 seconds.
            const double seconds = 0.3 + 0.065 * static_cast<double>(text::code_point_count(line));
            // A round has six lines, a multiple of three, so the same two lines, "Wirklich?" and
            // the last one, go to Speaker 2 in every round.
            t.segments.push_back(
                {at, at + seconds, line, std::string(index % 3 == 2 ? "Speaker 2" : "Speaker 1")});
            at += seconds + 0.2 + spread(index);
            ++index;
        }
    }
    return with_word_timings(std::move(t), 7);
}

// Chinese as a recogniser gives it: words without blanks between them, punctuation attached.
Transcript chinese_without_blanks() {
    const std::vector<std::vector<const char*>> sentences = {
        {"今天", "我们", "来", "谈谈", "如何", "在家", "烤", "面包", "。"},
        {"首先", "，", "你", "需要", "一个", "健康", "的", "酵头", "，", "它", "会", "在", "六",
         "个", "小时", "内", "膨胀", "一倍", "。"},
        {"然后", "把", "面粉", "和", "水", "混合", "，", "静置", "三十", "分钟", "。"},
        {"为什么", "要", "等", "这么", "久", "？", "因为", "面筋", "需要", "时间", "形成", "。"},
    };
    Transcript t;
    t.meta.language = "zh";
    double at = 0.0;
    std::size_t counter = 0;
    for (int round = 0; round < 8; ++round) {
        for (const auto& sentence : sentences) {
            Segment segment;
            segment.start = at;
            std::vector<Word> words;
            for (std::size_t i = 0; i < sentence.size(); ++i) {
                const double seconds = 0.18 + 0.2 * spread(counter++);
                // The first word of a segment carries the recogniser's leading blank.
                words.push_back({(i == 0 ? " " : "") + std::string(sentence[i]), at, at + seconds});
                // The text leaves out the leading blank that the first word has, so the joined
                // words match it only once that blank is dropped.
                segment.text += sentence[i];
                at += seconds;
            }
            // Words follow each other without gaps here, so the segment ends exactly with its last
            // word; the only silence is the 0.4 seconds between segments.
            segment.end = at;
            segment.words = std::move(words);
            t.segments.push_back(std::move(segment));
            at += 0.4;
        }
    }
    return t;
}

}  // namespace

// Each segment brings its own difficulty: a sentence cut in two at 24.0, a one-word reply, four
// seconds of silence before 44.0, far too much text for two seconds, an empty text, and a word
// longer than a 30 or 32 character line. None has word timings, so a reader has only the segment
// times to go by.
Transcript long_untimed_segments() {
    Transcript t;
    t.segments = {
        {0.0, 24.0,
         "Welcome back to the show. Today we talk about the 3 500 people who moved to the "
         "coast last year, and about why the town council, which met on Monday, decided that "
         "the old harbour should become a park instead of a car park for the ferry",
         std::string("Speaker 1")},
        {24.0, 31.5,
         "terminal. It was a long meeting and the vote was close, but in the end the park won "
         "by 12 votes to 9.",
         std::string("Speaker 1")},
        {31.8, 32.3, "Really?", std::string("Speaker 2")},
        {32.4, 40.0,
         "Yes, really. And the money comes from a fund for coastal towns that pays 40 percent "
         "of the cost.",
         std::string("Speaker 1")},
        {44.0, 46.0,
         "After a pause of four seconds the talk goes on with a sentence that is far too long "
         "for the two seconds it was given by the recogniser.",
         std::nullopt},
        {46.0, 47.0, "", std::nullopt},
        {47.5, 49.0, "Then came supercalifragilisticexpialidociouslywordythingamajig again.",
         std::nullopt},
    };
    return t;
}

Transcript one_long_segment(std::size_t words, double seconds_per_word) {
    // Built on the first call and kept, so later calls only copy words out of it.
    static const std::vector<std::string> vocabulary = [] {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < 40; ++i) {
            for (const auto& word : text::split_whitespace(talk_sentence(i, 40))) {
                all.push_back(word);
            }
        }
        return all;
    }();
    Transcript t;
    Segment segment;
    segment.start = 0.0;
    segment.end = static_cast<double>(words) * seconds_per_word;
    std::string& out = segment.text;
    // A rough guess at the average word with its blank; it only saves reallocations and does not
    // limit the text.
    out.reserve(words * 7);
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0) {
            out += ' ';
        }
        // Starts again from the first word when the vocabulary runs out, so any count can be met.
        // A count of zero gives one segment with empty text and no length.
        out += vocabulary[i % vocabulary.size()];
    }
    t.segments.push_back(std::move(segment));
    return t;
}

std::vector<ReadableCase> readable_cases() {
    TalkShape ten_minutes;
    ten_minutes.minutes = 10.0;
    // Copied after the minutes are set, so both talks have the same length and differ in the
    // speakers.
    TalkShape with_speakers = ten_minutes;
    with_speakers.speakers = true;

    content::ReadableSettings one_line;
    one_line.max_line_chars = 30;
    one_line.max_lines = 1;
    one_line.max_cue_seconds = 4.0;
    one_line.max_chars_per_second = 15.0;
    // Only the line limits change here; the limits on time and reading speed keep their defaults,
    // unlike in one_line.
    content::ReadableSettings three_lines;
    three_lines.max_line_chars = 32;
    three_lines.max_lines = 3;

    std::vector<ReadableCase> cases;
    cases.push_back({"talk_timed_speakers", with_word_timings(talk_transcript(with_speakers)), {}});
    cases.push_back({"talk_timed", with_word_timings(talk_transcript(ten_minutes)), {}});
    cases.push_back({"talk_untimed", talk_transcript(ten_minutes), {}});
    cases.push_back({"talk_untimed_speakers", talk_transcript(with_speakers), {}});
    cases.push_back(
        {"talk_timed_one_line", with_word_timings(talk_transcript(ten_minutes)), one_line});
    cases.push_back(
        {"talk_timed_three_lines", with_word_timings(talk_transcript(with_speakers)), three_lines});
    cases.push_back({"interview_de", german_interview(), {}});
    // The one case that gives the fourth field a value; the others leave it at its default.
    cases.push_back({"chinese", chinese_without_blanks(), {}, false});
    cases.push_back({"long_untimed_segments", long_untimed_segments(), {}});
    cases.push_back({"long_untimed_segments_three_lines", long_untimed_segments(), three_lines});
    cases.push_back({"one_long_segment", one_long_segment(1500), {}});
    return cases;
}

}  // namespace clipwise::test_support
