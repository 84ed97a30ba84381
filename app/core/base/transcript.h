#pragma once

// The records that carry a transcript through the program: `Segment` (one timed piece of
// speech), `TranscriptMeta` (where it came from and how it was made) and `Transcript`, with
// their JSON form (also embedded in project files) and their plain-text renderings.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"

namespace clipwise {

// Text that is not a transcript in its JSON form.
class TranscriptFormatError : public Error {
public:
    using Error::Error;
};

// One recognised word with its place in the audio. `word` is the word as the recogniser wrote
// it, with the blank before it when there is one, so that a segment's words put together give
// its text.
struct Word {
    std::string word;
    double start = 0.0;  // seconds from the beginning of the media
    double end = 0.0;

    bool operator==(const Word&) const = default;
};

struct Segment {
    Segment() = default;
    Segment(double start_seconds, double end_seconds, std::string spoken,
            std::optional<std::string> label = std::nullopt,
            std::optional<std::vector<Word>> timed_words = std::nullopt)
        : start(start_seconds),
          end(end_seconds),
          text(std::move(spoken)),
          speaker(std::move(label)),
          words(std::move(timed_words)) {}

    double start = 0.0;  // seconds from the beginning of the media
    double end = 0.0;
    std::string text;                    // as produced; trimmed when written out
    std::optional<std::string> speaker;  // absent or empty: unlabelled
    // Word timings when the recogniser gave them; absent for segments typed or edited by hand.
    std::optional<std::vector<Word>> words;

    bool operator==(const Segment&) const = default;

    // True when the speaker label is present and not empty.
    bool has_speaker() const { return speaker && !speaker->empty(); }

    // {"start", "end"} rounded to milliseconds, the trimmed "text", "speaker" only when
    // labelled, and, with `with_words`, "words" only when the segment has word timings (each
    // {"word", "start", "end"}, times rounded to milliseconds).
    json::Json to_dict(bool with_words = true) const;
    // "start"/"end" as numbers (numeric text is read too; anything else 0), "text" as text,
    // "speaker" as stored, "words" when it is an array (elements that are not objects are
    // skipped). A value that is not an object gives an empty segment.
    static Segment from_dict(const json::Json& data);

    // "[00:00:05 - 00:00:09] Speaker 1: text" (without "Speaker 1: " when unlabelled).
    std::string label() const;
};

struct TranscriptMeta {
    std::string source;                // file path or the typed online address
    std::string source_type = "file";  // "file" or "youtube"
    std::string language;              // display name, bare code or "auto"
    double duration = 0.0;             // seconds; 0 when unknown
    std::string model;                 // description of the engine run
    std::string quality;               // "Fast", "Balanced" or "High Quality"
    bool diarization = false;          // speaker labels were applied
    std::string title;
    std::string created = default_created();  // local time, "2026-07-23T12:15:00"

    static std::string default_created();

    // Every field under its own name, in field order.
    json::Json to_dict() const;
    // Only keys that name a field; missing fields (and values of the wrong JSON type) take the
    // defaults, so a missing "created" becomes the time of reading.
    static TranscriptMeta from_dict(const json::Json& data);
};

struct Transcript {
    TranscriptMeta meta;
    std::vector<Segment> segments;  // in the order produced; never re-sorted here

    // Trimmed texts of the segments that are not blank, joined by LF.
    std::string full_text() const;
    // `label()` of every segment, blank ones included, joined by LF.
    std::string timestamped_text() const;
    // meta.duration when not 0, else the end of the last segment, else 0.
    double duration() const;
    // White-space separated words over all segments.
    std::size_t word_count() const;
    bool has_speakers() const;

    // {"meta": ..., "segments": [...]}; `with_words` as for `Segment::to_dict`.
    json::Json to_dict(bool with_words = true) const;
    std::string to_json(int indent = 2, bool with_words = true) const;
    // A missing "meta" gives a fresh meta, a missing "segments" no segments; array elements
    // that are not objects are skipped. A value that is not an object gives an empty transcript.
    static Transcript from_dict(const json::Json& data);
    // Throws TranscriptFormatError when the text is not JSON or not a JSON object.
    static Transcript from_json(std::string_view text);
};

}  // namespace clipwise
