/*
 * Passes the file's path to the desktop's opener command; errors from `start_detached` reach the
 * caller unchanged.
 */
#include "core/base/platform_open.h"

namespace clipwise::platform {

void open_with_default_action(const std::filesystem::path& file) {
#ifdef __APPLE__
    start_detached("open", {file.string()});
#else
    start_detached("xdg-open", {file.string()});
#endif
}

}  // namespace clipwise::platform
