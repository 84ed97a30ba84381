/*
 * Reads and writes the settings object and the named state objects as JSON files in the user-data
 * folder. The free settings functions build a Store for each call from active_locations, while
 * state files are looked up in the current folder every time. Nothing is cached between calls: a
 * get reads the file again, and a set reads it, changes one key and writes the whole map back. The
 * saving functions log a failure and return false, whereas export_output_dir throws.
 */
#include "core/base/settings.h"

#include <algorithm>
#include <mutex>

#include "core/base/errors.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace clipwise::settings {

namespace {

// Built on first use, so the lock is ready even for a call made while other globals are still
// being initialised.
std::mutex& fixed_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until fix_startup_locations fills it; read and written only with fixed_mutex held.
std::optional<Locations>& fixed_locations() {
    static std::optional<Locations> fixed;
    return fixed;
}

std::filesystem::path exports_dir_now() {
    return paths::user_data_dir() / "exports";
}

// The match is exact, so "EN" or "en-US" does not count. The type test comes first because get_ref
// throws when the value is not a string.
bool is_supported_language(const json::Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& code = value.get_ref<const std::string&>();
    return std::any_of(std::begin(SUPPORTED_LANGUAGES), std::end(SUPPORTED_LANGUAGES),
                       [&](const char* supported) { return code == supported; });
}

std::filesystem::path state_path(std::string_view name) {
    return paths::user_data_dir() / (std::string(name) + ".json");
}

// Renames a settings file that does not read to the first free name of "settings.broken.json",
// "settings.broken-2.json", ...; the new name, or nullopt when it could not be renamed.
std::optional<std::string> keep_aside(const std::filesystem::path& file) {
    for (int number = 1; number <= 99; ++number) {
        const std::string name = number == 1
                                     ? std::string("settings.broken.json")
                                     : "settings.broken-" + std::to_string(number) + ".json";
        const std::filesystem::path aside = file.parent_path() / name;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // a taken name.
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) {
            continue;
        }
        std::filesystem::rename(file, aside, ec);
        // A failed rename ends the search with nullopt; the remaining names are not tried.
        return ec ? std::nullopt : std::optional(name);
    }
    return std::nullopt;
}

// A failed write is not shown to the user (the in-memory map stays in force); the log keeps it.
void log_unsaved(const std::string& what, const std::exception& error) {
    logging::get_logger("app.core.settings").warning(what + error.what());
}

}  // namespace

Locations current_locations() {
    const auto root = paths::user_data_dir();
    return Locations{root / SETTINGS_FILE_NAME,
                     paths::to_utf8(std::filesystem::absolute(root / "exports"))};
}

void fix_startup_locations() {
    auto locations = current_locations();
    std::lock_guard lock(fixed_mutex());
    // The first call wins; later calls leave the fixed locations as they are.
    if (!fixed_locations()) {
        fixed_locations() = std::move(locations);
    }
}

Locations active_locations() {
    {
        std::lock_guard lock(fixed_mutex());
        if (fixed_locations()) {
            // The copy is made while the lock is held, so the caller keeps no reference to the
            // shared value.
            return *fixed_locations();
        }
    }
    return current_locations();
}

Map default_settings(const Locations& locations) {
    Map map = Map::object();
    map["language"] = "en";
    map["quality"] = "Balanced";
    map["transcription_language"] = "Auto Detect";
    map["diarization"] = false;
    map["speaker_mode"] = "off";
    map["max_speakers"] = 2;
    map["advanced_diarization_fallback"] = true;
    map["device_mode"] = "auto";
    map["compute_type"] = "Auto";
    map["batch_size"] = 0;
    map["cpu_threads"] = 0;  // 0: the engine's automatic choice
    map["local_ai_device_mode"] = "auto";
    map["local_ai_model_id"] = "qwen3-4b";
    map["models_folder"] = "";
    map["pro_mode"] = false;
    map["last_export_dir"] = locations.default_export_dir;
    return map;
}

Map Store::load() const {
    Map map = default_settings(locations_);
    const Map stored = json::read_object_file(locations_.settings_file);
    // Keys without a default are kept too, so they survive the next save. Apart from `language`,
    // values pass through with whatever type the file holds.
    for (const auto& [key, value] : stored.items()) {
        map[key] = value;
    }
    if (!is_supported_language(map["language"])) {
        map["language"] = "en";
    }
    return map;
}

