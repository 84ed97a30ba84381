#pragma once

// What a video platform would refuse in a chapter list, checked independently of the code that
// makes the list: the first chapter not at 00:00:00, times that do not rise by at least 10
// seconds, a label used twice (ignoring case), a chapter that starts inside a silence of at least
// 5 seconds between spoken segments. Each fault is one readable line; none means acceptable.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/base/transcript.h"
#include "core/generation/output_records.h"

namespace clipwise::test_support {

inline std::vector<std::string> platform_chapter_faults(
    const std::vector<generation::Chapter>& chapters, const Transcript& transcript) {
    std::vector<std::string> faults;
    if (chapters.empty()) {
        return {"no chapters"};
    }
    if (chapters.front().time != "00:00:00") {
        faults.push_back("first chapter at " + chapters.front().time);
    }
    std::vector<std::pair<double, double>> speech;
    for (const Segment& segment : transcript.segments) {
        if (!text::trim(segment.text).empty()) {
            speech.emplace_back(segment.start, segment.end);
        }
    }
    std::sort(speech.begin(), speech.end());
    std::set<std::string> labels;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const double at = timecode::parse_timestamp(chapters[i].time);
        if (i > 0 && at - timecode::parse_timestamp(chapters[i - 1].time) < 10.0) {
            faults.push_back(chapters[i].time + " is less than 10 s after the chapter before");
        }
        if (!labels.insert(text::to_lower(text::trim(chapters[i].label))).second) {
            faults.push_back("label used twice: " + chapters[i].label);
        }
        double silent_since = 0.0;
        for (const auto& [start, end] : speech) {
            if (start > at) {
                if (i > 0 && start - silent_since >= 5.0) {
                    faults.push_back(chapters[i].time + " starts inside a long silence");
                }
                break;
            }
            if (end >= at) {
                break;
            }
            silent_since = std::max(silent_since, end);
        }
    }
    return faults;
}

}  // namespace clipwise::test_support
