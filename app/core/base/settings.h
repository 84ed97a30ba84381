#pragma once

// The user's choices ("settings.json" in the user-data folder) and small named state files
// ("<name>.json" beside it).
//
// Writes go through write_file_atomic: the file is written under a temporary name, flushed and
// renamed over the old one, so a worker thread that reads the settings while the interface
// thread saves them sees either the old or the new file, never a half-written one. No lock is
// needed for that.
//
// The path of "settings.json" and the default of `last_export_dir` are fixed once at start-up
// (`fix_startup_locations`); until then, and in processes that never call it, both follow the
// user-data folder at the time of each call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_io.h"

namespace clipwise::settings {

using Map = json::Json;  // a JSON object

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* SUPPORTED_LANGUAGES[] = {"de", "en", "ru", "zh"};

// Where a settings store keeps its file and what `last_export_dir` defaults to.
struct Locations {
    std::filesystem::path settings_file;
    std::string default_export_dir;  // absolute path text of the "exports" folder
};

// The locations derived from the current user-data folder.
Locations current_locations();
// Fixes the locations for the rest of the run (called once by the window's start-up).
void fix_startup_locations();
// The fixed locations, or the current ones when none were fixed.
Locations active_locations();

// Every key with its default, in table order.
Map default_settings(const Locations& locations);

// The store itself; the free functions below use one at `active_locations()`.
class Store {
public:
    explicit Store(Locations locations) : locations_(std::move(locations)) {}

    // The defaults overlaid by every key of the file when it reads as a JSON object (a missing
    // or broken file leaves the defaults); `language` becomes "en" unless it is supported.
    Map load() const;
    // Writes the whole map; returns false (and logs) when it could not be written. The
    // in-memory map is the caller's and stays as it was.
    bool save(const Map& map) const;
    // The stored value; for a key missing from the file, its built-in default; else `fallback`.
    json::Json get(std::string_view key, json::Json fallback = nullptr) const;
    // Loads, sets one key, saves.
    bool set(std::string_view key, json::Json value) const;
    // The export folder, created with its parents. Throws clipwise::Error when it cannot be
    // created.
    std::filesystem::path export_output_dir(
        const std::optional<Map>& settings = std::nullopt) const;

    const Locations& locations() const { return locations_; }

private:
    Locations locations_;
};

Map load_settings();
bool save_settings(const Map& map);
json::Json get_setting(std::string_view key, json::Json fallback = nullptr);
bool set_setting(std::string_view key, json::Json value);
std::filesystem::path export_output_dir(const std::optional<Map>& settings = std::nullopt);

// The object stored for `name` ("<name>.json" in the user-data folder); a missing, unreadable
// or broken file, or one that holds no object, reads as an empty object and no file is created.
Map load_state(std::string_view name);
// Stores the object for `name`; returns false (and logs) when it could not be written.
bool save_state(std::string_view name, const Map& map);

// A settings file that exists but does not read as a JSON object (unreadable, not JSON, nested
// too deeply, another kind of value) leaves the defaults in force; the next save would then
// replace it, and whatever the user had in it would be gone. Called once at a windowed start,
// before anything saves: such a file is renamed to "settings.broken.json" beside it (or
// "settings.broken-2.json" and so on, so that an earlier one is kept), and the message for the
// user is returned. nullopt when the file is missing or reads well. When it cannot even be
// renamed, the message says so; the defaults apply either way.
std::optional<std::string> set_aside_unreadable_settings(const Locations& locations);

}  // namespace clipwise::settings
