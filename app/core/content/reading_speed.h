#pragma once

// Whether a subtitle line can be read in the time it is shown. A viewer reads about 20
// characters a second, and a line shown for less than a second is gone before the eye gets
// there.

#include "core/base/transcript.h"

namespace clipwise::content {

inline constexpr double MAX_READING_SPEED = 20.0;  // characters a second
inline constexpr double MIN_LINE_SECONDS = 1.0;

struct ReadingMarks {
    bool too_fast = false;   // more than MAX_READING_SPEED characters a second
    bool too_short = false;  // shown for less than MIN_LINE_SECONDS
    double characters_per_second = 0.0;

    bool any() const { return too_fast || too_short; }
};

// Characters are the code points of the trimmed text, blanks included, as subtitlers count
// them. A line with text and no time at all is too fast; a blank line is never too fast.
ReadingMarks reading_marks(const Segment& segment);

}  // namespace clipwise::content
