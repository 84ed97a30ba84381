/*
 * Converts between seconds and clock-style text. The formatters first pass their value through
 * `non_negative`, which makes it fit for integer arithmetic, and then split it into hours, minutes
 * and seconds. The subtitle variants only choose the separator of `format_timestamp`. Parsing goes
 * the other way, folding the pieces between colons from left to right.
 */
#include "core/base/timecode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/base/text.h"

namespace clipwise::timecode {

namespace {

// Two is the least width, not the greatest: 100 hours print as "100".
std::string two_digits(std::int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
    return buffer;
}

// Whole seconds beyond 2^53 are no longer exact; larger values (and infinity) are held there so
// that the integer conversion below stays defined. Times read from model answers can be absurd.
constexpr double kMaxSeconds = 9007199254740992.0;

double non_negative(std::optional<double> seconds) {
    // NaN needs its own test: it compares false with everything, so it would slip past `< 0` and
    // `min` and reach the integer conversion, which is undefined for it.
    if (!seconds || std::isnan(*seconds) || *seconds < 0) {
        return 0.0;
    }
    return std::min(*seconds, kMaxSeconds);
}

}  // namespace

std::string format_timestamp(std::optional<double> seconds, bool millis, bool comma) {
    const double value = non_negative(seconds);
    const double whole = std::floor(value);
    const auto total = static_cast<std::int64_t>(whole);
    // For 3725 seconds: 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, giving "01:02:05".
    std::string result = two_digits(total / 3600) + ":" + two_digits(total % 3600 / 60) + ":" +
                         two_digits(total % 60);
    if (!millis) {
        return result;
    }
    auto ms = static_cast<std::int64_t>(std::nearbyint((value - whole) * 1000.0));
    // 59.9996 leaves 999.6, which rounds to 1000 and would print four digits. The seconds are
    // already written, so the fraction is held at 999.
    if (ms >= 1000) {
        ms = 999;
    }
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(ms));
    return result + (comma ? "," : ".") + buffer;
}

std::string srt_timestamp(double seconds) {
    return format_timestamp(seconds, true, true);
}

std::string vtt_timestamp(double seconds) {
    return format_timestamp(seconds, true, false);
}

double parse_timestamp(std::string_view text) {
    std::string cleaned = text::trim(text);
    for (char& c : cleaned) {
        if (c == ',') {
            c = '.';
        }
    }
    double result = 0.0;
    std::size_t start = 0;
    // `<=` lets the last piece be looked at even when it is empty; `start` then moves past the
    // size and ends the loop.
    while (start <= cleaned.size()) {
        std::size_t end = cleaned.find(':', start);
        if (end == std::string::npos) {
            end = cleaned.size();
        }
        std::string piece = text::trim(std::string_view(cleaned).substr(start, end - start));
        start = end + 1;
        // An empty piece is skipped without multiplying by 60, so ":30" is 30 and "1::30" is 90,
        // the same as "1:30".
        if (piece.empty()) {
            continue;
        }
        std::string_view digits = piece;
        // `from_chars` does not accept a leading plus sign.
        if (digits.front() == '+') {
            digits.remove_prefix(1);
        }
        double value = 0.0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole piece must be used up, so "12s" fails, and `from_chars` also reads "inf" and
        // "nan", hence the finite test. One bad piece makes the whole result 0, whatever was read
        // before it.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty() ||
            !std::isfinite(value)) {
            return 0.0;
        }
        // "1:02:05,5" runs 1, then 1 * 60 + 2 = 62, then 62 * 60 + 5.5 = 3725.5.
        result = result * 60.0 + value;
    }
    return result;
}

std::string human_duration(std::optional<double> seconds) {
    const double value = non_negative(seconds);
    if (value == 0.0) {
        return "00:00";
    }
    // The fraction is cut, not rounded: 59.9 seconds show as "00:59".
    const auto total = static_cast<std::int64_t>(std::trunc(value));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total % 3600 / 60;
    const std::int64_t secs = total % 60;
    if (hours > 0) {
        return std::to_string(hours) + "h " + two_digits(minutes) + "m " + two_digits(secs) + "s";
    }
    return two_digits(minutes) + ":" + two_digits(secs);
}

}  // namespace clipwise::timecode
