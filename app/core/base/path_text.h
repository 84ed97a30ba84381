#pragma once

// The one way a file-system path becomes text and text becomes a path. Text in this program is
// UTF-8 (JSON, logs, messages, command lines handed to the process runner); a path's native
// narrow form is not (on Windows it is the ANSI code page, which garbles or throws for a user
// folder with letters outside it).

#include <filesystem>
#include <string>
#include <string_view>

namespace clipwise::paths {

// The path as UTF-8 text, on every platform.
std::string to_utf8(const std::filesystem::path& path);

// The path that UTF-8 `text` names, on every platform.
std::filesystem::path from_utf8(std::string_view text);

}  // namespace clipwise::paths
