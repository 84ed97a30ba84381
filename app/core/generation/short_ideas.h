#pragma once

// Short-clip ideas grounded in the transcript: the model's ideas keep their times when those
// point at a real range of the video (extended when too brief), are moved to the best matching
// unused transcript segment when they do not, get missing texts from that segment, and are
// replaced by strong moments spread over the whole video when they all sit near its start.
// Every repair is reported as a warning; nothing here fails.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/generation/output_records.h"

namespace clipwise::generation {

struct ShortIdeasResult {
    std::vector<ShortIdea> ideas;
    std::vector<std::string> warnings;  // each warning once, first occurrence first
};

// The ideas for the answer's `shorts_ideas` value (a list of objects, one object, or anything).
ShortIdeasResult _coerce_short_ideas(const json::Json& raw, const Transcript& transcript,
                                     const content::ContentSettings& settings);

struct ShortRange {
    std::optional<double> start;
    std::optional<double> end;
};
// Start and end seconds of a candidate from "start"/"end" (or "start_time"/"end_time"), else
// the times inside "timestamp" (or "time"); a start without an end gets "duration" seconds
// (5 to 90, 5 when absent).
ShortRange _parse_short_range(const json::Json& item);

// Indices of the non-blank segments, strongest hook first (equal scores in transcript order).
std::vector<std::size_t> _best_short_segments(const Transcript& transcript);
// Up to `count` segment indices: the strongest segment of each of `count` equal windows of the
// video (windows without one are skipped).
std::vector<std::size_t> _diverse_short_segments(const Transcript& transcript, std::size_t count);

struct GroundedTime {
    double start = 0.0;
    double end = 0.0;
    std::string evidence;  // trimmed text of the chosen segment; "" when none was left
};
// The unused segment that best matches the candidate's words; records its start in `used`.
GroundedTime _ground_short_time(const json::Json& item, const Transcript& transcript,
                                std::set<double>& used);

// A clip shorter than this is too short to stand on its own as a short video.
inline constexpr double MIN_SHORT_SECONDS = 15.0;
// Extending a clip stops at a sentence end, or at the last segment end within this many seconds
// when the speech has no sentence end that soon.
inline constexpr double MAX_EXTENDED_SHORT_SECONDS = 60.0;

struct ClipRange {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const ClipRange&) const = default;
};
// A clip shorter than MIN_SHORT_SECONDS widened along whole sentences of the transcript: its end
// moves to the end of following segments until the clip is long enough and ends where a sentence
// ends; near the end of the recording its start moves back to where an earlier sentence starts.
// Where speech runs out it takes the silence around it, within the recording. A clip that is
// long enough, or a recording shorter than that, keeps what it has.
ClipRange _extend_short_clip(const Transcript& transcript, ClipRange clip);

// "TikTok", "Instagram Reels", "YouTube Shorts" for the selected platforms, in that order;
// "Short-form video" when none of them is selected.
std::vector<std::string> _short_platform_names(const content::ContentSettings& settings);

}  // namespace clipwise::generation
