#include "core/base/clock.h"

#include <cstdio>
#include <ctime>

namespace clipwise::clock {

namespace {

// "2026-07-23T10:15:00"; written by hand so that no locale can change it.
std::string iso_seconds(const std::tm& parts) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::time_t whole_seconds(TimePoint time) {
    // Truncation toward the earlier second, also for times before the epoch.
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

}  // namespace

std::string local_timestamp(TimePoint time) {
    const std::time_t seconds = whole_seconds(time);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    return iso_seconds(parts);
}

std::string utc_timestamp(TimePoint time) {
    const std::time_t seconds = whole_seconds(time);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    return iso_seconds(parts) + "+00:00";
}

double unix_seconds(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace clipwise::clock
