/*
 * Checks the conversion between seconds and time texts in both directions, with tables that
 * concentrate on rounding, missing or absurd values and malformed input.
 */
#include "core/base/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace clipwise::timecode {
namespace {

TEST(Timecode, FormatTable) {
    struct Case {
        std::optional<double> seconds;
        bool millis;
        bool comma;
        const char* expected;
    };
    // Missing, negative and NaN values show as zero. Without milliseconds the fraction is cut, not
    // rounded: 59.999 stays at 59 seconds. The held value of 2^53 = 9007199254740992 seconds is
    // 2501999792983 hours with 2192 seconds left, which gives 36:32.
    const Case cases[] = {
        {0.0, false, false, "00:00:00"},
        {std::nullopt, true, false, "00:00:00.000"},
        {-5.0, false, false, "00:00:00"},
        {-0.5, true, true, "00:00:00,000"},
        {NAN, false, false, "00:00:00"},
        {59.999, false, false, "00:00:59"},
        {3661.5, true, true, "01:01:01,500"},
        {3661.5, true, false, "01:01:01.500"},
        {360000.0, false, false, "100:00:00"},
        // ties to even on the exact stored value: 0.0625 * 1000 = 62.5 -> 62
        {10.0625, true, false, "00:00:10.062"},
        {10.1875, true, false, "00:00:10.188"},
        // a fraction that rounds to 1000 keeps its whole second and shows 999
        {5.9996, true, false, "00:00:05.999"},
        {59.99999, true, true, "00:00:59,999"},
        // absurd or infinite values are held at 2^53 seconds instead of overflowing
        {1e300, false, false, "2501999792983:36:32"},
        {INFINITY, false, false, "2501999792983:36:32"},
    };
    for (const auto& c : cases) {
        // The -1.0 only labels the row without a value in a failure message.
        EXPECT_EQ(format_timestamp(c.seconds, c.millis, c.comma), c.expected)
            << (c.seconds ? *c.seconds : -1.0);
    }
    EXPECT_EQ(srt_timestamp(3661.5), "01:01:01,500");
    EXPECT_EQ(vtt_timestamp(3661.5), "01:01:01.500");
}

TEST(Timecode, ParseTable) {
    struct Case {
        const char* text;
        double expected;
    };
    // Each colon multiplies what came before by 60, so a fourth part is allowed: 1:2:3 is 3723,
    // and 3723 * 60 + 4 is 223384. Empty parts are skipped rather than read as 0: "1::30" is 1:30,
    // or 90 seconds, not 3630. One unreadable part makes the whole result 0.
    const Case cases[] = {
        {"01:02:03,250", 3723.25},
        {"01:02:03.250", 3723.25},
        {"02:03", 123.0},
        {"42", 42.0},
        {"  7.5 ", 7.5},
        {"1::30", 90.0},
        {"abc", 0.0},
        {"1:xx:3", 0.0},
        {"", 0.0},
        {"100:00:00", 360000.0},
        {"+5", 5.0},
        {"1:2:3:4", 3723.0 * 60 + 4},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parse_timestamp(c.text), c.expected) << c.text;
    }
}

TEST(Timecode, HumanDurationTable) {
    struct Case {
        std::optional<double> seconds;
        const char* expected;
    };
    // Fractions are cut, so 3599.99 stays at 59:59. From one hour on the form changes: 3725 = 3600
    // + 2 * 60 + 5 gives "1h 02m 05s".
    const Case cases[] = {
        {std::nullopt, "00:00"}, {0.0, "00:00"},         {59.9, "00:59"},          {61.0, "01:01"},
        {3599.99, "59:59"},      {3725.0, "1h 02m 05s"}, {36000.0, "10h 00m 00s"}, {-3.0, "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(human_duration(c.seconds), c.expected);
    }
}

}  // namespace
}  // namespace clipwise::timecode
