/*
 * Turns version texts into lists of numbers and orders them number by number, so that "0.10.0" is
 * newer than "0.9.0", which a plain text comparison would get wrong. The older-than test rests on
 * the three-way comparison, which rests on the digit scan, and malformed text is read as far as it
 * has digits rather than rejected.
 */
#include "core/net/app_identity.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace clipwise::net {

std::string full_title() {
    return std::string(APP_NAME) + " " + std::string(APP_DISPLAY_VERSION);
}

std::vector<std::int64_t> version_tuple(std::string_view version) {
    std::vector<std::int64_t> numbers;
    std::size_t i = 0;
    while (i < version.size() && numbers.size() < 4) {
        if (version[i] < '0' || version[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < version.size() && version[end] >= '0' && version[end] <= '9') {
            ++end;
        }
        std::int64_t value = 0;
        const auto result = std::from_chars(version.data() + i, version.data() + end, value);
        // from_chars leaves the value untouched on overflow, so without this an oversized number
        // would read as 0 and sort as the oldest.
        if (result.ec == std::errc::result_out_of_range) {
            value = std::numeric_limits<std::int64_t>::max();
        }
        numbers.push_back(value);
        i = end;
    }
    if (numbers.empty()) {
        return {0, 0, 0};
    }
    return numbers;
}

int compare_versions(std::string_view a, std::string_view b) {
    auto left = version_tuple(a);
    auto right = version_tuple(b);
    const std::size_t length = std::max(left.size(), right.size());
    left.resize(length, 0);
    right.resize(length, 0);
    if (left < right) {
        return -1;
    }
    return left == right ? 0 : 1;
}

bool is_older_than(std::string_view installed, std::string_view target) {
    return compare_versions(installed, target) == -1;
}

}  // namespace clipwise::net
