#include "core/clips/clip_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/clips/clip_errors.h"

namespace clipwise::clips {

namespace {

// A silence this long ends a caption, so that nothing stays on screen while nobody speaks.
constexpr double kPauseSeconds = 0.6;
// A gap shorter than this between two captions is bridged, so that the text does not blink.
constexpr double kBridgeSeconds = 0.3;

// Widest caption that still reads at a glance, in tenths of a narrow character: two lines of
// Latin text. A caption without blanks cannot wrap, and at the default size ten wide
// characters fill the line of a vertical frame; larger letters take fewer.
std::size_t max_caption_width(ClipFrame frame, int font_size) {
    constexpr int kDefaultSize = 76;
    const std::size_t at_default = frame == ClipFrame::Wide ? 420 : 240;
    return at_default * kDefaultSize / static_cast<std::size_t>(std::max(12, font_size));
}

// Chinese, Japanese and Korean characters and full-width forms take about two and a half narrow
// characters' room.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

std::size_t display_width(std::string_view word) {
    std::size_t width = 0;
    for (const char32_t c : text::to_u32(word)) {
        width += is_wide(c) ? 24 : 10;
    }
    return width;
}

bool ends_sentence(std::string_view word) {
    const std::u32string code_points = text::to_u32(word);
    if (code_points.empty()) {
        return false;
    }
    switch (code_points.back()) {
        case U'.':
        case U'?':
        case U'!':
        case U'\u2026':
        case U'\u3002':
        case U'\uFF1F':
        case U'\uFF01':
            return true;
        default:
            return false;
    }
}

std::string ass_time(double seconds) {
    const long long centis = std::llround(std::max(0.0, seconds) * 100.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", centis / 360000,
                  (centis / 6000) % 60, (centis / 100) % 60, centis % 100);
    return text;
}

// "&HBBGGRR&", the form of an inline colour tag.
std::string inline_colour(const std::string& hex) {
    const std::string full = ass_colour(hex).value_or("&H00FFFFFF");
    return "&H" + full.substr(4) + "&";
}

// A font name goes into a comma-separated style line.
std::string style_field(std::string_view text) {
    std::string cleaned;
    for (char c : ass_text(text)) {
        if (c != ',') {
            cleaned += c;
        }
    }
    return text::trim(cleaned);
}

std::string style_line(const std::string& name, const ClipStyle& style, int size, int alignment,
                       const SafeArea& safe, int margin_v) {
    const int box_alpha = static_cast<int>(std::lround((100 - style.box_opacity) * 2.55));
    const std::string primary = ass_colour(style.text_colour).value_or("&H00FFFFFF");
    const std::string outline = style.box
                                    ? ass_colour(style.box_colour, box_alpha).value_or("&H80000000")
                                    : ass_colour(style.outline_colour).value_or("&H00000000");
    // Border style 3 draws an opaque box in the outline colour, the outline width as padding.
    const int border_style = style.box ? 3 : 1;
    return "Style: " + name + "," + style_field(style.font) + "," + std::to_string(size) + "," +
           primary + "," + primary + "," + outline + ",&H80000000," + (style.bold ? "-1" : "0") +
           ",0,0,0,100,100,0,0," + std::to_string(border_style) + "," +
           std::to_string(style.outline) + ",0," + std::to_string(alignment) + "," +
           std::to_string(safe.left) + "," + std::to_string(safe.right) + "," +
           std::to_string(margin_v) + ",1\n";
}

// The caption with word `highlighted` in the highlight colour.
std::string caption_text(const CaptionGroup& group, std::size_t highlighted,
                         const ClipStyle& style) {
    std::string out;
    if (style.show_speakers && !group.speaker.empty()) {
        out += "{\\fs" + std::to_string(std::max(12, style.font_size * 6 / 10)) + "}" +
               ass_text(group.speaker) + "{\\r}\\N";
    }
    for (std::size_t i = 0; i < group.words.size(); ++i) {
        if (i > 0 && !group.words[i].joined) {
            out += " ";
        }
        if (i == highlighted) {
            out += "{\\c" + inline_colour(style.highlight_colour) + "}" +
                   ass_text(group.words[i].text) + "{\\c" + inline_colour(style.text_colour) + "}";
        } else {
            out += ass_text(group.words[i].text);
        }
    }
    return out;
}

}  // namespace

std::optional<ClipFrame> parse_clip_frame(std::string_view text) {
    const std::string trimmed = text::trim(text);
    if (trimmed == "9:16") {
        return ClipFrame::Vertical;
    }
    if (trimmed == "1:1") {
        return ClipFrame::Square;
    }
    if (trimmed == "16:9") {
        return ClipFrame::Wide;
    }
    return std::nullopt;
}

std::string clip_frame_name(ClipFrame frame) {
    switch (frame) {
        case ClipFrame::Square:
            return "1:1";
        case ClipFrame::Wide:
            return "16:9";
        case ClipFrame::Vertical:
            break;
    }
    return "9:16";
}

FrameSize frame_size(ClipFrame frame) {
    switch (frame) {
        case ClipFrame::Square:
            return {1080, 1080};
        case ClipFrame::Wide:
            return {1920, 1080};
        case ClipFrame::Vertical:
            break;
    }
    return {1080, 1920};
}

SafeArea safe_area(ClipFrame frame) {
    switch (frame) {
        // Feed posts: the app's overlays are light, a margin keeps text off the edges.
        case ClipFrame::Square:
            return {.left = 86, .top = 86, .right = 86, .bottom = 130};
        case ClipFrame::Wide:
            return {.left = 150, .top = 80, .right = 150, .bottom = 110};
        case ClipFrame::Vertical:
            break;
    }
    // Shorts, Reels and TikTok: the caption bar and account line take the bottom quarter, the
    // like/share buttons a column on the right, the search and tabs the top.
    return {.left = 90, .top = 220, .right = 170, .bottom = 500};
}

std::vector<TimedWord> transcript_words(const Transcript& transcript) {
    std::vector<TimedWord> words;
    for (const auto& segment : transcript.segments) {
        const std::string speaker = segment.has_speaker() ? *segment.speaker : "";
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) {
                std::string spoken = text::trim(word.word);
                if (spoken.empty()) {
                    continue;
                }
                const bool joined = !text::is_space(text::to_u32(word.word).front());
                words.push_back({std::move(spoken), word.start, std::max(word.start, word.end),
                                 speaker, joined});
            }
            continue;
        }
        // Without timings: the words between blanks, each wide character a word of its own
        // (Chinese and Japanese are written without blanks), timed in proportion to their
        // length with the blank after each.
        struct Piece {
            std::string text;
            bool joined = false;
            std::size_t weight = 0;
        };
        std::vector<Piece> pieces;
        for (const auto& run : text::split_whitespace(segment.text)) {
            bool first = true;
            std::u32string narrow;
            const auto flush = [&] {
                if (!narrow.empty()) {
                    pieces.push_back({text::to_utf8(narrow), !first, narrow.size() + 1});
                    narrow.clear();
                    first = false;
                }
            };
            for (const char32_t c : text::to_u32(run)) {
                if (is_wide(c)) {
                    flush();
                    pieces.push_back({text::to_utf8(std::u32string(1, c)), !first, 1});
                    first = false;
                } else {
                    narrow += c;
                }
            }
            flush();
        }
        std::size_t total = 0;
        for (const auto& piece : pieces) {
            total += piece.weight;
        }
        const double span = std::max(0.0, segment.end - segment.start);
        std::size_t passed = 0;
        for (const auto& piece : pieces) {
            const double start = segment.start + span * static_cast<double>(passed) / total;
            passed += piece.weight;
            const double end = segment.start + span * static_cast<double>(passed) / total;
            words.push_back({piece.text, start, end, speaker, piece.joined});
        }
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const TimedWord& a, const TimedWord& b) { return a.start < b.start; });
    return words;
}

