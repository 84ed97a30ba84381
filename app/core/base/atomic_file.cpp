#include "core/base/atomic_file.h"

#include <string>

#include "core/base/errors.h"
#include "core/base/file_writing.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/base/random_id.h"

namespace clipwise {

namespace fs = std::filesystem;

namespace {

// Links are followed to the file they name, as an editor saving through a link does: the link
// stays, its target gets the new content, and the temporary file sits beside that target, on
// the same disk, where the rename can be atomic.
fs::path final_target(const fs::path& target) {
    fs::path current = target;
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            return current;
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return target;
}

fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

class WriteFailure {
public:
    WriteFailure(const fs::path& target, bool replacing) : target_(target), replacing_(replacing) {}

    [[noreturn]] void raise(const std::string& why) const {
        std::string message = "Could not write " + paths::to_utf8(target_.filename()) + ": " + why;
        if (!message.ends_with('.')) {
            message += '.';
        }
        if (replacing_) {
            message += " The existing file was left as it was.";
        }
        throw FileWriteError(message);
    }

private:
    const fs::path& target_;
    bool replacing_;
};

// Writes the temporary file, then renames it over the target; any failure removes the
// temporary file and leaves the target untouched.
void write_and_rename(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                      const WriteFailure& failure) {
    if (auto why = file_writing::write_new_file(temporary, bytes, target)) {
        failure.raise(*why);
    }
    if (auto why = file_writing::replace_file(temporary, target)) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        failure.raise(*why);
    }
    // The rename itself lives in the folder's entry list; sync it as well.
    platform::sync_directory(folder_of(target));
}

void create_parent(const fs::path& target, const WriteFailure& failure) {
    if (!target.has_parent_path()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        failure.raise("its folder could not be created (" + ec.message() + ")");
    }
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path file = final_target(target);
    const file_writing::EntryKind kind = file_writing::entry_kind(file);
    const WriteFailure failure(target, kind == file_writing::EntryKind::RegularFile);
    switch (kind) {
        case file_writing::EntryKind::Folder:
            failure.raise("it is a folder");
        case file_writing::EntryKind::Other:
            // A terminal, a pipe or a device: written through, never replaced by a file.
            if (auto why = file_writing::write_into_existing(file, bytes)) {
                failure.raise(*why);
            }
            return;
        case file_writing::EntryKind::RegularFile:
            if (!file_writing::writable(file)) {
                failure.raise("the file is read-only");
            }
            break;
        case file_writing::EntryKind::Missing:
            create_parent(file, failure);
            break;
    }
    // Unique per write, so that two writers of one target (two threads, or two instances of the
    // program) never write into the same temporary file.
    fs::path temporary = file;
    temporary +=
        ".tmp" + std::to_string(platform::current_process_id()) + "-" + random_id::hex_digits(8);
    write_and_rename(file, temporary, bytes, failure);
}

void write_file_atomic_via(const fs::path& target, const fs::path& temporary,
                           std::string_view bytes) {
    const WriteFailure failure(
        target, file_writing::entry_kind(target) == file_writing::EntryKind::RegularFile);
    create_parent(target, failure);
    // A twin left by an interrupted earlier write is stale.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    write_and_rename(target, temporary, bytes, failure);
}

}  // namespace clipwise
