#pragma once

// What a clip will show, worked out from the transcript before ffmpeg runs: the time range cut
// at word boundaries, the captions a few words at a time with the spoken word's highlight
// times, and the ASS subtitle document that libass draws into the picture. Pure logic: nothing
// here starts a process or touches a file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/transcript.h"
#include "core/clips/clip_style.h"

namespace clipwise::clips {

// The picture shapes a clip is made in.
enum class ClipFrame { Vertical /* 9:16 */, Square /* 1:1 */, Wide /* 16:9 */ };

// "9:16", "1:1", "16:9"; nullopt for anything else.
std::optional<ClipFrame> parse_clip_frame(std::string_view text);
std::string clip_frame_name(ClipFrame frame);

struct FrameSize {
    int width = 1080;
    int height = 1920;
};
FrameSize frame_size(ClipFrame frame);

// The margins, in pixels, that captions keep clear of: the short-video apps lay their own
// caption bar, buttons and account line over the bottom and the right edge of a vertical video.
struct SafeArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
SafeArea safe_area(ClipFrame frame);

// One word of the recording, in seconds from the beginning of the media.
struct TimedWord {
    std::string text;  // trimmed, never empty
    double start = 0.0;
    double end = 0.0;
    std::string speaker;  // empty when unlabelled
    // Written without a blank before it (Chinese and Japanese words, a recogniser's word piece).
    bool joined = false;
};

// Every word of the transcript in time order. Segments with word timings give their words;
// a segment without them (typed or edited by hand) spreads its words evenly over its time,
// each in proportion to its length.
std::vector<TimedWord> transcript_words(const Transcript& transcript);

struct ClipRange {
    double start = 0.0;
    double end = 0.0;
    double duration() const { return end - start; }
};

// The range moved outward to whole words: a start inside a word moves to the word's start, an
// end inside a word to the word's end; then kept within 0 and `recording_end` (when it is
// above 0). Throws ClipRangeError when the range is empty, ends before it starts, or starts at
// or after the end of the recording.
ClipRange snap_clip_range(const std::vector<TimedWord>& words, double from, double to,
                          double recording_end);

// One caption on screen; times in seconds from the clip's start.
struct CaptionWord {
    std::string text;
    double start = 0.0;
    double end = 0.0;
    bool joined = false;  // shown without a blank before it
};
struct CaptionGroup {
    std::vector<CaptionWord> words;
    std::string speaker;
    double start = 0.0;  // when the first word is said
    double end = 0.0;    // when the last word ends (or, across a very short gap, the next starts)
};

// The words inside `range` in groups of at most `style.words_per_caption`: a new caption also
// starts after a sentence ends, at a pause, when the speaker changes, and before the caption
// would grow too wide to read at a glance in `frame` (two lines of Latin text; one line of
// Chinese or Japanese, which has no blanks to wrap at, a wide character counting double).
std::vector<CaptionGroup> caption_groups(const std::vector<TimedWord>& words,
                                         const ClipRange& range, const ClipStyle& style,
                                         ClipFrame frame = ClipFrame::Vertical);

struct ClipPlan {
    ClipRange range;
    ClipFrame frame = ClipFrame::Vertical;
    ClipStyle style;
    std::vector<CaptionGroup> captions;
    // Shown at the top for the whole clip when not empty (a recording without picture).
    std::string title;
};

// "<recording name>-HHMMSS-HHMMSS.mp4", a file name every desktop file system accepts.
std::string clip_file_name(std::string_view recording_stem, double from, double to);

// The range snapped (`recording_end` 0: the transcript's duration) and its captions.
ClipPlan plan_clip(const Transcript& transcript, double from, double to, ClipFrame frame,
                   const ClipStyle& style, double recording_end = 0.0);

// Outside text made safe as the text of an ASS event: braces (which open override tags) become
// parentheses, a backslash (which starts an escape such as \N) becomes a look-alike, and line
// breaks and other control characters become blanks.
std::string ass_text(std::string_view text);

// The ASS document of the plan: the frame as its canvas, one style for the captions (inside
// the safe area) and one for the title, and for every word of every caption one event that
// shows the caption with that word highlighted from the moment it is said until the next word.
std::string ass_document(const ClipPlan& plan);

}  // namespace clipwise::clips
