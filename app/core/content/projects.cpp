/*
 * Holds a project in memory, largely as JSON values, and carries it to and from its file. Saving
 * and autosaving both write the text that to_text builds from visit_fields; loading and recovery
 * both parse a file and hand the document to read_project, which fills a default project key by
 * key. The history lists grow at the back and are trimmed at the front. Listing reads a few
 * members of each file instead of building projects, and deletion first proves that the resolved
 * path lies directly in the folder.
 */
#include "core/content/projects.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"

namespace clipwise::content {

namespace {

// The fallback serves both a missing key and a value that is neither text nor number, so one bad
// member does not make the whole project unreadable.
std::string read_text(const json::Json& data, const char* key, std::string fallback) {
    auto it = data.find(key);
    if (it == data.end()) {
        return fallback;
    }
    return json::text_or_number(*it).value_or(std::move(fallback));
}

json::Json read_object(const json::Json& data, const char* key) {
    return json::get_object(data, key);
}

json::Json read_array(const json::Json& data, const char* key) {
    return json::get_array(data, key);
}

// The same from a document that is read only once (a loaded file): the member is moved out
// instead of copied, which for transcripts and their revisions is most of a project's size.
json::Json read_object(json::Json& data, const char* key) {
    // Overload resolution picks this version for a non-const document. The moved member stays
    // behind under its key without its content, so each key can be read only once.
    auto it = data.find(key);
    return it != data.end() && it->is_object() ? std::move(*it) : json::Json::object();
}

json::Json read_array(json::Json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_array() ? std::move(*it) : json::Json::array();
}

// Entries are appended at the back, so the oldest stand in front: with 21 entries and a limit of
// 20, the first one is erased.
void keep_newest(json::Json& list, std::size_t limit) {
    if (list.size() > limit) {
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
    }
}

// The first `count` code points of UTF-8 text.
std::string first_code_points(const std::string& value, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the cut falls
        // only before a lead byte. With count 2, "aéb" is cut at byte 3, where b starts, and gives
        // "aé".
        if ((byte & 0xC0) != 0x80 && seen++ == count) {
            return value.substr(0, i);
        }
    }
    return value;
}

std::filesystem::path folder_or_default(const OptionalDir& directory) {
    return directory ? *directory : projects_dir();
}

// The slot's name does not end in PROJECT_SUFFIX, so list_projects passes over it and
// delete_project refuses it.
std::filesystem::path autosave_path(const OptionalDir& directory) {
    return folder_or_default(directory) / AUTOSAVE_NAME;
}

// Compares the end of the whole file name, because the path's own extension would be just ".json".
// The comparison is case-sensitive.
bool has_project_suffix(const std::filesystem::path& path) {
    return platform::to_qstring(path.filename()).endsWith(QString::fromUtf8(PROJECT_SUFFIX));
}

std::string display(const std::filesystem::path& path) {
    return platform::to_qstring(path).toStdString();
}

}  // namespace

std::string new_project_id() {
    // Id128 writes 32 hex digits without braces or hyphens. The fixed version digit is the 13th,
    // so the 12 kept here are all random.
    return QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString();
}

std::string Project::now() {
    return clock::utc_timestamp();
}

// Gives the list to write to, replacing outputs or its "generations" member when a loaded file
// held another JSON type there. The reference points into outputs and must not be kept once
// outputs is reassigned.
json::Json& Project::generations() {
    if (!outputs.is_object()) {
        outputs = json::Json::object();
    }
    json::Json& list = outputs["generations"];
    if (!list.is_array()) {
        list = json::Json::array();
    }
    return list;
}

