#include "core/net/app_identity.h"

#include <gtest/gtest.h>

namespace clipwise::net {
namespace {

TEST(AppIdentity, TitleJoinsNameAndDisplayVersion) {
    EXPECT_EQ(full_title(), "Corvane Clipwise 0.9.0 Beta");
}

TEST(AppIdentity, VersionTextsReadAsTheirRunsOfDigits) {
    using Tuple = std::vector<std::int64_t>;
    struct Case {
        const char* text;
        Tuple numbers;
    };
    for (const Case& c : {
             Case{"0.9.0", {0, 9, 0}},
             Case{"0.9.0 Beta", {0, 9, 0}},
             Case{"v1.2", {1, 2}},
             Case{"1.0.0-rc2", {1, 0, 0, 2}},
             Case{"1.2.3.4.5", {1, 2, 3, 4}},
             Case{"007.010", {7, 10}},
             Case{"release 2026_07", {2026, 7}},
             Case{"", {0, 0, 0}},
             Case{"beta", {0, 0, 0}},
             Case{"99999999999999999999.1", {INT64_MAX, 1}},
         }) {
        EXPECT_EQ(version_tuple(c.text), c.numbers) << c.text;
    }
}

TEST(AppIdentity, ComparesVersionsNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Case& c : {
             Case{"1.0", "1.0.0", 0},
             Case{"0.10.0", "0.9.0", 1},
             Case{"0.9.0", "0.10.0", -1},
             Case{"1.0.0-rc2", "1.0.0", 1},
             Case{"1.2.3.4.5", "1.2.3.4", 0},
             Case{"1.2.3.4.5", "1.2.3.5", -1},
             Case{"0.9.0 Beta", "0.9.0", 0},
             Case{"", "0.0.0", 0},
             Case{"2", "1.99.99", 1},
         }) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
        EXPECT_EQ(is_older_than(c.a, c.b), c.expected == -1) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace clipwise::net
