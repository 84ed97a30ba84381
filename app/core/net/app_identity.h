#pragma once

// The program's identity and version in one place, and numeric comparison of version texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::net {

inline constexpr std::string_view APP_ID = "corvane-clipwise";
inline constexpr std::string_view APP_NAME = "Corvane Clipwise";
inline constexpr std::string_view APP_VERSION = "0.9.0";
inline constexpr std::string_view APP_CHANNEL = "beta";
inline constexpr std::string_view APP_DISPLAY_VERSION = "0.9.0 Beta";

// "Corvane Clipwise 0.9.0 Beta": the main window's title.
std::string full_title();

// The numbers a version text compares as: every run of decimal digits in order, the first four
// of them; 0, 0, 0 when there is none. Other characters only separate ("0.9.0 Beta" → 0, 9, 0;
// "1.0.0-rc2" → 1, 0, 0, 2). A number too large for 64 bits reads as the largest one.
std::vector<std::int64_t> version_tuple(std::string_view version);

// -1 when `a` is older than `b`, 0 when equal, 1 when newer; the shorter list is padded with
// zeros ("1.0" equals "1.0.0").
int compare_versions(std::string_view a, std::string_view b);

bool is_older_than(std::string_view installed, std::string_view target);

}  // namespace clipwise::net
