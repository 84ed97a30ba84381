/*
 * Exports the user's data folder to a ZIP archive and deletes parts of it on request: cached
 * network state, logs, temporary files or the whole content. An export collects files from a fixed
 * list of names and folders, streams them through libarchive into a temporary file beside the
 * destination, and renames that file into place once it is complete and flushed. The deleting
 * operations list a folder in full before they remove entries from it. File-system failures in the
 * export, the cache clearing and the reset surface as DataControlError with a finished message,
 * while clearing temporary files carries on past them.
 */
#include "core/diagnostics/data_controls.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>

#include "core/base/clock.h"
#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/paths.h"
#include "core/base/platform.h"
#include "core/base/text.h"

namespace clipwise::diagnostics {

namespace fs = std::filesystem;

namespace {

// Goes through a QString so that messages hold UTF-8; on Windows the path's own narrow string
// would depend on the system code page.
std::string display(const fs::path& path) {
    return platform::to_qstring(path).toStdString();
}

// A path whose state cannot be obtained counts as not being a file, so callers skip it instead of
// failing.
bool is_real_file(const fs::path& path) {
    const auto state = platform::file_state(path);
    return state && state->regular;
}

bool is_real_folder(const fs::path& path) {
    const auto state = platform::file_state(path);
    return state && state->directory;
}

// The entries directly in `folder`, in name order; `ec` tells whether the folder could be read.
std::vector<fs::path> children_of(const fs::path& folder, std::error_code& ec) {
    // The list is complete before the caller acts on it, so callers may delete entries while
    // looping over it. An error ends the iteration and leaves the entries read so far, which is
    // why a caller that needs the full list has to check `ec`.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(it->path());
    }
    std::sort(children.begin(), children.end());
    return children;
}

// The archive's name for a file below the user-data folder: each part of the relative path
// made safe on every desktop file system (no separators, no "..", no drive letters, no control
// characters), so that whatever a file was called, unpacking keeps it inside the target folder.
std::string entry_name(const fs::path& relative) {
    std::string name = EXPORT_ROOT;
    for (const auto& part : relative) {
        // The slash is added after the part has been cleaned, so the only separators in the result
        // are those between path parts. A file "projects/a:b.json" becomes
        // "app_data/projects/a_b.json".
        name += "/" + text::safe_filename(platform::to_qstring(part).toStdString());
    }
    return name;
}

// Two files whose safe names coincide ("a:b.json" and "a_b.json") both stay in the archive:
// the later one gets " (2)", " (3)", ... before its extensions.
std::string unique_name(const std::string& name, std::set<std::string>& taken) {
    // Whatever this function returns has been inserted into `taken`, so one set must be shared by
    // the whole archive for names to stay distinct.
    if (taken.insert(name).second) {
        return name;
    }
    // The search starts at the second character after the last slash, so dots in folder names and
    // a leading dot are passed over, and the first dot after that begins the extensions. A second
    // "app_data/projects/a.tar.gz" becomes "a (2).tar.gz" in that folder, and a second ".cfg.json"
    // becomes ".cfg (2).json".
    const auto slash = name.rfind('/');
    const auto dot = name.find('.', slash + 2);  // a leading dot belongs to the name
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (int number = 2;; ++number) {
        std::string candidate = stem + " (" + std::to_string(number) + ")" + extension;
        if (taken.insert(candidate).second) {
            return candidate;
        }
    }
}

// The files of an exported folder at any depth, in name order, without partial downloads and
// without following links (a link could lead to anything on the computer).
void collect_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    const auto children = children_of(folder, ec);
    if (ec) {
        throw DataControlError("Could not read the folder " + display(folder) + ": " +
                               ec.message());
    }
    for (const auto& child : children) {
        // Entries that are neither a real folder nor a real file fall through both branches and
        // are left out. ".part" is looked for anywhere in the file name, so "clip.mp4.part" and
        // "clip.part.tmp" are both left out.
        if (is_real_folder(child)) {
            collect_files(child, files);
        } else if (is_real_file(child) &&
                   platform::to_qstring(child.filename()).indexOf(".part") < 0) {
            files.push_back(child);
        }
    }
}

