/*
 * Maps preset names to JSON files in one folder of the user data and moves content settings in and
 * out of them. Saving, loading and deleting all build their path in preset_path, so a name given
 * to one reaches the same file in the others. Listing goes the other way, from file names back to
 * preset names, and opens no file.
 */
#include "core/content/presets.h"

#include <algorithm>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"

namespace clipwise::content {

namespace {

constexpr std::string_view kExtension = ".json";

std::filesystem::path preset_path(std::string_view name) {
    const std::string file_name = text::safe_filename(name) + std::string(kExtension);
    return presets_dir() / platform::to_path(QString::fromStdString(file_name));
}

std::string utf8_name(const std::filesystem::path& path) {
    return platform::to_qstring(path).toStdString();
}

}  // namespace

std::filesystem::path presets_dir() {
    return paths::sub_user_dir("presets");
}

ContentSettings default_settings() {
    return ContentSettings{};
}

std::vector<std::string> list_presets() {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(presets_dir(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file_name = utf8_name(it->path().filename());
        // The strict size test leaves out a file named just ".json", whose preset name would be
        // empty; "talk.json" is listed as "talk".
        if (file_name.size() > kExtension.size() && file_name.ends_with(kExtension) &&
            it->is_regular_file(ec)) {
            names.push_back(file_name.substr(0, file_name.size() - kExtension.size()));
        }
    }
    // UTF-8 byte order is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path save_preset(std::string_view name, const ContentSettings& settings) {
    const auto path = preset_path(name);
    json::write_file(path, settings.to_dict());
    return path;
}

ContentSettings load_preset(std::string_view name) {
    const auto path = preset_path(name);
    const std::string shown = "presets/" + utf8_name(path.filename());
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw PresetError("The preset " + shown + " does not exist.");
    }
    const auto text = json::read_text_file(path);
    if (!text) {
        throw PresetError("Could not read the preset " + shown + ".");
    }
    json::ParseFailure failure = json::ParseFailure::NotJson;
    const auto parsed = json::parse(*text, &failure);
    // Only too deep nesting gets the parser's own reason. Other parse failures fall through to the
    // next check, which gives them the same message as valid JSON that is no object, such as
    // "[1]".
    if (!parsed && failure == json::ParseFailure::TooDeep) {
        throw PresetError("The preset " + shown + " is damaged: " + json::failure_reason(failure) +
                          ".");
    }
    if (!parsed || !parsed->is_object()) {
        throw PresetError("The preset " + shown + " is damaged: it does not hold settings.");
    }
    return ContentSettings::from_dict(*parsed);
}

bool delete_preset(std::string_view name) {
    const auto path = preset_path(name);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and gets removed, where load_preset would report it as missing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return false;
    }
    if (!std::filesystem::remove(path, ec) || ec) {
        throw PresetError("Could not delete the preset presets/" + utf8_name(path.filename()) +
                          ": " + ec.message());
    }
    return true;
}

}  // namespace clipwise::content
