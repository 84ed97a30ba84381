#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace clipwise::clock {
namespace {

TEST(Clock, StoredTimeForms) {
    // 2026-07-23T10:15:00Z plus 750 ms.
    const TimePoint time{std::chrono::milliseconds(1784801700750LL)};
    EXPECT_EQ(utc_timestamp(time), "2026-07-23T10:15:00+00:00");
    EXPECT_DOUBLE_EQ(unix_seconds(time), 1784801700.75);
    EXPECT_TRUE(std::regex_match(local_timestamp(time),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
    // Before the epoch the second is still the earlier one, not rounded toward zero.
    EXPECT_EQ(utc_timestamp(TimePoint{std::chrono::milliseconds(-500)}),
              "1969-12-31T23:59:59+00:00");
}

}  // namespace
}  // namespace clipwise::clock