ClipRange snap_clip_range(const std::vector<TimedWord>& words, double from, double to,
                          double recording_end) {
    if (!std::isfinite(from) || !std::isfinite(to) || to <= from) {
        throw ClipRangeError("The clip from " + timecode::format_timestamp(from, true) + " to " +
                             timecode::format_timestamp(to, true) +
                             " is empty: its end must come after its start.");
    }
    if (recording_end > 0.0 && from >= recording_end) {
        throw ClipRangeError("The clip would start at " + timecode::format_timestamp(from, true) +
                             ", but the recording ends at " +
                             timecode::format_timestamp(recording_end, true) + ".");
    }
    ClipRange range{std::max(0.0, from), to};
    // Recognised words may overlap a little: an end moved out of one word can land inside the
    // next, so the ends move until neither lies inside any word.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& word : words) {
            if (word.start < range.start && range.start < word.end) {
                range.start = word.start;
                moved = true;
            }
            if (word.start < range.end && range.end < word.end) {
                range.end = word.end;
                moved = true;
            }
        }
    }
    if (recording_end > 0.0) {
        range.end = std::min(range.end, recording_end);
    }
    return range;
}

std::vector<CaptionGroup> caption_groups(const std::vector<TimedWord>& words,
                                         const ClipRange& range, const ClipStyle& style,
                                         ClipFrame frame) {
    const std::size_t per_caption = static_cast<std::size_t>(std::max(1, style.words_per_caption));
    std::vector<CaptionGroup> groups;
    std::size_t used = 0;
    bool sentence_ended = false;
    double last_end = 0.0;
    for (const auto& word : words) {
        if (word.end <= range.start || word.start >= range.end) {
            continue;
        }
        const double start = std::max(word.start, range.start) - range.start;
        const double end = std::min(word.end, range.end) - range.start;
        // The first word of a caption needs no blank before it.
        const std::size_t width = display_width(word.text);
        const std::size_t gap = word.joined ? 0 : 10;
        const bool fresh = groups.empty() || groups.back().words.size() >= per_caption ||
                           sentence_ended || start - last_end > kPauseSeconds ||
                           word.speaker != groups.back().speaker ||
                           used + gap + width > max_caption_width(frame, style.font_size);
        if (fresh) {
            groups.push_back({{}, word.speaker, start, end});
            used = 0;
        }
        CaptionGroup& group = groups.back();
        group.words.push_back({word.text, start, end, word.joined});
        group.end = std::max(group.end, end);
        used += (used == 0 ? 0 : gap) + width;
        sentence_ended = ends_sentence(word.text);
        last_end = end;
    }
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
        const double gap = groups[i + 1].start - groups[i].end;
        if (gap > 0.0 && gap < kBridgeSeconds) {
            groups[i].end = groups[i + 1].start;
        }
    }
    return groups;
}