// A ZIP archive written through libarchive into an output stream.
class ZipWriter {
public:
    // The stream is opened before libarchive is set up, because opening the archive registers
    // `this` for the write callback, which writes to `out_`. That registered pointer is also why
    // the class cannot be copied.
    explicit ZipWriter(const fs::path& path) : path_(path), out_(path, std::ios::binary) {
        if (!out_) {
            throw DataControlError("Could not create " + display(path) + ".");
        }
        archive_ = archive_write_new();
        archive_write_set_format_zip(archive_);
        archive_write_zip_set_compression_deflate(archive_);
        // Names are stored as UTF-8 and marked as such, whatever the process's locale.
        archive_write_set_options(archive_, "hdrcharset=UTF-8");
        if (archive_write_open2(archive_, this, nullptr, &ZipWriter::write_callback, nullptr,
                                nullptr) != ARCHIVE_OK) {
            fail();
        }
    }
    // Freeing an archive that was not closed may still write through the callback; this is
    // possible here because `out_` is destroyed only after the destructor body has run.
    ~ZipWriter() { archive_write_free(archive_); }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Writes one complete entry. The size is declared in the header before the data, so the
    // content must be fully in memory first. Anything but ARCHIVE_OK for the header, warnings
    // included, ends the export.
    void add(const std::string& name, std::string_view bytes, std::int64_t mtime_ns) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        // libarchive takes whole seconds and the remaining nanoseconds separately:
        // 1700000000250000000 splits into 1700000000 and 250000000.
        archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime_ns / 1000000000),
                                static_cast<long>(mtime_ns % 1000000000));
        if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) {
            fail();
        }
        // An empty file consists of its header alone. For other files a short write counts as a
        // failure, since the entry would hold less than its declared size.
        if (!bytes.empty() && archive_write_data(archive_, bytes.data(), bytes.size()) !=
                                  static_cast<la_ssize_t>(bytes.size())) {
            fail();
        }
    }

    // Writes the central directory and flushes the stream.
    void finish() {
        if (archive_write_close(archive_) != ARCHIVE_OK) {
            fail();
        }
        // Bytes the stream accepted may still sit in its buffer, so a full disk can show up only
        // at this close. The stream is therefore tested again afterwards.
        out_.close();
        if (!out_) {
            throw DataControlError("Could not write " + display(path_) + ".");
        }
    }

private:
    static la_ssize_t write_callback(struct archive*, void* self, const void* buffer,
                                     size_t length) {
        auto& out = static_cast<ZipWriter*>(self)->out_;
        out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
        // A negative result makes libarchive report a fatal error to the call that caused the
        // write, and that call's check then leads to `fail`.
        return out ? static_cast<la_ssize_t>(length) : -1;
    }

    [[noreturn]] void fail() {
        // libarchive may have no message, for instance when the write callback failed without
        // setting one, so a general text stands in.
        const char* why = archive_error_string(archive_);
        throw DataControlError("Could not write " + display(path_) + ": " +
                               (why ? why : "the archive could not be written") + ".");
    }

    fs::path path_;
    std::ofstream out_;
    struct archive* archive_ = nullptr;
};

std::string read_file(const fs::path& path) {
    auto bytes = json::read_text_file(path);
    if (!bytes) {
        throw DataControlError("Could not read " + display(path) + ".");
    }
    // The content is moved out of its holder, which spares a second copy of a possibly large file.
    return std::move(*bytes);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string manifest_text() {
    json::Json manifest = json::Json::object();
    manifest["exported_at"] = clock::utc_timestamp();
    manifest["source"] = EXPORT_SOURCE;
    manifest["excludes"] = json::Json::array();
    for (const char* item : EXPORT_EXCLUDES) {
        manifest["excludes"].push_back(item);
    }
    return json::dump(manifest);
}

// Gives paths a common form for comparison, with links and ".." resolved. The path need not exist:
// the existing front part is resolved and the rest is normalised. If that fails, the absolute path
// is normalised by its text alone. Both sides of a comparison must pass through here.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto result = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? fs::absolute(path).lexically_normal() : result;
}

// `user_data` must already be resolved, and `skipped` must hold resolved paths, since each
// collected file is resolved before it is looked up there.
void write_archive(const fs::path& archive, const fs::path& user_data,
                   const std::vector<fs::path>& skipped) {
    ZipWriter zip(archive);
    zip.add(EXPORT_MANIFEST_NAME, manifest_text(), now_ns());
    // These names are constants, so they go into the archive without cleaning or numbering. Files
    // that do not exist are simply left out.
    for (const char* name : EXPORTED_FILES) {
        const auto path = user_data / name;
        if (is_real_file(path)) {
            zip.add(std::string(EXPORT_ROOT) + "/" + name, read_file(path),
                    platform::file_state(path)->mtime_ns);
        }
    }
    std::set<std::string> taken;
    for (const char* folder : EXPORTED_FOLDERS) {
        if (!is_real_folder(user_data / folder)) {
            continue;
        }
        std::vector<fs::path> files;
        collect_files(user_data / folder, files);
        for (const auto& path : files) {
            // The archive being written may sit in an exported folder.
            if (std::find(skipped.begin(), skipped.end(), resolved(path)) != skipped.end()) {
                continue;
            }
            // When the state cannot be read, the entry is dated with the current time.
            const auto state = platform::file_state(path);
            zip.add(unique_name(entry_name(path.lexically_relative(user_data)), taken),
                    read_file(path), state ? state->mtime_ns : now_ns());
        }
    }
    zip.finish();
}

