#pragma once

// The user's own local data, exported, cleared or reset when the user asks for it on the
// settings page. Every operation acts on the user-data folder only and never contacts the
// network; the page asks before anything is deleted and shows the counts returned here.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/speech/voice_library.h"

namespace clipwise::diagnostics {

// A file-system failure of a data operation (an unwritable destination, a file that cannot be
// read or deleted), with the finished message the settings page shows.
class DataControlError : public Error {
public:
    using Error::Error;
};

inline constexpr const char* EXPORT_MANIFEST_NAME = "EXPORT_MANIFEST.json";
inline constexpr const char* EXPORT_ARCHIVE_NAME = "Corvane_Clipwise_App_Data.zip";
inline constexpr const char* EXPORT_SOURCE = "Corvane Clipwise local app data";
// The archive keeps the user-data layout below this folder.
inline constexpr const char* EXPORT_ROOT = "app_data";
inline constexpr std::array<const char*, 4> EXPORT_EXCLUDES{
    "models and model caches", "runtime binaries", "temporary media", "exports"};

// Cached network state: the remote-configuration cache and the application state.
inline constexpr std::array<const char*, 2> NETWORK_STATE_FILES{"remote_config_cache.json",
                                                                "app_state.json"};
// Files directly in the user-data folder that the export takes, in archive order. The voice
// library is the user's own data like the settings: the voices of the speakers they named.
inline constexpr std::array<const char*, 5> EXPORTED_FILES{
    "settings.json", "legal_acceptance.json", speech::kVoiceLibraryFileName,
    NETWORK_STATE_FILES[0], NETWORK_STATE_FILES[1]};
// Folders whose files the export takes, at any depth, in archive order.
inline constexpr std::array<const char*, 2> EXPORTED_FOLDERS{"projects", "presets"};

// Where the settings page proposes to write the archive: EXPORT_ARCHIVE_NAME in the user-data
// "exports" folder (created).
std::filesystem::path default_export_archive_path();

// Writes a ZIP archive (deflate) of the user's settings, legal acknowledgement, cached state,
// projects and presets, with EXPORT_MANIFEST.json first, and returns its absolute path. Never
// included: models, runtimes, temporary media, exports, logs, partial downloads (".part") and
// anything reached through a symbolic link. Entry names are made from the files' names with
// `safe_filename` for each part, so no name can lead out of the folder the archive is unpacked
// into. The archive is written under a temporary name and renamed over the destination, whose
// folder is created; an existing archive there is replaced only by a complete one. Throws
// DataControlError.
std::filesystem::path export_local_app_data(const std::filesystem::path& destination);

// Deletes each cached network state file that exists as a regular file in the user-data folder
// and returns the deleted names in NETWORK_STATE_FILES order. Throws DataControlError at the
// first file that cannot be deleted; earlier ones stay deleted.
std::vector<std::string> clear_network_access_caches();

// Deletes the log files and returns how many there were. The caller configures logging again.
int clear_application_logs();

// Deletes every entry of the user-data folder (folders with their contents) and returns the
// deleted names, sorted. An entry that resolves to a place outside the folder (a link leading
// elsewhere) is left alone; a link is removed itself, never what it points to. The program's
// log file is closed first, since its open handle would keep the log alive (and on Windows
// stop its deletion). Throws DataControlError at the first entry that cannot be deleted;
// entries deleted before it stay deleted.
std::vector<std::string> reset_application_data();

// Empties the user-data "temp" folder (created when missing): each file or link is deleted,
// each folder with as much of its content as can be deleted. Returns the number of entries
// handled without an error; an entry that cannot be deleted is skipped and not counted.
int clear_temp_files();

}  // namespace clipwise::diagnostics