void Project::set_transcript(const Transcript& value, bool keep_revision) {
    // The archiving has to come before the assignment below, since push_transcript_revision copies
    // whatever the transcript member holds at that moment.
    if (keep_revision && has_transcript()) {
        push_transcript_revision();
    }
    transcript = value.to_dict();
    if (source.empty() && !value.meta.source.empty()) {
        source = value.meta.source;
        source_type = value.meta.source_type.empty() ? "file" : value.meta.source_type;
    }
    source_meta = json::Json::object();
    source_meta["title"] = value.meta.title;
    source_meta["language"] = value.meta.language;
    source_meta["duration"] = value.meta.duration;
    source_meta["model"] = value.meta.model;
    source_meta["quality"] = value.meta.quality;
    source_meta["source_type"] = value.meta.source_type;
}

void Project::push_transcript_revision() {
    if (!has_transcript()) {
        return;
    }
    json::Json revision = json::Json::object();
    revision["saved_at"] = now();
    // This is a copy; the current transcript stays in place. Nothing compares it with the last
    // revision, so two calls in a row store the same transcript twice.
    revision["transcript"] = transcript;
    transcript_revisions.push_back(std::move(revision));
    keep_newest(transcript_revisions, MAX_REVISIONS);
}

void Project::record_export(std::string_view fmt, const std::string& path) {
    json::Json entry = json::Json::object();
    entry["format"] = std::string(fmt);
    entry["path"] = path;
    entry["at"] = now();
    export_history.push_back(std::move(entry));
    keep_newest(export_history, MAX_EXPORTS);
}

void Project::add_generation(json::Json data) {
    json::Json& list = generations();
    list.push_back(std::move(data));
    keep_newest(list, MAX_GENERATIONS);
}

void Project::upsert_generation(json::Json data) {
    // Entries that are no object or have no usable id yield an empty string. An empty wanted id
    // skips the search, so such entries never match each other.
    const auto id_of = [](const json::Json& entry) -> std::string {
        if (!entry.is_object()) {
            return {};
        }
        auto it = entry.find("generation_id");
        return it == entry.end() ? std::string() : json::text_or_number(*it).value_or("");
    };
    // The id is taken out before data is moved into the list.
    const std::string wanted = id_of(data);
    if (!wanted.empty()) {
        for (auto& entry : generations()) {
            if (id_of(entry) == wanted) {
                // The entry keeps its position, so after a replacement latest_generation, which
                // reads the back of the list, may still return a different generation.
                entry = std::move(data);
                return;
            }
        }
    }
    add_generation(std::move(data));
}

std::optional<json::Json> Project::latest_generation() const {
    // The shape is checked by hand because generations() may modify outputs, which a const method
    // cannot do. The caller receives a copy.
    if (!outputs.is_object()) {
        return std::nullopt;
    }
    auto it = outputs.find("generations");
    if (it == outputs.end() || !it->is_array() || it->empty()) {
        return std::nullopt;
    }
    return it->back();
}

Transcript Project::get_transcript() const {
    // Builds a new object on each call; changes to it reach the project only through
    // set_transcript.
    return Transcript::from_dict(transcript);
}

// The single list of saved fields, shared by to_dict and to_text so that both give the same keys.
// A new field must be added here and in read_project. Several values are temporaries, so a visitor
// must not keep the reference after its call.
template <class Visit>
void Project::visit_fields(Visit&& visit) const {
    visit("id", json::Json(id));
    visit("name", json::Json(name));
    visit("created", json::Json(created));
    visit("updated", json::Json(updated));
    visit("source", json::Json(source));
    visit("source_type", json::Json(source_type));
    visit("source_meta", source_meta);
    visit("transcript", transcript);
    visit("transcript_revisions", transcript_revisions);
    visit("prompt_settings", prompt_settings);
    visit("generated_prompt", json::Json(generated_prompt));
    visit("outputs", outputs);
    visit("export_history", export_history);
    if (!speaker_names.empty()) {
        visit("speaker_names", speaker_names_to_json(speaker_names));
    }
    visit("schema_version", json::Json(schema_version));
}

json::Json Project::to_dict() const {
    json::Json data = json::Json::object();
    visit_fields([&](const char* key, const json::Json& value) { data[key] = value; });
    return data;
}

