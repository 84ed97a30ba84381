#pragma once

// Finding text in the segments of a transcript, and the replacements a find bar offers. Positions
// and lengths count Unicode code points of a segment's stored text, so that they mean the same
// whatever encoding a view uses. Letter case is compared by simple case folding (one code point
// for one), which keeps every position of the folded text the position in the original.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/transcript.h"

namespace clipwise::content {

struct FindOptions {
    bool match_case = false;
    bool whole_word = false;  // the match has no letter, digit or underscore on either side
};

struct TextMatch {
    std::size_t segment = 0;
    std::size_t begin = 0;   // code points into the segment's stored text
    std::size_t length = 0;  // code points

    bool operator==(const TextMatch&) const = default;
};

// The matches of `query` in one text, left to right, never overlapping. An empty query has none.
std::vector<TextMatch> find_in_text(std::u32string_view text, std::u32string_view query,
                                    const FindOptions& options, std::size_t segment = 0);

// Every match in the segments, in document order.
std::vector<TextMatch> find_all(const std::vector<Segment>& segments, std::string_view query,
                                const FindOptions& options);

// The first match after `from` (or before it, with `backwards`), going round the end of the
// document; `from` absent starts at the top (or the bottom). nullopt when there is no match.
std::optional<TextMatch> find_next(const std::vector<Segment>& segments, std::string_view query,
                                   const FindOptions& options, const std::optional<TextMatch>& from,
                                   bool backwards = false);

// The text with every match of `query` replaced; `count` gets the number replaced.
std::string replace_in_text(std::string_view text, std::string_view query,
                            std::string_view replacement, const FindOptions& options,
                            std::size_t* count = nullptr);

// Where a match of `segment` lies in its text as views show it (trimmed at both ends), in
// UTF-16 units: the first unit and the count. nullopt when the match is not inside the shown text.
struct ShownSpan {
    long long begin = 0;
    long long length = 0;
};
std::optional<ShownSpan> shown_span(const Segment& segment, const TextMatch& match);

// True when `match` is still a match of `query` in the segments as they are now.
bool match_holds(const std::vector<Segment>& segments, const TextMatch& match,
                 std::string_view query, const FindOptions& options);

}  // namespace clipwise::content
