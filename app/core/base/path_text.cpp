#include "core/base/path_text.h"

namespace clipwise::paths {

// u8string() and the char8_t constructor convert between UTF-8 and the native form (UTF-16 on
// Windows); where the native form is already bytes they pass them through unchanged.
std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace clipwise::paths
