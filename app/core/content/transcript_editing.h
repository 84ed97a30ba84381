#pragma once

// The transcript as the user edits it: plain text with one line per segment,
// "[HH:MM:SS - HH:MM:SS] Speaker 1: text", read back into segments. Lines that are not segment
// lines are never rejected: they continue the previous segment's text, or are dropped before the
// first segment line. Unreadable times read as 0.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/transcript.h"

namespace clipwise::content {

// The segments of an editor text, in line order. Speaker labels are recognised only in the
// form "Speaker" + digits; any other "Name:" stays part of the text.
// With `first_lines`, also gives the zero-based line number where each segment begins.
std::vector<Segment> parse_editor_text(std::string_view text,
                                       std::vector<std::size_t>* first_lines = nullptr);

// The editor shows whole seconds, so a line the user never touched reads back with its
// fractions cut off. Gives each parsed segment whose times equal a recognised segment's times
// cut to whole seconds that segment's exact times; the recognised segments are matched in order,
// each at most once. Times the user typed (no such match) stay as typed. A matched line whose
// text is still the recognised text also keeps that segment's word timings; every other line
// has none (its words are timed by their characters where timings are needed).
void keep_recognised_times(std::vector<Segment>& parsed, const std::vector<Segment>& recognised);

}  // namespace clipwise::content