std::string Project::to_text(std::optional<double> autosaved_at) const {
    json::ObjectWriter writer;
    visit_fields([&](const char* key, const json::Json& value) { writer.add(key, value); });
    if (autosaved_at) {
        writer.add("_autosaved_at", *autosaved_at);
    }
    return writer.finish();
}

namespace {

// Reads a const document by copying its members and a movable one by moving them.
template <class Data>
Project read_project(Data& data) {
    // The defaults include a random id and the current time, and the reads below pass them as
    // fallbacks. A file without an id therefore gets a different one on each load.
    Project project;
    if (!data.is_object()) {
        return project;
    }
    project.id = read_text(data, "id", project.id);
    project.name = read_text(data, "name", project.name);
    project.created = read_text(data, "created", project.created);
    project.updated = read_text(data, "updated", project.updated);
    project.source = read_text(data, "source", project.source);
    project.source_type = read_text(data, "source_type", project.source_type);
    project.source_meta = read_object(data, "source_meta");
    project.transcript = read_object(data, "transcript");
    project.transcript_revisions = read_array(data, "transcript_revisions");
    project.prompt_settings = read_object(data, "prompt_settings");
    project.generated_prompt = read_text(data, "generated_prompt", project.generated_prompt);
    project.outputs = read_object(data, "outputs");
    project.export_history = read_array(data, "export_history");
    const json::Json& read_only = data;
    if (auto it = read_only.find("speaker_names"); it != read_only.end()) {
        project.speaker_names = speaker_names_from_json(*it);
    }
    if (auto it = read_only.find("schema_version"); it != read_only.end()) {
        if (it->is_number_integer()) {
            // Whole numbers written as floats count too: 2.0 gives 2, while 2.5 leaves the
            // default. The 1e15 bound keeps the cast within the range of the 64-bit integer.
            project.schema_version = it->get<std::int64_t>();
        } else if (it->is_number_float() && it->get<double>() == std::trunc(it->get<double>()) &&
                   std::abs(it->get<double>()) < 1e15) {
            project.schema_version = static_cast<std::int64_t>(it->get<double>());
        }
    }
    return project;
}

}  // namespace

Project Project::from_dict(const json::Json& data) {
    return read_project(data);
}

Project Project::from_dict(json::Json&& data) {
    // A named rvalue reference is an lvalue, so Data becomes non-const Json here and the moving
    // overloads are chosen; the const version above gets the copying ones.
    return read_project(data);
}

std::filesystem::path projects_dir() {
    return paths::sub_user_dir("projects");
}

std::filesystem::path project_path(const Project& project, const OptionalDir& directory) {
    // The id goes through the same safe form as the name: a project file from elsewhere must
    // not be able to steer its save out of the projects folder with a separator in its id.
    const std::string id = project.id.empty() ? std::string() : text::safe_filename(project.id);
    // The limit counts code points, not bytes, so a long name in a non-Latin script is not cut
    // inside a character. Id and name both enter the path, so a rename can change it.
    const std::string name =
        first_code_points(text::safe_filename(project.name), NAME_CHARS_IN_FILE_NAME);
    const std::string file_name = id + "_" + name + PROJECT_SUFFIX;
    return folder_or_default(directory) / platform::to_path(QString::fromStdString(file_name));
}

std::filesystem::path save_project(Project& project, const OptionalDir& directory) {
    const auto path = project_path(project, directory);
    // Must precede to_text, so that the file carries the new time list_projects sorts by.
    project.updated = Project::now();
    write_file_atomic(path, project.to_text());
    return path;
}

Project load_project(const std::filesystem::path& path) {
    const auto text = json::read_text_file(path);
    if (!text) {
        throw ProjectError("Could not read the project file " + display(path) + ".");
    }
    json::ParseFailure failure = json::ParseFailure::NotJson;
    auto parsed = json::parse(*text, &failure);
    if (!parsed) {
        throw ProjectError("The project file " + display(path) +
                           " is damaged: " + json::failure_reason(failure) + ".");
    }
    if (!parsed->is_object()) {
        throw ProjectError("The project file " + display(path) +
                           " is damaged: it does not hold a project.");
    }
    // The document is not used again, so its transcripts can be moved out.
    return Project::from_dict(std::move(*parsed));
}

