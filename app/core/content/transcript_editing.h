#pragma once

// The transcript as the user edits it: plain text with one line per segment,
// "[HH:MM:SS - HH:MM:SS] Speaker 1: text", read back into segments. Lines that are not segment
// lines are never rejected: they continue the previous segment's text, or are dropped before the
// first segment line. Unreadable times read as 0.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/transcript.h"
#include "core/content/speaker_names.h"

namespace clipwise::content {

// The segments of an editor text, in line order. Speaker labels are recognised in the form
// "Speaker" + digits, and as a name of `names` (read back as its identity); any other "Name:"
// stays part of the text.
// With `first_lines`, also gives the zero-based line number where each segment begins.
std::vector<Segment> parse_editor_text(std::string_view text,
                                       std::vector<std::size_t>* first_lines = nullptr,
                                       const SpeakerNames& names = {});

// Where a segment line names its speaker: the label's bytes [begin, end) (without the colon)
// and the identity it stands for. A segment line without a label gives an empty identity and
// begin == end at the place where a label would go. Not a segment line: nullopt.
struct SpeakerLabelSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string identity;
};
std::optional<SpeakerLabelSpan> find_speaker_label(std::string_view line,
                                                   const SpeakerNames& names = {});

// The editor text of a transcript: one line per segment, speakers shown by their names.
std::string editor_text(const Transcript& transcript, const SpeakerNames& names = {});

// The editor shows whole seconds, so a line the user never touched reads back with its
// fractions cut off. Gives each parsed segment whose times equal a recognised segment's times
// cut to whole seconds that segment's exact times; the recognised segments are matched in order,
// each at most once. Times the user typed (no such match) stay as typed. A matched line whose
// text is still the recognised text also keeps that segment's word timings; every other line
// has none (its words are timed by their characters where timings are needed).
void keep_recognised_times(std::vector<Segment>& parsed, const std::vector<Segment>& recognised);

// After `keep_recognised_times`: a parsed segment that still reads as one of `rows` (the same
// times, speaker and trimmed text; rows matched in order, each at most once) becomes that row,
// its stored text and word timings included, so that reading back an untouched text changes
// nothing.
void keep_unchanged_rows(std::vector<Segment>& parsed, const std::vector<Segment>& rows);

}  // namespace clipwise::content
