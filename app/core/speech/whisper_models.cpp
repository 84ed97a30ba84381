/*
 * Finds, checks, downloads and removes Whisper model folders below one models folder, which comes
 * from a setting or the user data directory. Downloads go to its `whisper` subfolder, one folder
 * per model id; copies elsewhere below the models folder are found by walking it. The lookups and
 * the installer share one test of completeness, whisper_model_gap. An install fetches the hub's
 * file list, downloads the files whose size on disk differs, model.bin last, and then tests the
 * folder. Nothing records an install except the files themselves.
 */
#include "core/speech/whisper_models.h"

#include <QString>
#include <algorithm>
#include <mutex>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/net/host_approval.h"
#include "core/net/http_client.h"
#include "core/speech/cache_environment.h"
#include "core/speech/whisper_engine.h"

namespace clipwise::speech {

namespace fs = std::filesystem;

namespace {

// Bounds the hub's file list, which is read whole into memory before it is parsed: 16 MiB.
constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;
constexpr const char* kModelFile = "model.bin";
constexpr const char* kDownloadStage = "downloading";

const WhisperModelInfo& require_model(std::string_view model_id) {
    if (const WhisperModelInfo* info = find_whisper_model(model_id)) {
        return *info;
    }
    throw WhisperModelSetupError("Unknown whisper model: " + std::string(model_id));
}

std::string repository_page(const WhisperModelInfo& info) {
    return ModelHubAccess::default_model_hub_url() + "/" + info.repository;
}

std::string replaced(std::string_view text, char from, std::string_view to) {
    std::string out;
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters outside ASCII pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The length test must come first: the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Which repository files make up a model: plain names only (no sub-folders), no repository
// housekeeping, and only the kinds of files a model folder holds.
bool wanted_repository_file(std::string_view name) {
    // The name is later joined to the model folder and to the download URL, so an entry such as
    // "onnx/model.bin" is left out rather than flattened.
    if (name.empty() || contains(name, "/") || contains(name, "\\")) {
        return false;
    }
    const std::string lower = ascii_lower(name);
    if (lower == ".gitattributes" || lower == "readme.md") {
        return false;
    }
    // Only whole names are compared without case. The suffixes and prefixes are case-sensitive, so
    // "Config.JSON" is left out.
    return lower == "license" || ends_with(name, ".bin") || ends_with(name, ".json") ||
           ends_with(name, ".txt") || starts_with(name, "tokenizer") ||
           starts_with(name, "vocabulary");
}

// Calls `visit` for every entry below the models folder except the managed Whisper folder and
// its contents; stops when `visit` returns true. Unreadable folders are skipped.
template <typename Visit>
bool any_outside_managed(const fs::path& root, Visit visit) {
    const fs::path managed = root / "whisper";
    std::error_code ec;
    // A missing models folder sets `ec`, so the loop does not start and the result is false.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        if (entry.path() == managed) {
            // The managed folder is neither visited nor entered; whisper_model_dir gives direct
            // access to what it holds.
            it.disable_recursion_pending();
        } else if (visit(entry)) {
            return true;
        }
        // This form reports a failure through `ec` instead of throwing, and the loop condition
        // then ends the walk.
        it.increment(ec);
    }
    return false;
}

// Whether a folder below the models folder is named for the model: one of its folder names
// below the models folder, ignoring case, is the model id or ends in "whisper-" and the id. Only
// the part below the models folder counts, so that a models folder kept somewhere like
// "/home/smallwood" does not name every model in it "small".
bool named_for_model(const fs::path& folder, const fs::path& root, std::string_view model_id) {
    // A folder name cannot hold a slash, so an id like "org/name" is looked for as "org-name".
    const std::string id = ascii_lower(replaced(model_id, '/', "-"));
    if (id.empty()) {
        return false;
    }
    // Both come from one walk of the folder, so the part below it is found by the names alone.
    for (const auto& part : folder.lexically_relative(root)) {
        // For the id "small", a part named "models--Systran--faster-whisper-small" matches because
        // its lower-case form ends in "whisper-small"; a part named "whisper-small.en" does not.
        const std::string name = ascii_lower(platform::path_for_message(part));
        if (name == id || ends_with(name, "whisper-" + id)) {
            return true;
        }
    }
    return false;
}

// Links are followed, so a model.bin that is a symbolic link to a regular file counts. An entry
// that cannot be examined counts as no model file.
bool is_model_file(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.path().filename() == kModelFile && entry.is_regular_file(ec);
}

// An absent value covers a missing path, something other than a regular file, and a size that
// cannot be read; an empty file gives 0 instead.
std::optional<std::int64_t> file_size_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    const auto size = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional(static_cast<std::int64_t>(size));
}

