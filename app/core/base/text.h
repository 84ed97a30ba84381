#pragma once

// Unicode-aware text helpers on UTF-8 std::string: trimming, splitting, slugs, safe file names,
// web-address and media-extension tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::text {

// The Unicode white-space set (includes U+001C..U+001F, U+0085, U+00A0, U+2000..U+200A, ...).
bool is_space(char32_t code_point);

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);
// Splits on runs of Unicode white space, ignoring leading and trailing runs.
std::vector<std::string> split_whitespace(std::string_view text);
// Number of Unicode code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);
// The first or the last `count` code points of the text; undecodable bytes become U+FFFD.
std::string first_code_points(std::string_view text, std::size_t count);
std::string last_code_points(std::string_view text, std::size_t count);
// Unicode lower case.
std::string to_lower(std::string_view text);
// The items with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// UTF-8 <-> code points; invalid bytes become U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
// Unicode letters (any script).
bool is_letter(char32_t code_point);
// Unicode letters, digits (any numeric class) and the underscore.
bool is_word_char(char32_t code_point);

// Lower-case slug of letters and digits of any script joined by "-".
std::string slugify(std::string_view text, std::string_view fallback = "transcript");
// A file name that every desktop file system accepts.
std::string safe_filename(std::string_view name);
// True when the trimmed text starts with http:// or https:// (any letter case).
bool is_url(std::string_view text);

inline constexpr const char* kVideoExtensions[] = {".avi", ".mkv", ".mov", ".mp4", ".webm"};
inline constexpr const char* kAudioExtensions[] = {".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
// True when the file's extension (any letter case) is a supported audio or video extension.
bool is_supported_media(const std::filesystem::path& path);

}  // namespace clipwise::text
