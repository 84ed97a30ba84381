/*
 * Checks rounding and printing of decimals together, through a table of doubles whose result
 * depends on the binary value actually stored, not on the digits written in the source.
 */
#include "core/base/decimal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clipwise::decimal {
namespace {

TEST(Decimal, RoundsExactStoredValueTiesToEvenAndPrintsShortestPlain) {
    struct Case {
        double value;
        int places;
        const char* expected;
    };
    const Case cases[] = {
        {61.2375, 3, "61.237"},  // stored just below .2375
        {0.0625, 3, "0.062"},    // an exact tie goes to even
        {0.1875, 3, "0.188"},
        {2.5, 0, "2.0"},
        {3.5, 0, "4.0"},
        {12.5, 3, "12.5"},
        {0.0, 3, "0.0"},
        {5.0, 3, "5.0"},
        {0.0004, 3, "0.0"},
        {0.0005, 3, "0.001"},  // stored just above 0.0005
        {1.005, 2, "1.0"},     // stored just below 1.005
        {10799.9996, 3, "10800.0"},
        {1e16, 3, "10000000000000000.0"},  // never exponent form
        {-0.0001, 3, "-0.0"},
        {3723.25, 2, "3723.25"},
    };
    for (const auto& c : cases) {
        // Comparing text also pins the kept ".0" and the sign of negative zero, which a comparison
        // of doubles would miss because -0.0 equals 0.0.
        EXPECT_EQ(plain(round_places(c.value, c.places)), c.expected) << c.value;
    }
    EXPECT_EQ(plain(0.1), "0.1");
    EXPECT_EQ(plain(1e-5), "0.00001");
    // NaN is unequal even to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(round_places(NAN, 3)));
}

}  // namespace
}  // namespace clipwise::decimal