// Judges by size alone and does not read the content; the digest is used only when a file is
// downloaded. A missing file has no size and so differs from every expected one, even 0.
bool complete(const fs::path& path, std::int64_t size) {
    return file_size_of(path) == size;
}

bool holds_bytes(const fs::path& path) {
    return file_size_of(path).value_or(0) > 0;
}

net::HttpOptions listing_options(const net::DownloadPolicy& policy) {
    net::HttpOptions options;
    options.trust = policy.trust;
    options.user_agent = policy.user_agent;
    options.connect_timeout = policy.connect_timeout;
    options.read_timeout = policy.read_timeout;
    // The host list is captured by value, so the callback does not depend on `policy` staying
    // alive. It has no return value and refuses an address by throwing.
    options.approve = [hosts = policy.hosts](const net::UrlParts& parts) {
        if (parts.scheme != "https" || !hosts.approves(parts.host)) {
            throw net::DownloadError("The model hub address is not an approved HTTPS host.");
        }
    };
    return options;
}

std::vector<WhisperManifestEntry> manifest_from_listing(const json::Json& listing,
                                                        const std::string& repository) {
    std::vector<WhisperManifestEntry> entries;
    for (const auto& sibling : json::get_array(listing, "siblings")) {
        const std::string name = json::get_string(sibling, "rfilename");
        if (!wanted_repository_file(name)) {
            continue;
        }
        const json::Json lfs = json::get_object(sibling, "lfs");
        WhisperManifestEntry entry;
        entry.name = name;
        // An entry with an `lfs` object gives its size there; the entry's own size is the
        // fallback. The digest is read from `lfs` alone, as `sha256` or else `oid`.
        entry.size = lfs.contains("size") ? json::get_integer(lfs, "size")
                                          : json::get_integer(sibling, "size");
        entry.sha256 =
            lfs.contains("sha256") ? json::get_string(lfs, "sha256") : json::get_string(lfs, "oid");
        entries.push_back(std::move(entry));
    }
    const bool lists_model = std::any_of(
        entries.begin(), entries.end(), [](const auto& entry) { return entry.name == kModelFile; });
    // Tested on the filtered list, so a repository that keeps model.bin only in a sub-folder is
    // refused here, before anything is downloaded.
    if (!lists_model) {
        throw WhisperModelSetupError("The model repository " + repository +
                                     " did not list model.bin.");
    }
    // "model.bin" is written last, so that an interrupted install never looks installed.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // When just one of the two is model.bin, the other goes first: comparing "vocabulary.txt"
        // with "model.bin" gives false and true, so the result is true although "m" sorts before
        // "v". Other names sort alphabetically.
        const bool a_last = a.name == kModelFile;
        const bool b_last = b.name == kModelFile;
        return a_last != b_last ? b_last : a.name < b.name;
    });
    return entries;
}

}  // namespace

const std::vector<WhisperModelInfo>& whisper_model_table() {
    // Built once on first use and const, so find_whisper_model can hand out pointers into it that
    // stay valid while the program runs.
    static const std::vector<WhisperModelInfo> table{
        {"Fast", "small", "~480 MB", "Fast", "Systran/faster-whisper-small"},
        {"Balanced", "medium", "~1.5 GB", "Balanced", "Systran/faster-whisper-medium"},
        {"High Quality", "large-v3", "~3 GB", "Better", "Systran/faster-whisper-large-v3"},
    };
    return table;
}

