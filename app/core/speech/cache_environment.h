#pragma once

#include <filesystem>

namespace clipwise::speech {

// Creates the model-hub cache folders inside `models_folder` and points the process
// environment at them (overwriting inherited values), so that no cache lands outside the
// models folder. Returns `models_folder`.
std::filesystem::path configure_cache_environment(const std::filesystem::path& models_folder);

}  // namespace clipwise::speech