// The folder test decides between removing a tree and removing a single entry. A path that is
// already gone is no error for either call. `name` serves only the message.
void delete_entry(const fs::path& path, const std::string& name) {
    std::error_code ec;
    if (is_real_folder(path)) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) {
        throw DataControlError("Could not delete " + name + ": " + ec.message());
    }
}

// Removes a folder's content depth first, going on past whatever cannot be removed.
void remove_what_can_be_removed(const fs::path& folder) {
    // An unreadable folder is not reported; whatever could be listed is still tried.
    std::error_code ec;
    for (const auto& child : children_of(folder, ec)) {
        if (is_real_folder(child)) {
            remove_what_can_be_removed(child);
        }
        std::error_code ignored;
        // A subfolder goes only if the recursion emptied it. With a locked "a/x" and a free "a/y",
        // "y" is deleted while "x" and "a" stay.
        fs::remove(child, ignored);
    }
}

}  // namespace

fs::path default_export_archive_path() {
    return paths::sub_user_dir("exports") / EXPORT_ARCHIVE_NAME;
}

fs::path export_local_app_data(const fs::path& destination) {
    const fs::path user_data = resolved(paths::user_data_dir());
    const fs::path target = fs::absolute(destination);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        throw DataControlError("Could not create the folder " + display(target.parent_path()) +
                               ": " + ec.message());
    }
    // The temporary file lies in the destination's folder, so the rename stays within one file
    // system. The process id keeps two running programs from writing to the same temporary file.
    auto temporary = target;
    temporary += ".tmp" + std::to_string(platform::current_process_id());
    try {
        // The destination is skipped as well as the temporary file, so an earlier export stored
        // among the projects is not packed into the new one.
        write_archive(temporary, user_data, {resolved(target), resolved(temporary)});
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // final name on an incomplete archive.
        if (!platform::sync_file(temporary)) {
            throw DataControlError("Could not write " + display(target) +
                                   ": the archive could not be flushed to disk.");
        }
        fs::rename(temporary, target, ec);
        if (ec) {
            throw DataControlError("Could not write " + display(target) + ": " + ec.message());
        }
    } catch (...) {
        // The writer has already been destroyed by unwinding, so its file handle is closed when
        // the temporary file is removed. A failure to remove it is ignored so that the original
        // error reaches the caller.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    // Flushes the folder entry, so that the rename itself also survives a crash. Its result does
    // not affect the returned path.
    platform::sync_directory(target.parent_path());
    return target;
}

std::vector<std::string> clear_network_access_caches() {
    const fs::path user_data = paths::user_data_dir();
    std::vector<std::string> deleted;
    for (const char* name : NETWORK_STATE_FILES) {
        const auto path = user_data / name;
        if (!is_real_file(path)) {
            continue;
        }
        delete_entry(path, name);
        deleted.emplace_back(name);
    }
    return deleted;
}

int clear_application_logs() {
    return logging::clear_logs();
}

std::vector<std::string> reset_application_data() {
    logging::close_log_files();
    // Resolved because each child's resolved parent is compared with it; if the data folder were
    // itself reached through a link, an unresolved path would match no child.
    const fs::path user_data = resolved(paths::user_data_dir());
    std::error_code ec;
    const auto children = children_of(user_data, ec);
    if (ec) {
        throw DataControlError("Could not read the data folder " + display(user_data) + ": " +
                               ec.message());
    }
    std::vector<std::string> deleted;
    for (const auto& child : children) {
        // Compares where the entry really lies. A link to a place outside resolves to another
        // parent and is passed over.
        if (resolved(child).parent_path() != user_data) {
            continue;
        }
        const std::string name = platform::to_qstring(child.filename()).toStdString();
        delete_entry(child, name);
        deleted.push_back(name);
    }
    return deleted;
}

int clear_temp_files() {
    const fs::path temp = paths::sub_user_dir("temp");
    std::error_code ec;
    int handled = 0;
    for (const auto& child : children_of(temp, ec)) {
        std::error_code removed;
        if (is_real_folder(child)) {
            remove_what_can_be_removed(child);
            // Succeeds only when the call before it left the folder empty.
            fs::remove(child, removed);
            ++handled;
        } else if (fs::remove(child, removed) && !removed) {
            ++handled;
        }
    }
    return handled;
}

}  // namespace clipwise::diagnostics
