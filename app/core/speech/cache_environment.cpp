/*
 * Gathers the model-hub and general cache folders under one root and publishes their paths as
 * environment variables, which child processes started later inherit.
 */
#include "core/speech/cache_environment.h"

#include <QByteArray>
#include <QString>

#include "core/base/platform.h"

namespace clipwise::speech {

std::filesystem::path configure_cache_environment(const std::filesystem::path& models_folder) {
    // An absolute root keeps the variables valid if the working directory changes later.
    const auto root = std::filesystem::absolute(models_folder);
    const auto hub_home = root / "huggingface";
    const auto hub_cache = hub_home / "hub";
    const auto transformers = hub_home / "transformers";
    const auto general_cache = root / "cache";
    for (const auto& dir : {root, hub_home, hub_cache, transformers, general_cache}) {
        // A failed creation is not reported; the variables are set all the same.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    auto set = [](const char* name, const std::filesystem::path& value) {
        qputenv(name, platform::to_qstring(value).toUtf8());
    };
    set("HF_HOME", hub_home);
    set("HF_HUB_CACHE", hub_cache);
    set("HUGGINGFACE_HUB_CACHE", hub_cache);
    set("TRANSFORMERS_CACHE", transformers);
    set("XDG_CACHE_HOME", general_cache);
    qputenv("HF_HUB_DISABLE_PROGRESS_BARS", "1");
    return root;
}

}  // namespace clipwise::speech
