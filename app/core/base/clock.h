#pragma once

// Time stamps in the forms the program stores: local time without zone for a transcript's own
// creation time, UTC with an explicit "+00:00" for projects, generations and receipts, and
// floating-point seconds since the Unix epoch.

#include <chrono>
#include <string>

namespace clipwise::clock {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-07-23T12:15:00": local time to the second, no fraction, no zone.
std::string local_timestamp(TimePoint time = std::chrono::system_clock::now());
// "2026-07-23T10:15:00+00:00": UTC to the second.
std::string utc_timestamp(TimePoint time = std::chrono::system_clock::now());
// Seconds since the Unix epoch with the fraction kept.
double unix_seconds(TimePoint time = std::chrono::system_clock::now());

}  // namespace clipwise::clock