bool Store::save(const Map& map) const {
    try {
        // A map that is not an object is stored as an empty one, which the next load reads as all
        // defaults.
        json::write_file(locations_.settings_file, map.is_object() ? map : Map::object());
        return true;
    } catch (const std::exception& error) {
        log_unsaved("Settings were not saved: ", error);
        return false;
    }
}

json::Json Store::get(std::string_view key, json::Json fallback) const {
    const Map map = load();
    // A key stored as null counts as found, so null is returned and not `fallback`.
    if (auto it = map.find(std::string(key)); it != map.end()) {
        return *it;
    }
    return fallback;
}

bool Store::set(std::string_view key, json::Json value) const {
    // Starts from the full map, so saving one key also writes the defaults of all the others into
    // the file; from then on they are stored values.
    Map map = load();
    map[std::string(key)] = std::move(value);
    return save(map);
}

std::filesystem::path Store::export_output_dir(const std::optional<Map>& settings) const {
    const Map map = settings ? *settings : load();
    const std::string stored = text::trim(json::get_string(map, "last_export_dir"));
    std::filesystem::path folder;
    // Because Store::set writes the default folder out as text, finding that same text is treated
    // as no choice: the folder is then derived from the current user-data folder.
    if (stored.empty() || stored == locations_.default_export_dir) {
        folder = exports_dir_now();
    } else {
        folder = paths::from_utf8(stored);
    }
    // An existing folder is no error here, so calling this repeatedly is fine; the second test
    // below covers a path that is not a folder although no error was reported.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        throw Error("Could not create the export folder " + paths::to_utf8(folder) + ": " +
                    (ec ? ec.message() : std::string("not a folder")));
    }
    return folder;
}

Map load_settings() {
    return Store(active_locations()).load();
}

bool save_settings(const Map& map) {
    // Store::save has its own handler; this one also covers active_locations, which runs before
    // it.
    try {
        return Store(active_locations()).save(map);
    } catch (const std::exception& error) {
        log_unsaved("Settings were not saved: ", error);
        return false;
    }
}

json::Json get_setting(std::string_view key, json::Json fallback) {
    return Store(active_locations()).get(key, std::move(fallback));
}

bool set_setting(std::string_view key, json::Json value) {
    // Store::set loads before it saves, and only the save step handles its own exceptions, so this
    // handler covers finding the locations and loading.
    try {
        return Store(active_locations()).set(key, std::move(value));
    } catch (const std::exception& error) {
        log_unsaved("Settings were not saved: ", error);
        return false;
    }
}

std::filesystem::path export_output_dir(const std::optional<Map>& settings) {
    return Store(active_locations()).export_output_dir(settings);
}

Map load_state(std::string_view name) {
    try {
        return json::read_object_file(state_path(name));
    } catch (const std::exception&) {
        return Map::object();
    }
}

std::optional<std::string> set_aside_unreadable_settings(const Locations& locations) {
    const std::filesystem::path& file = locations.settings_file;
    std::error_code ec;
    // A link whose target is gone counts as present here, so it is not mistaken for a missing
    // file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return std::nullopt;
    }
    // Stands when read_text_file gives no text; otherwise the branch below replaces it or returns
    // early.
    std::string reason = "it cannot be opened";
    if (const auto text = json::read_text_file(file)) {
        json::ParseFailure failure = json::ParseFailure::NotJson;
        const auto parsed = json::parse(*text, &failure);
        if (parsed && parsed->is_object()) {
            return std::nullopt;
        }
        reason = parsed ? "it does not hold a JSON object" : json::failure_reason(failure);
    }
    std::string message = "The settings file " + paths::to_utf8(file) + " could not be read (" +
                          reason + "), so Clipwise starts with the default settings. ";
    const auto kept = keep_aside(file);
    message += kept ? "The file was kept as " + *kept + " in the same folder."
                    : std::string(
                          "It could not be kept aside and will be replaced when a "
                          "setting is saved.");
    logging::get_logger("app.core.settings").warning(message);
    return message;
}

bool save_state(std::string_view name, const Map& map) {
    try {
        json::write_file(state_path(name), map.is_object() ? map : Map::object());
        return true;
    } catch (const std::exception& error) {
        log_unsaved("State " + std::string(name) + " was not saved: ", error);
        return false;
    }
}

}  // namespace clipwise::settings
