#include "core/content/transcript_search.h"

#include <algorithm>

#include <QChar>
#include <QString>

#include "core/base/text.h"

namespace clipwise::content {

namespace {

std::u32string folded(std::u32string_view text, bool match_case) {
    std::u32string out(text);
    if (!match_case) {
        for (char32_t& code_point : out) {
            code_point = QChar::toCaseFolded(code_point);
        }
    }
    return out;
}

bool word_at(std::u32string_view text, std::size_t index) {
    return index < text.size() && text::is_word_char(text[index]);
}

std::vector<TextMatch> find_folded(std::u32string_view haystack, std::u32string_view needle,
                                   const FindOptions& options, std::size_t segment) {
    std::vector<TextMatch> found;
    if (needle.empty()) {
        return found;
    }
    std::size_t at = haystack.find(needle);
    while (at != std::u32string_view::npos) {
        const std::size_t end = at + needle.size();
        const bool bounded = !options.whole_word ||
                             ((at == 0 || !word_at(haystack, at - 1)) && !word_at(haystack, end));
        if (bounded) {
            found.push_back({segment, at, needle.size()});
            at = haystack.find(needle, end);
        } else {
            at = haystack.find(needle, at + 1);
        }
    }
    return found;
}

}  // namespace

std::vector<TextMatch> find_in_text(std::u32string_view text, std::u32string_view query,
                                    const FindOptions& options, std::size_t segment) {
    return find_folded(folded(text, options.match_case), folded(query, options.match_case), options,
                       segment);
}

std::vector<TextMatch> find_all(const std::vector<Segment>& segments, std::string_view query,
                                const FindOptions& options) {
    std::vector<TextMatch> found;
    const std::u32string needle = folded(text::to_u32(query), options.match_case);
    if (needle.empty()) {
        return found;
    }
    for (std::size_t index = 0; index < segments.size(); ++index) {
        const std::vector<TextMatch> here = find_folded(
            folded(text::to_u32(segments[index].text), options.match_case), needle, options, index);
        found.insert(found.end(), here.begin(), here.end());
    }
    return found;
}

std::optional<TextMatch> find_next(const std::vector<Segment>& segments, std::string_view query,
                                   const FindOptions& options, const std::optional<TextMatch>& from,
                                   bool backwards) {
    const std::u32string needle = folded(text::to_u32(query), options.match_case);
    const std::size_t count = segments.size();
    if (needle.empty() || count == 0) {
        return std::nullopt;
    }
    const auto before = [](const TextMatch& a, const TextMatch& b) {
        return a.segment < b.segment || (a.segment == b.segment && a.begin < b.begin);
    };
    // One pass over every segment, starting with the one that holds `from`, and that segment
    // once more at the end for the matches on the other side of `from` (the search goes round).
    const std::size_t first =
        from ? std::min(from->segment, count - 1) : (backwards ? count - 1 : 0);
    const std::size_t steps = from ? count + 1 : count;
    for (std::size_t step = 0; step < steps; ++step) {
        const std::size_t index =
            backwards ? (first + count - step % count) % count : (first + step) % count;
        const std::vector<TextMatch> here = find_folded(
            folded(text::to_u32(segments[index].text), options.match_case), needle, options, index);
        const auto wanted = [&](const TextMatch& match) {
            if (!from || (step != 0 && step != count)) {
                return true;
            }
            if (backwards) {
                return step == 0 ? before(match, *from) : !before(match, *from);
            }
            return step == 0 ? before(*from, match) : !before(*from, match);
        };
        if (backwards) {
            for (auto it = here.rbegin(); it != here.rend(); ++it) {
                if (wanted(*it)) {
                    return *it;
                }
            }
        } else {
            for (const TextMatch& match : here) {
                if (wanted(match)) {
                    return match;
                }
            }
        }
    }
    return std::nullopt;
}

std::string replace_in_text(std::string_view text, std::string_view query,
                            std::string_view replacement, const FindOptions& options,
                            std::size_t* count) {
    const std::u32string original = text::to_u32(text);
    const std::vector<TextMatch> found = find_in_text(original, text::to_u32(query), options);
    if (count != nullptr) {
        *count = found.size();
    }
    if (found.empty()) {
        return std::string(text);
    }
    const std::u32string with = text::to_u32(replacement);
    std::u32string out;
    std::size_t at = 0;
    for (const TextMatch& match : found) {
        out.append(original, at, match.begin - at);
        out += with;
        at = match.begin + match.length;
    }
    out.append(original, at, std::u32string::npos);
    return text::to_utf8(out);
}

std::optional<ShownSpan> shown_span(const Segment& segment, const TextMatch& match) {
    const std::u32string stored = text::to_u32(segment.text);
    std::size_t lead = 0;
    while (lead < stored.size() && text::is_space(stored[lead])) {
        ++lead;
    }
    if (match.begin < lead || match.begin + match.length > stored.size()) {
        return std::nullopt;
    }
    const auto utf16 = [&](std::size_t from, std::size_t count) {
        return static_cast<long long>(QString::fromStdU32String(stored.substr(from, count)).size());
    };
    return ShownSpan{utf16(lead, match.begin - lead), utf16(match.begin, match.length)};
}

bool match_holds(const std::vector<Segment>& segments, const TextMatch& match,
                 std::string_view query, const FindOptions& options) {
    if (match.segment >= segments.size()) {
        return false;
    }
    const std::vector<TextMatch> here = find_in_text(text::to_u32(segments[match.segment].text),
                                                     text::to_u32(query), options, match.segment);
    for (const TextMatch& candidate : here) {
        if (candidate == match) {
            return true;
        }
    }
    return false;
}

}  // namespace clipwise::content
