#pragma once

// Content presets: named copies of the content settings, one JSON file each in the "presets"
// folder of the user data. A preset's name is its file name without ".json"; every function
// makes the name safe first, so a name can never leave the folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/content/content_settings.h"

namespace clipwise::content {

// A preset that is missing or cannot be read or parsed.
class PresetError : public Error {
public:
    using Error::Error;
};

// The "presets" folder of the user data, created on demand.
std::filesystem::path presets_dir();
// Every field at its default (the reset action).
ContentSettings default_settings();
// Names of the ".json" files directly in the folder, in code-point order.
std::vector<std::string> list_presets();
// Writes (or replaces) the preset atomically and returns its path. Throws FileWriteError.
std::filesystem::path save_preset(std::string_view name, const ContentSettings& settings);
// Throws PresetError when the preset is missing, unreadable, not JSON or not a JSON object.
ContentSettings load_preset(std::string_view name);
// True when the preset existed and was deleted; false when there was none. Throws PresetError
// when it exists but cannot be deleted.
bool delete_preset(std::string_view name);

}  // namespace clipwise::content