std::vector<ProjectSummary> list_projects(const OptionalDir& directory) {
    const auto folder = folder_or_default(directory);
    std::vector<ProjectSummary> summaries;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return summaries;
    }
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& path = it->path();
        // An entry whose type cannot be read (a dangling link) is skipped; its error must not
        // end the listing, so it gets its own error code.
        std::error_code entry_error;
        if (!has_project_suffix(path) || !it->is_regular_file(entry_error)) {
            continue;
        }
        // Four short fields of each file are needed; the transcripts are only validated.
        const auto text = json::read_text_file(path);
        const auto parsed =
            text ? json::parse_object_members(*text, {"id", "name", "updated", "source"})
                 : std::nullopt;
        if (!parsed) {
            continue;
        }
        summaries.push_back({
            read_text(*parsed, "id", ""),
            read_text(*parsed, "name", platform::to_qstring(path.stem()).toStdString()),
            read_text(*parsed, "updated", ""),
            read_text(*parsed, "source", ""),
            display(path),
        });
    }
    std::stable_sort(
        summaries.begin(), summaries.end(),
        [](const ProjectSummary& a, const ProjectSummary& b) { return a.updated > b.updated; });
    return summaries;
}

bool delete_project(const std::filesystem::path& path, const OptionalDir& directory) {
    std::error_code folder_error;
    std::error_code target_error;
    // Both paths are made absolute and resolved the same way, so "..", links and relative
    // spellings cannot make the parent comparison below misjudge the location. A file in a
    // subfolder is refused as well, since its direct parent differs.
    const auto folder = std::filesystem::weakly_canonical(
        std::filesystem::absolute(folder_or_default(directory)), folder_error);
    const auto target =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path), target_error);
    if (folder_error || target_error || target.parent_path() != folder ||
        !has_project_suffix(target)) {
        throw ProjectError("Project deletion target is outside the Clipwise projects folder.");
    }
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(target, ec);
    if (!std::filesystem::exists(status)) {
        return false;
    }
    // A directory can carry the project ending too, and remove would delete an empty one.
    if (!std::filesystem::is_regular_file(status)) {
        throw ProjectError("Project deletion target is not a project file.");
    }
    if (!std::filesystem::remove(target, ec) || ec) {
        throw ProjectError("Could not delete the project file " + display(target) + ": " +
                           ec.message());
    }
    return true;
}

std::filesystem::path autosave(const Project& project, const OptionalDir& directory) {
    const auto path = autosave_path(directory);
    // The time goes into its own key, which leaves the project const and its last explicit save
    // time intact. Each autosave to the same folder replaces the one before.
    write_file_atomic(path, project.to_text(clock::unix_seconds()));
    return path;
}

bool has_recovery(const OptionalDir& directory) {
    std::error_code ec;
    // Tests only that the file exists, so recover can still return nullopt afterwards when the
    // content is damaged.
    return std::filesystem::exists(autosave_path(directory), ec);
}

std::optional<Project> recover(const OptionalDir& directory) {
    try {
        const auto path = autosave_path(directory);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            return std::nullopt;
        }
        // A damaged slot makes load_project throw, which the handler turns into nullopt. The slot
        // is left on disk either way until clear_autosave removes it or an autosave replaces it.
        return load_project(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void clear_autosave(const OptionalDir& directory) {
    try {
        std::error_code ec;
        // Errors of the removal itself go to ec; the handler covers exceptions thrown while the
        // path is built.
        std::filesystem::remove(autosave_path(directory), ec);
    } catch (const std::exception&) {
        // A missing or undeletable slot only means recovery will be offered once more.
    }
}

}  // namespace clipwise::content