std::string clip_file_name(std::string_view recording_stem, double from, double to) {
    const auto compact = [](double seconds) {
        std::string time = timecode::format_timestamp(seconds);
        std::erase(time, ':');
        return time;
    };
    return text::safe_filename(std::string(recording_stem) + "-" + compact(from) + "-" +
                               compact(to) + ".mp4");
}

ClipPlan plan_clip(const Transcript& transcript, double from, double to, ClipFrame frame,
                   const ClipStyle& style, double recording_end) {
    const std::vector<TimedWord> words = transcript_words(transcript);
    const double end = recording_end > 0.0 ? recording_end : transcript.duration();
    ClipPlan plan;
    plan.frame = frame;
    plan.style = style;
    plan.range = snap_clip_range(words, from, to, end);
    plan.captions = caption_groups(words, plan.range, style, frame);
    return plan;
}

std::string ass_text(std::string_view text) {
    std::string out;
    for (const char32_t c : text::to_u32(text)) {
        if (c == U'{') {
            out += '(';
        } else if (c == U'}') {
            out += ')';
        } else if (c == U'\\') {
            out += "\u2216";  // SET MINUS looks like a backslash and escapes nothing
        } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
            out += ' ';
        } else {
            out += text::to_utf8(std::u32string(1, c));
        }
    }
    return out;
}

std::string ass_document(const ClipPlan& plan) {
    const FrameSize size = frame_size(plan.frame);
    const SafeArea safe = safe_area(plan.frame);
    const ClipStyle& style = plan.style;
    int alignment = 2;
    int margin_v = safe.bottom;
    if (style.position == CaptionPosition::Middle) {
        alignment = 5;
        margin_v = 0;
    } else if (style.position == CaptionPosition::Top) {
        alignment = 8;
        margin_v = safe.top;
    }
    std::string out =
        "[Script Info]\n"
        "ScriptType: v4.00+\n"
        "PlayResX: " +
        std::to_string(size.width) + "\nPlayResY: " + std::to_string(size.height) +
        "\nWrapStyle: 0\nScaledBorderAndShadow: yes\nYCbCr Matrix: None\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
    out += style_line("Caption", style, style.font_size, alignment, safe, margin_v);
    out += style_line("Title", style, std::max(12, style.font_size * 8 / 10), 8, safe, safe.top);
    out +=
        "\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    if (!text::trim(plan.title).empty()) {
        out += "Dialogue: 0," + ass_time(0.0) + "," + ass_time(plan.range.duration()) +
               ",Title,,0,0,0,," + ass_text(text::trim(plan.title)) + "\n";
    }
    for (const auto& group : plan.captions) {
        for (std::size_t i = 0; i < group.words.size(); ++i) {
            const double start = i == 0 ? group.start : group.words[i].start;
            const double end = i + 1 < group.words.size() ? group.words[i + 1].start : group.end;
            if (ass_time(start) == ass_time(end) || end < start) {
                continue;
            }
            out += "Dialogue: 1," + ass_time(start) + "," + ass_time(end) + ",Caption,,0,0,0,," +
                   caption_text(group, i, style) + "\n";
        }
    }
    return out;
}

}  // namespace clipwise::clips
