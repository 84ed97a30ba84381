#pragma once

// Handing a file to the desktop: starting another program without waiting for it, and opening
// a file with the system's default action (a downloaded installer starts this way).
// Implementations: platform_open.cpp, platform_open_posix.cpp, platform_open_windows.cpp.

#include <filesystem>
#include <string>
#include <vector>

namespace clipwise::platform {

// Starts `program` with `arguments` as an independent process and returns at once. Throws
// clipwise::Error with the system's reason when it could not be started.
void start_detached(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments);

// Opens `file` with the desktop's default action without waiting: the shell's "open" on
// Windows, "open" on macOS, "xdg-open" elsewhere. Throws clipwise::Error when nothing could be
// started.
void open_with_default_action(const std::filesystem::path& file);

}  // namespace clipwise::platform
