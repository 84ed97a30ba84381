#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clipwise::timecode {

// "HH:MM:SS", optionally with milliseconds after "." (or "," when `comma`). Negative, NaN or
// absent values count as 0. Milliseconds are rounded ties-to-even and never carry: a fraction
// that rounds to 1000 shows 999.
std::string format_timestamp(std::optional<double> seconds, bool millis = false,
                             bool comma = false);
// "HH:MM:SS,mmm"
std::string srt_timestamp(double seconds);
// "HH:MM:SS.mmm"
std::string vtt_timestamp(double seconds);
// Reads "HH:MM:SS", "MM:SS" or plain seconds, each with an optional fraction ("," or ".").
// Unreadable text gives 0.
double parse_timestamp(std::string_view text);
// "MM:SS" below an hour, else "1h 02m 05s"; 0 or absent gives "00:00".
std::string human_duration(std::optional<double> seconds);

}  // namespace clipwise::timecode
