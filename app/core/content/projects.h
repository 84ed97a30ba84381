#pragma once

// Projects: everything the user worked on for one recording (the transcript with its earlier
// revisions, where the media came from, the content settings, the last master prompt, the
// local generations, the export history), one JSON file each in the "projects" folder, plus
// autosave slots for crash recovery. Every write replaces its file atomically.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/speaker_names.h"

namespace clipwise::content {

// A project file that cannot be read or parsed, or a deletion target that is not a project
// file inside the projects folder.
class ProjectError : public Error {
public:
    using Error::Error;
};

inline constexpr int SCHEMA_VERSION = 2;
inline constexpr std::size_t MAX_REVISIONS = 20;
inline constexpr std::size_t MAX_EXPORTS = 100;
inline constexpr std::size_t MAX_GENERATIONS = 10;
inline constexpr const char* PROJECT_SUFFIX = ".cvcwproj.json";
inline constexpr const char* AUTOSAVE_NAME = ".autosave.json";
inline constexpr std::size_t NAME_CHARS_IN_FILE_NAME = 40;

// The first 12 digits of a random version-4 UUID in lowercase hex.
std::string new_project_id();

struct Project {
    std::string id = new_project_id();
    std::string name = "Untitled project";
    std::string created = now();    // UTC, "2026-07-23T10:15:00+00:00"
    std::string updated = created;  // time of the last explicit save
    std::string source;
    std::string source_type = "file";
    json::Json source_meta = json::Json::object();  // title, language, duration, model, ...
    json::Json transcript = json::Json::object();   // the transcript's JSON form; {} when none
    json::Json transcript_revisions = json::Json::array();  // oldest first
    json::Json prompt_settings = json::Json::object();      // ContentSettings JSON form
    std::string generated_prompt;
    json::Json outputs = json::Json::object();        // {"generations": [...]}, oldest first
    json::Json export_history = json::Json::array();  // oldest first
    // The names the user gave the transcript's speakers; written only when there are some, so
    // that projects without names keep their form.
    SpeakerNames speaker_names;
    std::int64_t schema_version = SCHEMA_VERSION;  // kept as read for older files

    static std::string now();

    bool has_transcript() const { return transcript.is_object() && !transcript.empty(); }

    // Archives the current transcript first when `keep_revision` is set and there is one;
    // takes source and source type from the meta while the project has no source; always
    // rewrites `source_meta`.
    void set_transcript(const Transcript& value, bool keep_revision = false);
    // Appends the current transcript with the time, keeping the newest 20; nothing without one.
    void push_transcript_revision();
    // Appends {"format", "path", "at"}, keeping the newest 100.
    void record_export(std::string_view fmt, const std::string& path);
    // Appends to outputs "generations", keeping the newest 10.
    void add_generation(json::Json data);
    // Replaces, in place, the generation with the same non-empty `generation_id` (compared as
    // text); otherwise appends.
    void upsert_generation(json::Json data);
    std::optional<json::Json> latest_generation() const;
    Transcript get_transcript() const;

    json::Json to_dict() const;
    // The file text of `to_dict()` (plus "_autosaved_at" when given), written without copying
    // the transcripts into one document first.
    std::string to_text(std::optional<double> autosaved_at = std::nullopt) const;
    // Reads the keys that name fields and ignores the rest (such as "_autosaved_at"); missing
    // fields and fields of the wrong JSON type take their defaults (a number in a text field is
    // taken in its written form). A value that is not an object gives a new project.
    static Project from_dict(const json::Json& data);
    // The same, taking the large members out of `data` instead of copying them.
    static Project from_dict(json::Json&& data);

private:
    json::Json& generations();
    // Calls visit(key, value) for every field, in file order.
    template <class Visit>
    void visit_fields(Visit&& visit) const;
};

struct ProjectSummary {
    std::string id;
    std::string name;
    std::string updated;
    std::string source;
    std::string path;
};

using OptionalDir = std::optional<std::filesystem::path>;

// The "projects" folder of the user data, created on demand.
std::filesystem::path projects_dir();
// id + "_" + the first 40 characters of the safe form of the name + ".cvcwproj.json".
std::filesystem::path project_path(const Project& project, const OptionalDir& directory = {});
// Renews `updated`, writes the project atomically and returns its path. Throws FileWriteError.
std::filesystem::path save_project(Project& project, const OptionalDir& directory = {});
// Throws ProjectError when the file cannot be read, is not JSON or holds no JSON object.
Project load_project(const std::filesystem::path& path);
// Summaries of the readable project files directly in the folder, newest `updated` first;
// broken files are skipped.
std::vector<ProjectSummary> list_projects(const OptionalDir& directory = {});
// Deletes one project file of the projects folder; false when it did not exist. Throws
// ProjectError for a path outside the folder, with another ending, or not a regular file.
bool delete_project(const std::filesystem::path& path, const OptionalDir& directory = {});

// The first autosave slot, ".autosave.json", as a file, whoever holds it. A running window
// writes and offers its own slot through AutosaveSlot (autosave_slots.h), which keeps the
// windows of two running instances apart.
//
// Writes the project plus "_autosaved_at" (Unix seconds) into the autosave slot; returns its
// path. `updated` is not changed. Throws FileWriteError.
std::filesystem::path autosave(const Project& project, const OptionalDir& directory = {});
bool has_recovery(const OptionalDir& directory = {});
// The project in the autosave slot, or nullopt when there is none or it cannot be read.
std::optional<Project> recover(const OptionalDir& directory = {});
// Deletes the autosave slot; file-system errors are ignored.
void clear_autosave(const OptionalDir& directory = {});

}  // namespace clipwise::content
