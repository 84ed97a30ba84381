#include "core/content/reading_speed.h"

#include <limits>

#include "core/base/text.h"

namespace clipwise::content {

ReadingMarks reading_marks(const Segment& segment) {
    ReadingMarks marks;
    const double seconds = segment.end - segment.start;
    const auto characters = static_cast<double>(text::code_point_count(text::trim(segment.text)));
    marks.too_short = seconds < MIN_LINE_SECONDS;
    if (characters > 0.0) {
        marks.characters_per_second =
            seconds > 0.0 ? characters / seconds : std::numeric_limits<double>::infinity();
        marks.too_fast = marks.characters_per_second > MAX_READING_SPEED;
    }
    return marks;
}

}  // namespace clipwise::content