const WhisperModelInfo* find_whisper_model(std::string_view model_id) {
    for (const auto& info : whisper_model_table()) {
        if (info.model_id == model_id) {
            return &info;
        }
    }
    return nullptr;
}

WhisperModelNotice whisper_model_notice(std::string_view model_id) {
    const WhisperModelInfo& info = require_model(model_id);
    // The links name the default hub, whatever `base_url` an install was given.
    const std::string page = repository_page(info);
    return {page, WHISPER_MODEL_LICENSE, page + "/blob/main/LICENSE",
            WHISPER_MODEL_LICENSE_TEXT_PATH};
}

std::string model_for_quality(std::string_view quality) {
    for (const auto& info : whisper_model_table()) {
        if (info.quality == quality) {
            return info.model_id;
        }
    }
    // An unknown quality gets the default model instead of an error. The match is exact: "Fast"
    // gives "small", but "fast" ends up here.
    return WHISPER_DEFAULT_MODEL;
}

fs::path models_dir(bool create) {
    const json::Json stored = settings::get_setting("models_folder", "");
    // A setting that is not a string, or is blank once trimmed, counts as not set and selects the
    // `models` folder in the user data directory.
    const std::string chosen = text::trim(stored.is_string() ? stored.get<std::string>() : "");
    const fs::path folder = paths::resolve_user_path(
        chosen.empty() ? paths::user_data_dir() / "models"
                       : platform::to_path(QString::fromStdString(chosen)));
    if (create) {
        // A failure to create the folder is not reported here; the path is returned all the same,
        // so callers must be ready for a folder that does not exist.
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return folder;
}

fs::path configure_cache_environment() {
    return configure_cache_environment(models_dir());
}

fs::path whisper_models_dir() {
    return models_dir() / "whisper";
}

fs::path whisper_model_dir(std::string_view model_id) {
    return whisper_models_dir() /
           platform::to_path(QString::fromUtf8(model_id.data(), static_cast<int>(model_id.size())));
}

// Returns the first problem found, or nothing for a complete folder. The text is worded to follow
// "is incomplete: " in the installer's message, so keep it a fragment without a final stop.
std::optional<std::string> whisper_model_gap(const fs::path& folder) {
    const auto model_size = file_size_of(folder / kModelFile);
    if (!model_size) {
        return std::string(kModelFile) + " is missing";
    }
    // A model.bin that is present but far too small, such as a cut-off copy, must not pass as a
    // model.
    if (*model_size < WHISPER_MODEL_MIN_BYTES) {
        return std::string(kModelFile) + " holds only " + std::to_string(*model_size) + " bytes";
    }
    if (!holds_bytes(folder / "config.json")) {
        return std::string("it has no config.json");
    }
    // One non-empty vocabulary file of the three is enough.
    const bool vocabulary = holds_bytes(folder / "vocabulary.json") ||
                            holds_bytes(folder / "vocabulary.txt") ||
                            holds_bytes(folder / "tokenizer.json");
    if (!vocabulary) {
        return std::string(
            "it has no vocabulary (vocabulary.json, vocabulary.txt or tokenizer.json)");
    }
    return std::nullopt;
}

bool is_complete_whisper_model(const fs::path& folder) {
    return !whisper_model_gap(folder);
}

bool whisper_model_installed(std::string_view model_id) {
    // The managed folder needs only a few file checks, so it is tried before the walk through the
    // whole models folder.
    return is_complete_whisper_model(whisper_model_dir(model_id)) ||
           find_cached_whisper_model(model_id).has_value();
}

// Looks only outside the managed folder, so a model that exists only where install_whisper_model
// puts it gives false here. Use whisper_model_installed to cover both places.
bool is_model_downloaded(std::string_view model_id) {
    return find_cached_whisper_model(model_id).has_value();
}

std::optional<fs::path> find_cached_whisper_model(std::string_view model_id) {
    if (model_id.empty()) {
        return std::nullopt;
    }
    const fs::path root = models_dir();
    std::optional<fs::path> found;
    // The walk stops at the first match. Directory order is not specified, so with several
    // complete copies any one of them may be returned.
    any_outside_managed(root, [&](const fs::directory_entry& entry) {
        const fs::path folder = entry.path().parent_path();
        // The tests run from cheap to costly: the file name, then the folder names, then the sizes
        // on disk. An incomplete copy does not end the search.
        if (is_model_file(entry) && named_for_model(folder, root, model_id) &&
            is_complete_whisper_model(folder)) {
            found = folder;
            return true;
        }
        return false;
    });
    return found;
}

// Only the managed folder is considered. If it is incomplete, `folder` is not set and the result
// carries just the model id, even when a cached copy exists elsewhere.
WhisperModelSource resolve_whisper_model_source(std::string_view model_id) {
    WhisperModelSource source;
    source.model_id = std::string(model_id);
    const fs::path folder = whisper_model_dir(model_id);
    if (is_complete_whisper_model(folder)) {
        source.folder = folder;
    }
    return source;
}

bool whisper_engine_available() {
    static std::once_flag once;
    static bool available = false;
    // The check runs a real computation, so it is made once per process; threads that arrive
    // during the first call wait for its result, and later calls reuse it.
    std::call_once(once, [] { available = whisper_runtime_works(); });
    return available;
}

bool cuda_available() {
    try {
        return whisper_cuda_device_count() > 0;
    } catch (...) {
        return false;
    }
}

// Climbs to the nearest existing ancestor, because the space query needs a path that exists: for
// "/data/models/whisper" with only "/data" present, it asks about "/data". Returns 0 when the
// query fails, which callers cannot tell from a full disk.
std::uintmax_t free_disk_space(const fs::path& path) {
    std::error_code ec;
    fs::path probe = fs::absolute(path, ec);
    while (!probe.empty() && !fs::exists(probe, ec)) {
        const fs::path parent = probe.parent_path();
        // The root is its own parent, so without this test a root that does not exist, such as an
        // absent drive, would loop forever.
        if (parent == probe) {
            break;
        }
        probe = parent;
    }
    const auto info = fs::space(probe, ec);
    return ec ? 0 : info.available;
}

std::uintmax_t free_disk_space() {
    return free_disk_space(models_dir());
}

std::string ModelHubAccess::default_model_hub_url() {
    return "https://" + std::string(net::kModelHubHost);
}

std::vector<WhisperManifestEntry> fetch_whisper_manifest(std::string_view model_id,
                                                         const ModelHubAccess& hub) {
    // An unknown id throws here, before any network request.
    const WhisperModelInfo& info = require_model(model_id);
    // `blobs=true` asks the hub to include the file sizes and LFS details that the manifest is
    // built from.
    const std::string url = hub.base_url + "/api/models/" + info.repository + "?blobs=true";
    net::HttpResponse response = net::HttpClient(listing_options(hub.policy)).get(url);
    const std::optional<json::Json> listing = json::parse(response.read_all(kMaxListingBytes));
    if (!listing || !listing->is_object()) {
        throw WhisperModelSetupError("The model hub sent an unreadable file list for " +
                                     info.repository + ".");
    }
    return manifest_from_listing(*listing, info.repository);
}

// Resumes by whole files: one whose size already matches is kept, and any other is downloaded
// again. After a stop, the files already finished stay in the folder and are skipped on the next
// call.
fs::path install_whisper_model(std::string_view model_id, const ProgressFn& progress,
                               const CancelFn& cancel, const ModelHubAccess& hub) {
    const auto log = logging::get_logger("app.core.whisper_models");
    configure_cache_environment();
    const WhisperModelInfo& info = require_model(model_id);

    // Comes before the folder is created, so an unknown id or a failed listing leaves no empty
    // model folder behind.
    const std::vector<WhisperManifestEntry> manifest = fetch_whisper_manifest(model_id, hub);
    std::int64_t total = 0;
    for (const auto& entry : manifest) {
        total += entry.size;
    }
    const fs::path folder = whisper_model_dir(model_id);
    fs::create_directories(folder);

    // Counts only what is still to be fetched: with files of 1, 2 and 480 MB and the first two
    // complete, 480 MB plus the reserve must be free. A file of the wrong size counts in full,
    // although its space is released before its download.
    std::int64_t missing = 0;
    for (const auto& entry : manifest) {
        if (!complete(folder / entry.name, entry.size)) {
            missing += entry.size;
        }
    }
    net::_require_free_space(folder, missing + WHISPER_INSTALL_SPACE_RESERVE, hub.policy);

    // The progress callback may be empty, so calls to it go through this check.
    auto report = [&progress](const std::string& stage, std::int64_t current, std::int64_t all) {
        if (progress) {
            progress(stage, current, all);
        }
    };

    std::int64_t done = 0;
    for (const auto& entry : manifest) {
        const fs::path target = folder / entry.name;
        if (complete(target, entry.size)) {
            // Files kept from an earlier run count as done, so the progress still ends at the
            // total.
            done += entry.size;
            report(kDownloadStage, done, total);
            continue;
        }
        std::error_code ec;
        // Removes a file of the wrong size before its replacement arrives. For model.bin this also
        // keeps an old copy from making the folder look complete if the download then stops.
        fs::remove(target, ec);
        const std::string url =
            hub.base_url + "/" + info.repository + "/resolve/main/" + entry.name;
        // The downloader counts within one file; adding the bytes of the files before it gives the
        // overall position. With 20 of 500 MB done, 100 MB into the next file is reported as 120
        // of 500.
        const std::int64_t before = done;
        try {
            const fs::path part = net::download_verified_file(
                url, folder / (entry.name + ".part"), entry.size, entry.sha256, kDownloadStage,
                WHISPER_FILE_SPACE_MARGIN,
                [&](const std::string& stage, std::int64_t current, std::int64_t) {
                    report(stage, before + current, total);
                },
                cancel, hub.policy);
            // The final name appears only after the download has returned without an error. Both
            // names are in the same folder, so this is a rename and not a copy.
            fs::rename(part, target);
        } catch (const WhisperDownloadCancelled&) {
            // Already of the type thrown below, so it goes on without being logged or wrapped.
            throw;
        } catch (const net::DownloadCancelled& stopped) {
            log.info("Whisper model download of " + std::string(model_id) + " stopped.");
            // Callers get this module's own cancellation type, with the downloader's message kept.
            throw WhisperDownloadCancelled(stopped.what());
        }
        done += entry.size;
    }

    std::error_code ec;
    if (!fs::is_regular_file(folder / kModelFile, ec)) {
        throw WhisperModelSetupError("Download finished but model.bin is missing in " +
                                     platform::path_for_message(folder));
    }
    // The repository's listing decides what is downloaded; a model the engine cannot load must
    // not be reported as installed.
    if (const auto gap = whisper_model_gap(folder)) {
        throw WhisperModelSetupError("Download finished but the model in " +
                                     platform::path_for_message(folder) +
                                     " is incomplete: " + *gap + ".");
    }
    // Sent only after the folder has passed both checks, so reaching the total in the
    // "downloading" stage does not yet mean success.
    report("ready", total, total);
    log.info("Whisper model " + std::string(model_id) + " installed in " +
             platform::path_for_message(folder) + ".");
    return folder;
}

// True only when the folder existed and is now gone; false both when there was nothing to remove
// and when something is left. Copies outside the managed folder are not touched, so
// whisper_model_installed may still return true afterwards.
bool remove_whisper_model(std::string_view model_id) {
    const fs::path folder = whisper_model_dir(model_id);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        return false;
    }
    fs::remove_all(folder, ec);
    if (ec) {
        // Remove what can be removed, deepest entries first, and keep going past failures.
        std::vector<fs::path> entries;
        // The paths are collected before anything is deleted, so the walk does not run over a tree
        // that is changing under it.
        for (fs::recursive_directory_iterator
                 it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        // The walk lists a folder before its contents, so going backwards empties a folder before
        // removing it: "sub", "sub/a" is removed as "sub/a", "sub".
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            std::error_code ignored;
            fs::remove(*it, ignored);
        }
        std::error_code ignored;
        fs::remove(folder, ignored);
    }
    // The disk decides the result, not the error codes: entries that failed in the first pass may
    // have gone in the second.
    return !fs::exists(folder, ec);
}

}  // namespace clipwise::speech
