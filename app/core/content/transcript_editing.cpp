#include "core/content/transcript_editing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "core/base/text.h"
#include "core/base/timecode.h"

namespace clipwise::content {

namespace {

// Length of the UTF-8 white-space character at `at`, or 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        return text::is_space(byte) ? 1 : 0;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) {
        return 0;
    }
    const std::u32string decoded = text::to_u32(text.substr(at, length));
    return decoded.size() == 1 && text::is_space(decoded.front()) ? length : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t length = space_length(text, at);
        if (length == 0) {
            break;
        }
        at += length;
    }
    return at;
}

// Removes trailing Unicode white space.
std::string_view trim_end(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0) {
        // Step back over one UTF-8 character.
        std::size_t begin = end - 1;
        while (begin > 0 && (static_cast<unsigned char>(line[begin]) & 0xC0) == 0x80 &&
               end - begin < 4) {
            --begin;
        }
        if (space_length(line, begin) != end - begin) {
            break;
        }
        end = begin;
    }
    return line.substr(0, end);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "Speaker", optional white space, digits, ":" and optional white space at `at`: the label as
// written and the position after the separator.
bool read_speaker_label(std::string_view line, std::size_t at, std::string& label,
                        std::size_t& after) {
    constexpr std::string_view word = "Speaker";
    if (line.substr(at, word.size()) != word) {
        return false;
    }
    std::size_t cursor = skip_spaces(line, at + word.size());
    const std::size_t digits_begin = cursor;
    while (cursor < line.size() && is_digit(line[cursor])) {
        ++cursor;
    }
    if (cursor == digits_begin || cursor >= line.size() || line[cursor] != ':') {
        return false;
    }
    label = std::string(line.substr(at, cursor - at));
    after = skip_spaces(line, cursor + 1);
    return true;
}

// A name of the map followed by ":" and optional white space at `at`: its identity and the
// position after the separator. The longest name wins, so "Dana Lee:" is not read as "Dana".
bool read_speaker_name(std::string_view line, std::size_t at, const SpeakerNames& names,
                       std::string& identity, std::size_t& after) {
    std::size_t longest = 0;
    for (const auto& [id, name] : names) {
        if (name.size() > longest && line.substr(at, name.size()) == name &&
            at + name.size() < line.size() && line[at + name.size()] == ':') {
            longest = name.size();
            identity = id;
        }
    }
    if (longest == 0) {
        return false;
    }
    after = skip_spaces(line, at + longest + 1);
    return true;
}

// A segment line, or false for any other line. `label_at` receives where the label begins.
bool read_segment_line(std::string_view line, const SpeakerNames& names, Segment& segment,
                       std::size_t* label_at = nullptr) {
    if (line.empty() || line.front() != '[') {
        return false;
    }
    const std::size_t dash = line.find('-', 1);
    if (dash == std::string_view::npos) {
        return false;
    }
    const std::size_t close = line.find(']', dash + 1);
    if (close == std::string_view::npos) {
        return false;
    }
    segment.start = timecode::parse_timestamp(line.substr(1, dash - 1));
    segment.end = timecode::parse_timestamp(line.substr(dash + 1, close - dash - 1));
    std::size_t rest = skip_spaces(line, close + 1);
    if (label_at != nullptr) {
        *label_at = rest;
    }
    std::string label;
    std::size_t after = rest;
    if (read_speaker_label(line, rest, label, after) ||
        read_speaker_name(line, rest, names, label, after)) {
        segment.speaker = std::move(label);
        rest = after;
    } else {
        segment.speaker.reset();
    }
    segment.text = std::string(line.substr(rest));
    return true;
}

}  // namespace

std::vector<Segment> parse_editor_text(std::string_view text, std::vector<std::size_t>* first_lines,
                                       const SpeakerNames& names) {
    std::vector<Segment> segments;
    if (first_lines != nullptr) {
        first_lines->clear();
    }
    std::size_t begin = 0;
    std::size_t line_number = 0;
    for (; begin <= text.size(); ++line_number) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = trim_end(text.substr(begin, end - begin));
        begin = end + 1;
        if (skip_spaces(line, 0) == line.size()) {
            continue;
        }
        Segment segment;
        if (read_segment_line(line, names, segment)) {
            segments.push_back(std::move(segment));
            if (first_lines != nullptr) {
                first_lines->push_back(line_number);
            }
        } else if (!segments.empty()) {
            std::string& joined = segments.back().text;
            joined += ' ';
            joined += text::trim(line);
        }
    }
    return segments;
}

std::optional<SpeakerLabelSpan> find_speaker_label(std::string_view line,
                                                   const SpeakerNames& names) {
    Segment segment;
    std::size_t at = 0;
    if (!read_segment_line(trim_end(line), names, segment, &at)) {
        return std::nullopt;
    }
    SpeakerLabelSpan span{at, at, segment.speaker.value_or("")};
    if (segment.speaker) {
        // The label runs up to its colon ("Speaker 1" or the name as written).
        span.end = line.find(':', at);
    }
    return span;
}

std::string editor_text(const Transcript& transcript, const SpeakerNames& names) {
    return with_speaker_names(transcript, names).timestamped_text();
}

namespace {

// Walks the parsed segments in order and offers each the first row, at or after the row last
// taken, whose times (as `times_of` gives them) equal the segment's; `take` says whether it
// takes that row. The rows are listed by their times once, so that a long transcript with many
// typed times is not searched once per line.
void match_rows_in_order(std::vector<Segment>& parsed, const std::vector<Segment>& rows,
                         const std::function<std::pair<double, double>(const Segment&)>& times_of,
                         const std::function<bool(Segment&, const Segment&)>& take) {
    std::map<std::pair<double, double>, std::vector<std::size_t>> by_times;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        by_times[times_of(rows[index])].push_back(index);
    }
    std::size_t cursor = 0;
    for (Segment& segment : parsed) {
        const auto found = by_times.find({segment.start, segment.end});
        if (found == by_times.end()) {
            continue;
        }
        const auto& indexes = found->second;
        const auto next = std::lower_bound(indexes.begin(), indexes.end(), cursor);
        if (next != indexes.end() && take(segment, rows[*next])) {
            cursor = *next + 1;
        }
    }
}

}  // namespace

void keep_recognised_times(std::vector<Segment>& parsed, const std::vector<Segment>& recognised) {
    match_rows_in_order(
        parsed, recognised,
        [](const Segment& row) { return std::pair(std::floor(row.start), std::floor(row.end)); },
        [](Segment& segment, const Segment& original) {
            segment.start = original.start;
            segment.end = original.end;
            // Word timings say where each word was heard; they stay true only while the words
            // do.
            if (text::trim(segment.text) == text::trim(original.text)) {
                segment.words = original.words;
            }
            return true;
        });
}

void keep_unchanged_rows(std::vector<Segment>& parsed, const std::vector<Segment>& rows) {
    match_rows_in_order(
        parsed, rows, [](const Segment& row) { return std::pair(row.start, row.end); },
        [](Segment& segment, const Segment& row) {
            if (row.speaker.value_or(std::string()) != segment.speaker.value_or(std::string()) ||
                text::trim(row.text) != text::trim(segment.text)) {
                return false;
            }
            segment = row;
            return true;
        });
}

}  // namespace clipwise::content
